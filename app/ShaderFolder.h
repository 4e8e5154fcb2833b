#pragma once
#include <cstddef>
#include <string>
#include <vector>

class ofxFXObject;

// The effects' programs as files in one folder, one fragment file per effect
// named for what it does. Loading goes through the effect's own code-file
// loading (includes resolve beside the files), but only after the text has
// been built off to the side: a text that does not compile or link never
// replaces a working program. Every outcome is one log line at most.
class ShaderFolder {
public:
    struct Program {
        std::string fileName;  // e.g. "lens.frag"
        ofxFXObject* effect = nullptr;
    };

    // When to say that a load found nothing new: for a file that was saved
    // (Always), or only when its effect had been failing (IfFailing), as for
    // a file that some other file's change may concern.
    enum class Report { Always, IfFailing };
    enum class Outcome { Loaded, Unchanged, Failed };
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    ShaderFolder(std::string folder, std::vector<Program> programs);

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
    // "lens.frag:5:12: error: ...", so that editors can jump to it.
    static std::string describeDriverError(const std::string& fileName, const std::string& driverLine);

private:
    // line: the whole message, starting with the file's name.
    Outcome fail(std::size_t i, Report report, const std::string& line);

    std::string folder;
    std::vector<Program> programs;
    std::vector<std::string> failures;
    // The text that last failed to build and why, so that a change
    // elsewhere in the folder does not build it again for nothing.
    struct BuildFailure {
        std::string text;
        std::string line;
    };
    std::vector<BuildFailure> buildFailures;
};
