/*
 * Seeds a folder with the effects' program texts and brings edited texts back into the running
 * effects. writeMissing() fills in absent files. load() takes one program through reading, two
 * comparisons that can spare a build, a trial build by the driver, and last the effect's own
 * loadCodeFile(). The vectors failures and buildFailures run parallel to programs: the first holds
 * what is wrong now, the second the last text that did not build. Every failed load ends in
 * fail(), which keeps the log and the stored failure in agreement.
 */
#include "ShaderFolder.h"

#include "ofGLConstants.h"
#include "ofLog.h"
#include "ofShader.h"
#include "ofShaderCheck.h"
#include "ofxFXObject.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* module = "shaders";

// Falls back to the path as given when the system cannot make it absolute. The normalising is
// purely textual and does not resolve links.
std::string absolute(const std::string& path) {
    std::error_code ec;
    const fs::path full = fs::absolute(path, ec);
    return ec ? path : full.lexically_normal().string();
}

std::string stem(const std::string& fileName) {
    return fs::path(fileName).stem().string();
}

// O_EXCL: a file that appears meanwhile is left alone, not overwritten.
bool writeNew(const fs::path& path, const std::string& text, std::string* error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST) {
            return true;
        }
        *error = "cannot write " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    // write() may take only part of the text, so each round goes on from what is already done.
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        // The message is built before close() and unlink(), which could change errno. The partial
        // file has to go, because writeMissing() would later skip it as the user's own.
        if (wrote <= 0) {
            *error = "cannot write " + path.string() + ": " + std::strerror(errno);
            ::close(fd);
            ::unlink(path.c_str());  // ours, and incomplete
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    // Some file systems report a failed write only at close, so this too counts as an incomplete
    // file.
    if (::close(fd) != 0) {
        *error = "cannot write " + path.string() + ": " + std::strerror(errno);
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

// Why a file that should hold a program yields no text.
std::string unreadable(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (!fs::exists(status)) {
        return "is missing";
    }
    if (!fs::is_regular_file(status)) {
        return "is not a file";
    }
    return "is not shader text (binary, unreadable or too large)";
}

// Reads digits at text[at...]; advances at.
bool digits(const std::string& text, std::size_t& at, std::string& out) {
    // The number stays text, so no length of digits can overflow. With no digit at the position,
    // at does not move and the result is false.
    const std::size_t from = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
        ++at;
    }
    out = text.substr(from, at - from);
    return !out.empty();
}

bool literal(const std::string& text, std::size_t& at, const char* word) {
    const std::size_t length = std::strlen(word);
    // compare() throws when at is past the end; digits() and literal() only advance over
    // characters they matched, so at never gets there. A text that ends too early just fails to
    // match.
    if (text.compare(at, length, word) != 0) {
        return false;
    }
    at += length;
    return true;
}

// Platform lines about a missing vertex file: a program here is its fragment
// file, and a vertex file beside it is optional.
bool aboutAbsentVertexStage(const std::string& message) {
    return (message.find("couldn't load vertex shader") != std::string::npos) ||
           (message.find("No shader source for shader of type: GL_VERTEX_SHADER") != std::string::npos);
}

} // namespace

// Absolute: the effects' file loading would take a relative name to be one
// in the data folder.
ShaderFolder::ShaderFolder(std::string folderPath, std::vector<Program> list)
    : folder(absolute(folderPath)), programs(std::move(list)), failures(programs.size()),
      buildFailures(programs.size()) {}

bool ShaderFolder::writeMissing(std::string* error) const {
    const fs::path root(folder);
    std::error_code ec;
    fs::create_directories(root, ec);
    // A second error code keeps the reason from create_directories() in ec for the message below.
    // What decides is whether a folder is there now, not whether the creation reported an error.
    std::error_code statusError;
    const auto status = fs::status(root, statusError);
    if (!fs::is_directory(status)) {
        *error = "cannot use " + folder + " for the programs: " +
                 (fs::exists(status) ? std::string("it is not a folder") : ec ? ec.message() : "it cannot be made");
        return false;
    }
    for (const auto& program : programs) {
        const fs::path file = root / program.fileName;
        // symlink_status() does not follow links, so even a link that leads nowhere counts as
        // present and is left alone.
        if (fs::exists(fs::symlink_status(file, ec))) {
            continue;  // whatever it is, it is the user's
        }
        if (!writeNew(file, program.effect->fragmentCode, error)) {
            return false;
        }
    }
    return true;
}

std::size_t ShaderFolder::indexOf(const std::string& fileName) const {
    for (std::size_t i = 0; i < programs.size(); ++i) {
        if (fileName == programs[i].fileName || fileName == stem(programs[i].fileName) + ".vert") {
            return i;
        }
    }
    return npos;
}

std::string ShaderFolder::firstFailure() const {
    for (const auto& failure : failures) {
        if (!failure.empty()) {
            return failure;
        }
    }
    return "";
}

ShaderFolder::Outcome ShaderFolder::fail(std::size_t i, Report report, const std::string& line) {
    // A failure already on record is not said again by a load that only
    // might concern the file.
    if (report == Report::Always || line != failures[i]) {
        ofLogError(module, line);
    }
    failures[i] = line;
    return Outcome::Failed;
}

// The steps run from cheapest to dearest, and each return before loadCodeFile() leaves the effect
// untouched. A new check belongs ahead of that call.
ShaderFolder::Outcome ShaderFolder::load(std::size_t i, Report report) {
    ofxFXObject& effect = *programs[i].effect;
    const std::string& name = programs[i].fileName;
    // The path without its extension, as loadCodeFile() takes it: for lens.frag it ends in "lens",
    // and .frag or .vert is added for reading.
    const std::string base = (fs::path(folder) / stem(name)).string();

    bool readable = false;
    std::string error;
    const auto fragment = ofLoadShaderText(base + ".frag", readable, error);
    if (!fragment) {
        return fail(i, report, name + ": " + (readable ? error : unreadable(base + ".frag")));
    }
    std::string vertex;
    std::error_code ec;
    if (fs::exists(base + ".vert", ec)) {
        const auto text = ofLoadShaderText(base + ".vert", readable, error);
        if (!text) {
            return fail(i, report, stem(name) + ".vert: " + (readable ? error : unreadable(base + ".vert")));
        }
        vertex = *text;
    }

    if (*fragment == effect.fragmentCode && (vertex.empty() || vertex == effect.vertexCode)) {
        // Read before the clearing below. Undoing a bad edit ends up here: the text equals what
        // the effect still runs, so the failure is dropped and the log says so even for a quiet
        // load.
        const bool wasFailing = !failures[i].empty();
        failures[i].clear();
        if (report == Report::Always || wasFailing) {
            ofLogNotice(module, name + ": unchanged" + (wasFailing ? ", and builds again" : ""));
        }
        return Outcome::Unchanged;
    }

    // The zero character marks where the fragment text ends; without it, moving text from the end
    // of one file to the start of the other would give the same key.
    const std::string candidate = *fragment + '\0' + vertex;
    BuildFailure& known = buildFailures[i];
    // This very text has failed before, so the recorded line is given again without a build. An
    // empty line means no record; a real one is never empty, as it starts with the file's name.
    if (!known.line.empty() && candidate == known.text) {
        return fail(i, report, known.line);
    }
    std::string driverError;
    if (!ofCheckShaderSource(GL_FRAGMENT_SHADER, *fragment, &driverError)) {
        known = {candidate, describeDriverError(name, driverError)};
        return fail(i, report, known.line);
    }
    if (!vertex.empty() && !ofCheckShaderSource(GL_VERTEX_SHADER, vertex, &driverError)) {
        known = {candidate, describeDriverError(stem(name) + ".vert", driverError)};
        return fail(i, report, known.line);
    }

    // The effect reads the files again itself. What the platform says on the
    // way is held back: that there is no vertex file is normal here, and
    // anything else is summed up in one line.
    std::vector<std::string> held;
    // The sink captures held by reference and serves all logging, so the previous one must be back
    // before held goes out of scope and before this function logs its own result.
    ofLogSink previous = ofSetLogSink([&held](ofLogLevel level, const std::string& source, const std::string& message) {
        if (level >= OF_LOG_ERROR && !aboutAbsentVertexStage(message)) {
            held.push_back(source.empty() ? message : source + ": " + message);
        }
    });
    const bool adopted = effect.loadCodeFile(base);
    ofSetLogSink(previous);
    if (!adopted || !held.empty()) {
        // The file changed again between the check and the load; the next
        // change notice brings it in.
        return fail(i, report, name + ": " + (held.empty() ? "changed while it was loaded" : held.front()));
    }
    // buildFailures[i] is left as it is: should the last bad text come back, it is answered from
    // the record.
    failures[i].clear();
    ofLogNotice(module, name + ": reloaded");
    return Outcome::Loaded;
}

bool ShaderFolder::loadAll() {
    bool ok = true;
    for (std::size_t i = 0; i < programs.size(); ++i) {
        // load() stands left of && so that it runs for every program; the other way round, the
        // first failure would skip all the rest.
        ok = load(i, Report::IfFailing) != Outcome::Failed && ok;
    }
    return ok;
}

// Tries three known message forms in turn. A failed attempt may have moved at, as "0(5) : " does
// by matching its 0 as the Mesa source number, so each attempt starts again from 0. The source
// number is read but dropped.
std::string ShaderFolder::describeDriverError(const std::string& fileName, const std::string& driverLine) {
    std::size_t at = 0;
    std::string source, line, column;
    // Mesa: "0:5(12): error: ..."
    if (digits(driverLine, at, source) && literal(driverLine, at, ":") && digits(driverLine, at, line) &&
        literal(driverLine, at, "(") && digits(driverLine, at, column) && literal(driverLine, at, "): ")) {
        return fileName + ":" + line + ":" + column + ": " + driverLine.substr(at);
    }
    // NVIDIA: "0(5) : error C0000: ..."
    at = 0;
    if (digits(driverLine, at, source) && literal(driverLine, at, "(") && digits(driverLine, at, line) &&
        literal(driverLine, at, ") : ")) {
        // "0(5) : error C0000: x" for lens.frag becomes "lens.frag:5: error C0000: x"; this form
        // has no column.
        return fileName + ":" + line + ": " + driverLine.substr(at);
    }
    // AMD and the reference compiler: "ERROR: 0:5: ..."
    at = 0;
    if (literal(driverLine, at, "ERROR: ") && digits(driverLine, at, source) && literal(driverLine, at, ":") &&
        digits(driverLine, at, line) && literal(driverLine, at, ": ")) {
        // The match used up the leading "ERROR: ", so the word is put back after the position:
        // "ERROR: 0:5: x" becomes "lens.frag:5: error: x".
        return fileName + ":" + line + ": error: " + driverLine.substr(at);
    }
    // An unknown form is kept whole behind the file's name, so nothing the driver said is lost.
    return fileName + ": " + driverLine;
}
