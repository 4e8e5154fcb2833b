/*
 * Keeps the shader programs of a set of effects in step with text files in one folder: it writes
 * the files that are not there, reads them with their includes, and builds changed texts into the
 * running effects once they pass a check. A load goes through read(), then the build check if the
 * texts are new, then adopt() or refuse(); read() settles by itself texts that already run or were
 * refused before. The per-program vectors share their index with `programs`, and a load that fails
 * ends in fail(), which records the line and its kind. adopt() notes what ran before, so that
 * restorePrevious() can go back to it. `generation` counts successful builds and so dates the
 * verdicts on speed.
 */
#include "ShaderFolder.h"

#include "ofGLConstants.h"
#include "ofGraphics.h"
#include "ofLog.h"
#include "ofShader.h"
#include "ofShaderCheck.h"
#include "ofxFXObject.h"

#include <algorithm>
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
// Texts whose checks passed, kept so that going back and forth between
// versions (undo, redo) does not try each again.
constexpr std::size_t passedKept = 32;

// Falls back on the path as given if it cannot be made absolute. The normalising is done on the
// text alone, without following links: "fx/../shaders" ends in "/shaders".
std::string absolute(const std::string& path) {
    std::error_code ec;
    const fs::path full = fs::absolute(path, ec);
    return ec ? path : full.lexically_normal().string();
}

// Drops the last extension only: "blur.frag" gives "blur", "a.b.frag" gives "a.b". The names of
// both stages' files are built on this.
std::string stem(const std::string& fileName) {
    return fs::path(fileName).stem().string();
}

// O_EXCL: a file that appears meanwhile is left alone, not overwritten.
// *made: whether this call made it.
bool writeNew(const fs::path& path, const std::string& text, bool* made, std::string* error) {
    *made = false;
    // O_CLOEXEC keeps the descriptor from leaking into a program that this process starts
    // meanwhile.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        // Success with *made still false: the caller then knows that the file is not its own to
        // remove.
        if (errno == EEXIST) {
            return true;
        }
        *error = "cannot write " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    // write() may take only part of the text. If it takes 4096 bytes of 10000, the next round goes
    // on at byte 4096.
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        // A write of nothing sets no errno, so it is reported as a full disk; taking it as
        // progress would loop without end.
        if (wrote <= 0) {
            *error = "cannot write " + path.string() + ": " + std::strerror(wrote < 0 ? errno : ENOSPC);
            ::close(fd);
            ::unlink(path.c_str());  // ours, and incomplete
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    // Some file systems report a failed write only on closing, so the file counts as made only
    // after this.
    if (::close(fd) != 0) {
        *error = "cannot write " + path.string() + ": " + std::strerror(errno);
        ::unlink(path.c_str());
        return false;
    }
    *made = true;
    return true;
}

// Why a file that should hold a program yields no text.
std::string unreadable(const fs::path& path) {
    // Called once loading has failed, to find words for the cause. The tests run from the coarsest
    // to the finest, so the last answer is what remains when the file is there, regular and
    // readable. fs::status follows links, so a link to nothing "is missing".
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
    // Without a digit at this place, `at` stays where it was, `out` is empty and the result is
    // false. On "12(3" from 0, `out` becomes "12" and `at` 2.
    const std::size_t from = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
        ++at;
    }
    out = text.substr(from, at - from);
    return !out.empty();
}

// Moves `at` only on a match. compare() throws if `at` lies beyond the end, so callers must
// advance it only past characters already matched; exactly at the end is allowed and does not
// match a word.
bool literal(const std::string& text, std::size_t& at, const char* word) {
    const std::size_t length = std::strlen(word);
    if (text.compare(at, length, word) != 0) {
        return false;
    }
    at += length;
    return true;
}

// Whether the text uses the word outside comments.
bool usesWord(const std::string& text, const std::string& word) {
    // One pass that tracks which kind of comment it is in. Preprocessor conditions are not
    // evaluated, so a word in a branch that is switched off counts as used.
    bool lineComment = false;
    bool blockComment = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (lineComment) {
            lineComment = c != '\n';
        } else if (blockComment) {
            if (c == '*' && next == '/') {
                blockComment = false;
                ++i;
            }
        } else if (c == '/' && (next == '/' || next == '*')) {
            lineComment = next == '/';
            blockComment = next == '*';
            ++i;
        } else if (text.compare(i, word.size(), word) == 0 &&
                   (i == 0 || !(std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_'))) {
            // Whole words only: "discard" is not found in "discarded" or "my_discard".
            const std::size_t end = i + word.size();
            if (end >= text.size() || !(std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

// Absolute: the effects' file loading would take a relative name to be one
// in the data folder.
ShaderFolder::ShaderFolder(std::string folderPath, std::vector<Program> list)
    : folder(absolute(folderPath)),
      programs(std::move(list)),
      buildCheck{[](const std::string& name, const std::string& fragment, const std::string& vertex, std::string* stage,
                    std::string* why) { return checkHere(name, fragment, vertex, stage, why); },
                 {}},
      failures(programs.size()),
      kinds(programs.size(), Failure::None),
      refusals(programs.size()),
      running(programs.size()),
      lastGood(programs.size()),
      touched(programs.size()),
      lastRead(programs.size()) {}

bool ShaderFolder::writeMissing(std::string* error) const {
    const fs::path root(folder);
    std::error_code ec;
    // Its parent must be there: a mistyped path makes no tree of folders.
    const bool madeFolder = fs::create_directory(root, ec);
    // create_directory() returns false both for a folder that was already there and for a failure,
    // so what is at the path now decides. madeFolder is true only if this call made it, which is
    // what permits removing it later.
    std::error_code statusError;
    const auto status = fs::status(root, statusError);
    if (!fs::is_directory(status)) {
        std::string why = fs::exists(status) ? "it is not a folder" : ec ? ec.message() : "it cannot be made";
        if (!fs::exists(status) && !fs::is_directory(fs::status(root.parent_path(), statusError))) {
            why = "the folder it would be in, " + root.parent_path().string() + ", is not there";
        }
        *error = "cannot use " + folder + " for the programs: " + why;
        return false;
    }
    std::vector<fs::path> made;
    for (const auto& program : programs) {
        const fs::path file = root / program.fileName;
        // symlink_status does not follow links, so even a link to nothing counts as present and is
        // left alone.
        if (fs::exists(fs::symlink_status(file, ec))) {
            continue;  // whatever it is, it is the user's
        }
        bool wrote = false;
        if (!writeNew(file, program.effect->fragmentCode, &wrote, error)) {
            // Nothing half-made stays behind: a full disk leaves the folder as
            // it found it.
            for (const fs::path& ours : made) fs::remove(ours, ec);
            // fs::remove does not delete a folder with something in it, so files that others put
            // there meanwhile stay, and the folder with them.
            if (madeFolder) fs::remove(root, ec);
            return false;
        }
        // A file that appeared between the test above and the writing has `wrote` false and stays
        // off the list, so a later failure does not delete it.
        if (wrote) made.push_back(file);
    }
    return true;
}

// Finds a program by either of its own two files. An included file gives npos here; concerns() is
// the one that knows about includes.
std::size_t ShaderFolder::indexOf(const std::string& name) const {
    for (std::size_t i = 0; i < programs.size(); ++i) {
        if (name == programs[i].fileName || name == vertexName(i)) {
            return i;
        }
    }
    return npos;
}

std::string ShaderFolder::vertexName(std::size_t i) const { return stem(programs[i].fileName) + ".vert"; }

// Goes by the files noted at the program's last read(), so it is false for any name before the
// first one. The vertex file's name is noted even when there is no such file, so that creating one
// is noticed.
bool ShaderFolder::concerns(std::size_t i, const std::string& name) const {
    return std::find(touched[i].begin(), touched[i].end(), name) != touched[i].end();
}

std::string ShaderFolder::firstFailure() const {
    for (const auto& failure : failures) {
        if (!failure.empty()) {
            return failure;
        }
    }
    return "";
}

// Records the failure and logs it, unless the same line is on record and the report is not Always.
// The effect is not touched here: it goes on with the program it has.
ShaderFolder::Outcome ShaderFolder::fail(std::size_t i, Report report, const std::string& line, Failure kind) {
    // A failure already on record is not said again by a load that only
    // might concern the file.
    if (report == Report::Always || line != failures[i]) {
        ofLogError(module, line);
    }
    failures[i] = line;
    kinds[i] = kind;
    return Outcome::Failed;
}

// Gathers the texts and decides what is left to do, without compiling: Failed, Unchanged, Tried
// (these texts passed a check earlier) or ToTry. `touched` is filled before the failing returns
// too, so that mending a broken include is seen to concern this program.
ShaderFolder::Outcome ShaderFolder::read(std::size_t i, Report report, Texts* texts) {
    ofxFXObject& effect = *programs[i].effect;
    const std::string& name = programs[i].fileName;
    // Only the stem of the program's file name is used, with ".frag" and ".vert" put after it.
    // Names in `programs` should therefore end in ".frag", since writeMissing() writes them as
    // they stand.
    const std::string base = (fs::path(folder) / stem(name)).string();

    bool readable = false;
    std::string error;
    touched[i].clear();
    auto fragment = ofLoadShaderText(base + ".frag", readable, error, folder, &texts->fragmentMap);
    // A tool's completion of the text may read files of its own (a part put
    // before every pass): they count as the program's too.
    if (fragment && programs[i].prepare && !programs[i].prepare(*fragment, texts->fragmentMap, &error)) {
        // Taken after prepare() has run, since it may add files to the map even when it fails.
        touched[i] = texts->fragmentMap.files;
        touched[i].push_back(vertexName(i));
        return fail(i, report, error, Failure::DoesNotBuild);
    }
    touched[i] = texts->fragmentMap.files;
    touched[i].push_back(vertexName(i));
    if (!fragment) {
        if (!readable && report == Report::ForAnother && !fs::exists(fs::symlink_status(base + ".frag"))) {
            // Gone while another file changed: an editor may have moved it
            // aside to write it anew. Its own removal is reported if it stays.
            return Outcome::Unchanged;
        }
        return fail(i, report, name + ": " + (readable ? error : unreadable(base + ".frag")), Failure::Unreadable);
    }
    texts->fragment = *fragment;
    texts->vertex.clear();
    texts->vertexMap = {};
    std::error_code ec;
    // A .vert that is a link to nothing counts as present and is reported, rather than quietly
    // ignored. Where there is none, the vertex text stays empty, which from here on means the
    // effect's own vertex stage.
    if (fs::exists(fs::symlink_status(base + ".vert", ec))) {
        const auto text = ofLoadShaderText(base + ".vert", readable, error, folder, &texts->vertexMap);
        touched[i].insert(touched[i].end(), texts->vertexMap.files.begin(), texts->vertexMap.files.end());
        if (!text) {
            return fail(i, report, vertexName(i) + ": " + (readable ? error : unreadable(base + ".vert")),
                        Failure::Unreadable);
        }
        texts->vertex = *text;
    }

    // The NUL keeps the two stages apart: without it, "ab" with "c" and "a" with "bc" would give
    // the same key. `passed` and `refusals` are looked up by this key.
    const std::string candidate = texts->fragment + '\0' + texts->vertex;
    const auto now = std::chrono::steady_clock::now();
    // The same texts read again within sameSave are taken as one save, so a second load right
    // after "reloaded" does not add "unchanged". Each read renews the time.
    const bool readJustNow = lastRead[i].candidate == candidate && now - lastRead[i].at < sameSave;
    lastRead[i] = {candidate, now};
    // Back at the texts that run, as when a bad edit is undone: nothing is built, but the failure
    // on record must go.
    if (texts->fragment == effect.fragmentCode && texts->vertex == running[i].vertexFile) {
        const bool wasFailing = !failures[i].empty();
        failures[i].clear();
        kinds[i] = Failure::None;
        if (wasFailing || (report == Report::Always && !readJustNow)) {
            ofLogNotice(module, name + ": unchanged" + (wasFailing ? ", and builds again" : ""));
        }
        return Outcome::Unchanged;
    }
    // Texts refused before get the same answer without another check; an empty line means there is
    // no refusal on record. A TooSlow verdict lapses with the next successful build of any
    // program: given at generation 7, it no longer holds at 8.
    const Refusal& known = refusals[i];
    if (!known.line.empty() && candidate == known.candidate &&
        (known.kind != Failure::TooSlow || known.generation == generation)) {
        return fail(i, report, known.line, known.kind);
    }
    return std::find(passed.begin(), passed.end(), candidate) != passed.end() ? Outcome::Tried : Outcome::ToTry;
}

// Remembers the refused texts with their line, so that read() can answer for them next time. For a
// stage's name, `why` is a driver's line whose place is translated through that stage's map; for
// any other stage it is already in words.
ShaderFolder::Outcome ShaderFolder::refuse(std::size_t i, const Texts& texts, const std::string& stage,
                                           const std::string& why, Report report) {
    const std::string& name = programs[i].fileName;
    Refusal& known = refusals[i];
    known.candidate = texts.fragment + '\0' + texts.vertex;
    known.generation = generation;
    if (stage == "vertex") {
        // The braces build a whole new Refusal before the assignment, so known.candidate can still
        // be read inside them.
        known = {known.candidate, describeDriverError(vertexName(i), why, &texts.vertexMap), Failure::DoesNotBuild};
    } else if (stage == "fragment") {
        known = {known.candidate, describeDriverError(name, why, &texts.fragmentMap), Failure::DoesNotBuild};
    } else {
        known = {known.candidate, name + ": " + why, Failure::Refused};
    }
    return fail(i, report, known.line, known.kind);
}

ShaderFolder::Outcome ShaderFolder::adopt(std::size_t i, const Texts& texts) {
    const std::string candidate = texts.fragment + '\0' + texts.vertex;
    // Taken out and put in again at the end, so the front is the text unused for longest; a 33rd
    // text pushes that one out.
    std::erase(passed, candidate);
    passed.push_back(candidate);
    if (passed.size() > passedKept) passed.pop_front();

    ofxFXObject& effect = *programs[i].effect;
    const std::string& name = programs[i].fileName;
    // Pairs what runs now with the candidate about to replace it: restorePrevious() returns to the
    // first and refuses the second. This and hadVertexFile must be taken before install()
    // overwrites the running texts.
    Previous before{effect.fragmentCode, running[i].vertexFile, candidate, true};
    const bool hadVertexFile = !running[i].vertexFile.empty();
    // The effect takes exactly the texts that were checked: read again, a
    // file saved meanwhile could bring in one that was never tried. What the
    // build meets on the way is summed up in one line.
    if (std::string why; !install(i, texts.fragment, texts.vertex, &why)) {
        return fail(i, Report::Always, name + ": " + (why.empty() ? "the effect did not take it" : "ofShader: " + why),
                    Failure::DoesNotBuild);
    }
    // Only after a successful build; a failed one leaves the earlier way back as it was.
    lastGood[i] = std::move(before);
    failures[i].clear();
    kinds[i] = Failure::None;
    ofLogNotice(module, name + ": reloaded" +
                            (hadVertexFile && texts.vertex.empty() ? ", with the effect's own vertex stage" : ""));
    return Outcome::Loaded;
}

// Builds the texts into the effect in one build: they were checked already.
// If the effect's build fails anyway, it goes back to what it ran, and
// *error says why the build failed.
bool ShaderFolder::install(std::size_t i, const std::string& fragment, const std::string& vertexFile,
                           std::string* error) {
    ofxFXObject& effect = *programs[i].effect;
    Running& now = running[i];
    // While no vertex file is in use, effect.vertexCode is the effect's own stage, so it is saved
    // before a file's text replaces it. With a file in use it must not be saved, or the own stage
    // would be lost and removing the file could not bring it back.
    if (now.vertexFile.empty()) now.ownVertex = effect.vertexCode;
    const std::string oldFragment = effect.fragmentCode;
    const std::string oldVertex = effect.vertexCode;
    effect.setLogProgramErrors(false);
    effect.fragmentCode = fragment;
    effect.vertexCode = vertexFile.empty() ? now.ownVertex : vertexFile;
    const bool built = effect.rebuildProgram() && effect.getProgramError().empty();
    if (!built) {
        // Read before the rebuild below, so that it tells of the new texts and not of the old
        // ones.
        if (error) *error = effect.getProgramError();
        effect.fragmentCode = oldFragment;
        effect.vertexCode = oldVertex;
        effect.rebuildProgram();
    }
    effect.setLogProgramErrors(true);
    // restorePrevious() comes through here too, so going back also raises the generation.
    if (built) {
        now.vertexFile = vertexFile;
        ++generation;
    }
    return built;
}

ShaderFolder::Outcome ShaderFolder::load(std::size_t i, Report report) {
    Texts texts;
    const Outcome outcome = read(i, report, &texts);
    if (outcome == Outcome::Tried) {
        return adopt(i, texts);
    }
    // Failed or Unchanged: read() has already recorded and logged what there was to say.
    if (outcome != Outcome::ToTry) {
        return outcome;
    }
    std::string stage, why;
    if (!buildCheck.now(programs[i].fileName, texts.fragment, texts.vertex, &stage, &why)) {
        return refuse(i, texts, stage, why, report);
    }
    return adopt(i, texts);
}

// Checks each stage by itself, without linking them; a mismatch between the two comes out only in
// install(). The fragment stage goes first, so if both are broken only its error is given. An
// empty vertex text means the effect's own stage and is not checked.
bool ShaderFolder::checkHere(const std::string&, const std::string& fragment, const std::string& vertex,
                             std::string* stage, std::string* why) {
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

// Takes back the last adopted texts, once: false, with nothing changed, until another adopt()
// succeeds. The file in the folder keeps the slow text, so the refusal recorded here is what stops
// the next load from building it again.
bool ShaderFolder::restorePrevious(std::size_t i, const std::string& why) {
    Previous& before = lastGood[i];
    if (!before.valid) {
        return false;
    }
    before.valid = false;
    // Must come before the refusal is recorded: install() raises the generation, and a refusal
    // dated earlier would lapse at once and let the slow text in again.
    install(i, before.fragment, before.vertexFile, nullptr);
    const std::string line = programs[i].fileName + ": " + why + "; back to the last good program";
    // The verdict holds while nothing else changes: with another program
    // lighter, the same text may be fast enough.
    refusals[i] = {before.adopted, line, Failure::TooSlow, generation};
    fail(i, Report::Always, line, Failure::TooSlow);
    return true;
}

void ShaderFolder::clearBuffers(std::size_t i) {
    ofxFXObject& effect = *programs[i].effect;
    // Without an allocated pair nothing is cleared, the inputs included.
    if (!effect.pair.target || !effect.pair.target->isAllocated()) {
        return;
    }
    // As allocation leaves them: the pair opaque black, the inputs clear.
    effect.pair.clear(255);
    for (int32_t k = 0; k < effect.inputCount; ++k) {
        effect.inputs[k].begin();
        ofClear(0.0f, 0.0f, 0.0f, 0.0f);
        effect.inputs[k].end();
    }
}

// Says why a frame may depend on pixels from earlier ones, or "" if no reason is found. It leans
// towards a reason: a "discard" that is never reached still counts.
std::string ShaderFolder::keepsPixels(std::size_t i) const {
    const ofxFXObject& effect = *programs[i].effect;
    if (usesWord(effect.fragmentCode, "discard")) {
        return "it discards pixels";
    }
    // Asks the linked program rather than the text, so a uniform that is declared but not used
    // does not count.
    if (effect.program.isUniformActive("backbuffer")) {
        return "it reads its own earlier output (backbuffer)";
    }
    if (!running[i].vertexFile.empty()) {
        return "its own vertex stage may leave pixels undrawn";
    }
    return "";
}

std::vector<std::string> ShaderFolder::takeTypeMismatches(std::size_t i) {
    std::vector<std::string> found = programs[i].effect->program.takeTypeMismatches();
    for (std::string& line : found) {
        line = programs[i].fileName + ": " + line;
    }
    return found;
}

bool ShaderFolder::loadAll() {
    bool ok = true;
    for (std::size_t i = 0; i < programs.size(); ++i) {
        // load() stands on the left of && so that it runs for each program; the other way round,
        // the first failure would skip the rest. Unchanged counts as fine.
        ok = load(i, Report::IfFailing) != Outcome::Failed && ok;
    }
    return ok;
}

// Tries three drivers' forms in turn and rewrites the place in terms of the files. With no origin
// in the map, "0:5(12): error: x" for blur.frag becomes "blur.frag:5:12: error: x". A line in none
// of the forms follows the file name as it is. `map` may be null, and the driver's line number is
// then kept.
std::string ShaderFolder::describeDriverError(const std::string& fileName, const std::string& driverLine,
                                              const ofShaderSourceMap* map) {
    std::size_t at = 0;
    std::string source, line, column;
    // "file:line:rest", where file and line are those the expanded text's
    // line came from, and the includes that brought it in follow.
    auto placed = [&](const std::string& rest, const std::string& message) {
        const int n = std::atoi(line.c_str());
        const ofShaderSourceMap::Line* origin = map ? map->find(std::atoi(source.c_str()), n) : nullptr;
        if (!origin) {
            return fileName + ":" + line + rest + message;
        }
        if (origin->source <= 0 || static_cast<std::size_t>(origin->source) >= map->sources.size()) {
            return fileName + ":" + std::to_string(origin->line) + rest + message;
        }
        std::string text = map->sources[static_cast<std::size_t>(origin->source)].file + ":" +
                           std::to_string(origin->line) + rest + message + " (included from ";
        for (int part = origin->source; part > 0;) {
            const auto& included = map->sources[static_cast<std::size_t>(part)];
            // Line 0: put in whole by a tool rather than by a directive.
            text += (part == origin->source ? "" : ", from ") +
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
    // `at` had to go back to 0 because a form that fails may have matched in part: on "0(5) : "
    // the Mesa attempt has already taken the "0".
    if (digits(driverLine, at, source) && literal(driverLine, at, "(") && digits(driverLine, at, line) &&
        literal(driverLine, at, ") : ")) {
        return placed(": ", driverLine.substr(at));
    }
    // AMD and the reference compiler: "ERROR: 0:5: ..."
    at = 0;
    if (literal(driverLine, at, "ERROR: ") && digits(driverLine, at, source) && literal(driverLine, at, ":") &&
        digits(driverLine, at, line) && literal(driverLine, at, ": ")) {
        // Matching took the leading "ERROR: " away, so the word is put back after the place:
        // "ERROR: 0:5: x" becomes "blur.frag:5: error: x".
        return placed(": error: ", driverLine.substr(at));
    }
    return fileName + ": " + driverLine;
}
