#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class ofxFXObject;
struct ofShaderSourceMap;

// The effects' programs as files in one folder, one fragment file per effect
// named for what it does. A file's text, with its includes (resolved beside
// the files, never outside the folder) expanded, goes to the effect only after
// it has been checked off to the side (see setCheck): a text that does not
// compile or link never replaces a working program. Every outcome is one log
// line at most.
class ShaderFolder {
public:
    // Makes the fragment text an effect runs from its file's (includes
    // expanded; map: where each line came from, kept true for the result);
    // false with *error, one line naming the file. For programs written in
    // a form of their own that a tool completes.
    using Prepare = std::function<bool(std::string& text, ofShaderSourceMap& map, std::string* error)>;

    struct Program {
        Program() = default;
        Program(std::string file, ofxFXObject* runBy, Prepare preparation = {})
            : fileName(std::move(file)), effect(runBy), prepare(std::move(preparation)) {}

        std::string fileName;  // e.g. "lens.frag"
        ofxFXObject* effect = nullptr;
        Prepare prepare;  // none: the file's text as it stands
    };

    // When to say that a load found nothing new: for a file that was saved
    // (Always), or only when its effect had been failing (IfFailing), as for
    // a file that some other file's change may concern.
    enum class Report { Always, IfFailing };
    enum class Outcome { Loaded, Unchanged, Failed };
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    ShaderFolder(std::string folder, std::vector<Program> programs);

    // Says whether a program's texts build (and, for a live session, draw).
    // If not: *stage is "fragment" or "vertex" and *why the driver's error
    // line, or *stage is empty and *why says in words what went wrong.
    // The default builds them in this process's GL context.
    using Check = std::function<bool(const std::string& fragment, const std::string& vertex, std::string* stage,
                                     std::string* why)>;
    void setCheck(Check check) { buildCheck = std::move(check); }
    static bool checkHere(const std::string& fragment, const std::string& vertex, std::string* stage,
                          std::string* why);

    // Creates the folder when needed and writes each program's file that is
    // not there with its effect's current text; never replaces or removes
    // anything. False with *error (one line) when the folder cannot be made
    // or written in. Needs no GL context.
    bool writeMissing(std::string* error) const;

    // Loads program i from its file: adopted, unchanged (the effect already
    // runs this text) or failed (the effect keeps its program; failure(i)
    // then says why). Needs the GL context.
    Outcome load(std::size_t i, Report report);
    // Loads all of them at start: says nothing of unchanged files. True
    // when none failed.
    bool loadAll();
    // Puts program i's effect back on the program it ran before its last
    // load, when the text that load adopted proved unusable in the session;
    // why ends the error line, which stays program i's failure until the
    // file changes. False when there is nothing to go back to.
    bool restorePrevious(std::size_t i, const std::string& why);

    // The file name of the program with that file name, or of the effect
    // whose vertex file it is ("lens.vert"); npos for anything else.
    std::size_t indexOf(const std::string& fileName) const;
    std::size_t size() const { return programs.size(); }
    const std::string& folderPath() const { return folder; }
    // Why program i's file is not what its effect runs; empty when it is.
    const std::string& failure(std::size_t i) const { return failures[i]; }
    // The first failure in chain order, empty when none.
    std::string firstFailure() const;

    // "0:5(12): error: ..." and its kin from other drivers as
    // "lens.frag:5:12: error: ...", so that editors can jump to it; with the
    // text's source map, an error in an included part is given in the file
    // and line it came from: "common.glsl:3:5: error: ... (included from
    // lens.frag:2)".
    static std::string describeDriverError(const std::string& fileName, const std::string& driverLine,
                                           const ofShaderSourceMap* map = nullptr);

private:
    // line: the whole message, starting with the file's name.
    Outcome fail(std::size_t i, Report report, const std::string& line);

    std::string folder;
    std::vector<Program> programs;
    Check buildCheck = checkHere;
    std::vector<std::string> failures;
    // The text that last failed to build and why, so that a change
    // elsewhere in the folder does not build it again for nothing.
    struct BuildFailure {
        std::string text;
        std::string line;
    };
    std::vector<BuildFailure> buildFailures;
    // What each effect ran before its last load, and the text that load
    // adopted.
    struct Previous {
        std::string fragment;
        std::string vertex;
        std::string adopted;
        bool valid = false;
    };
    std::vector<Previous> lastGood;
};
