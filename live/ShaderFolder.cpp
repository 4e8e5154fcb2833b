#include "ShaderFolder.h"

#include "ofGLConstants.h"
#include "ofLog.h"
#include "ofShader.h"
#include "ofShaderCheck.h"
#include "ofxFXObject.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* module = "shaders";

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
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            *error = "cannot write " + path.string() + ": " + std::strerror(errno);
            ::close(fd);
            ::unlink(path.c_str());  // ours, and incomplete
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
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
    if (::access(path.c_str(), R_OK) != 0) {
        return std::string("cannot be read (") + std::strerror(errno) + ")";
    }
    return "is not shader text (binary or too large)";
}

// Reads digits at text[at...]; advances at.
bool digits(const std::string& text, std::size_t& at, std::string& out) {
    const std::size_t from = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
        ++at;
    }
    out = text.substr(from, at - from);
    return !out.empty();
}

bool literal(const std::string& text, std::size_t& at, const char* word) {
    const std::size_t length = std::strlen(word);
    if (text.compare(at, length, word) != 0) {
        return false;
    }
    at += length;
    return true;
}

} // namespace

// Absolute: the effects' file loading would take a relative name to be one
// in the data folder.
ShaderFolder::ShaderFolder(std::string folderPath, std::vector<Program> list)
    : folder(absolute(folderPath)), programs(std::move(list)), failures(programs.size()),
      buildFailures(programs.size()), lastGood(programs.size()) {}

bool ShaderFolder::writeMissing(std::string* error) const {
    const fs::path root(folder);
    std::error_code ec;
    fs::create_directories(root, ec);
    std::error_code statusError;
    const auto status = fs::status(root, statusError);
    if (!fs::is_directory(status)) {
        *error = "cannot use " + folder + " for the programs: " +
                 (fs::exists(status) ? std::string("it is not a folder") : ec ? ec.message() : "it cannot be made");
        return false;
    }
    for (const auto& program : programs) {
        const fs::path file = root / program.fileName;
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

ShaderFolder::Outcome ShaderFolder::load(std::size_t i, Report report) {
    ofxFXObject& effect = *programs[i].effect;
    const std::string& name = programs[i].fileName;
    const std::string base = (fs::path(folder) / stem(name)).string();

    bool readable = false;
    std::string error;
    ofShaderSourceMap fragmentMap, vertexMap;
    auto fragment = ofLoadShaderText(base + ".frag", readable, error, folder, &fragmentMap);
    if (!fragment) {
        return fail(i, report, name + ": " + (readable ? error : unreadable(base + ".frag")));
    }
    if (programs[i].prepare && !programs[i].prepare(*fragment, fragmentMap, &error)) {
        return fail(i, report, error);
    }
    std::string vertex;
    std::error_code ec;
    if (fs::exists(base + ".vert", ec)) {
        const auto text = ofLoadShaderText(base + ".vert", readable, error, folder, &vertexMap);
        if (!text) {
            return fail(i, report, stem(name) + ".vert: " + (readable ? error : unreadable(base + ".vert")));
        }
        vertex = *text;
    }

    if (*fragment == effect.fragmentCode && (vertex.empty() || vertex == effect.vertexCode)) {
        const bool wasFailing = !failures[i].empty();
        failures[i].clear();
        if (report == Report::Always || wasFailing) {
            ofLogNotice(module, name + ": unchanged" + (wasFailing ? ", and builds again" : ""));
        }
        return Outcome::Unchanged;
    }

    const std::string candidate = *fragment + '\0' + vertex;
    BuildFailure& known = buildFailures[i];
    if (!known.line.empty() && candidate == known.text) {
        return fail(i, report, known.line);
    }
    if (std::string stage, why; !buildCheck(*fragment, vertex, &stage, &why)) {
        if (stage == "vertex") {
            known = {candidate, describeDriverError(stem(name) + ".vert", why, &vertexMap)};
        } else if (stage == "fragment") {
            known = {candidate, describeDriverError(name, why, &fragmentMap)};
        } else {
            known = {candidate, name + ": " + why};
        }
        return fail(i, report, known.line);
    }

    // The effect takes exactly the texts that were checked: read again, a
    // file saved meanwhile could bring in one that was never tried. What the
    // build meets on the way is summed up in one line.
    Previous before{effect.fragmentCode, effect.vertexCode, candidate, true};
    effect.setLogProgramErrors(false);
    const bool adopted = effect.replaceCode(*fragment, vertex);
    effect.setLogProgramErrors(true);
    const std::string& why = effect.getProgramError();
    if (!adopted || !why.empty()) {
        return fail(i, report, name + ": " + (why.empty() ? "the effect did not take it" : "ofShader: " + why));
    }
    lastGood[i] = std::move(before);
    failures[i].clear();
    ofLogNotice(module, name + ": reloaded");
    return Outcome::Loaded;
}

bool ShaderFolder::checkHere(const std::string& fragment, const std::string& vertex, std::string* stage,
                             std::string* why) {
    if (!ofCheckShaderSource(GL_FRAGMENT_SHADER, fragment, why)) {
        *stage = "fragment";
        return false;
    }
    if (!vertex.empty() && !ofCheckShaderSource(GL_VERTEX_SHADER, vertex, why)) {
        *stage = "vertex";
        return false;
    }
    return true;
}

bool ShaderFolder::restorePrevious(std::size_t i, const std::string& why) {
    Previous& before = lastGood[i];
    if (!before.valid) {
        return false;
    }
    before.valid = false;
    ofxFXObject& effect = *programs[i].effect;
    effect.setLogProgramErrors(false);
    effect.replaceCode(before.fragment, before.vertex);
    effect.setLogProgramErrors(true);
    const std::string line = programs[i].fileName + ": " + why + "; back to the last good program";
    buildFailures[i] = {before.adopted, line};
    fail(i, Report::Always, line);
    return true;
}

bool ShaderFolder::loadAll() {
    bool ok = true;
    for (std::size_t i = 0; i < programs.size(); ++i) {
        ok = load(i, Report::IfFailing) != Outcome::Failed && ok;
    }
    return ok;
}

std::string ShaderFolder::describeDriverError(const std::string& fileName, const std::string& driverLine,
                                              const ofShaderSourceMap* map) {
    std::size_t at = 0;
    std::string source, line, column;
    // "file:line:rest", where file and line are those the expanded text's
    // line came from, and the includes that brought it in follow.
    auto placed = [&](const std::string& rest, const std::string& message) {
        const unsigned long n = std::strtoul(line.c_str(), nullptr, 10);
        if (!map || n == 0 || n > map->lines.size()) {
            return fileName + ":" + line + rest + message;
        }
        const auto origin = map->lines[n - 1];
        if (origin.source <= 0 || static_cast<std::size_t>(origin.source) >= map->sources.size()) {
            return fileName + ":" + std::to_string(origin.line) + rest + message;
        }
        std::string text = map->sources[static_cast<std::size_t>(origin.source)].file + ":" +
                           std::to_string(origin.line) + rest + message + " (included from ";
        for (int part = origin.source; part > 0;) {
            const auto& included = map->sources[static_cast<std::size_t>(part)];
            // Line 0: put in whole by a tool rather than by a directive.
            text += (part == origin.source ? "" : ", from ") +
                    (included.parent == 0 ? fileName : map->sources[static_cast<std::size_t>(included.parent)].file) +
                    (included.line > 0 ? ":" + std::to_string(included.line) : "");
            part = included.parent;
        }
        return text + ")";
    };
    // Mesa: "0:5(12): error: ..."
    if (digits(driverLine, at, source) && literal(driverLine, at, ":") && digits(driverLine, at, line) &&
        literal(driverLine, at, "(") && digits(driverLine, at, column) && literal(driverLine, at, "): ")) {
        return placed(":" + column + ": ", driverLine.substr(at));
    }
    // NVIDIA: "0(5) : error C0000: ..."
    at = 0;
    if (digits(driverLine, at, source) && literal(driverLine, at, "(") && digits(driverLine, at, line) &&
        literal(driverLine, at, ") : ")) {
        return placed(": ", driverLine.substr(at));
    }
    // AMD and the reference compiler: "ERROR: 0:5: ..."
    at = 0;
    if (literal(driverLine, at, "ERROR: ") && digits(driverLine, at, source) && literal(driverLine, at, ":") &&
        digits(driverLine, at, line) && literal(driverLine, at, ": ")) {
        return placed(": error: ", driverLine.substr(at));
    }
    return fileName + ": " + driverLine;
}
