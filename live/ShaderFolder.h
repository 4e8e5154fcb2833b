#pragma once
#include "ofShaderText.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class ofxFXObject;

// The effects' programs as files in one folder, one fragment file per effect
// named for what it does (and a vertex file beside it, "lens.vert", when the
// effect is to run another vertex stage than its own). A file's text, with
// its includes (resolved beside the files, never outside the folder)
// expanded, goes to the effect only after it has been checked off to the side
// (see setCheck): a text that does not compile or link never replaces a
// working program. Every outcome is one log line at most.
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
    // (Always), or only when its effect had been failing (IfFailing). For a
    // file that another file's change may concern (ForAnother) also a file
    // missing just then is left alone: an editor may have moved it aside to
    // write it anew, and its own removal is reported if it stays away.
    enum class Report {
        Always,
        IfFailing,
        ForAnother
    };
    // What load() did; read() also says that the texts are to be checked
    // (ToTry), or that these very texts were checked and worked before
    // (Tried).
    enum class Outcome {
        Loaded,
        Unchanged,
        Failed,
        ToTry,
        Tried
    };
    // Why a program's file is not what its effect runs.
    enum class Failure {
        None,
        Unreadable,    // missing, not a file, outside the folder, an include that cannot be read
        DoesNotBuild,  // the driver's compiler or linker refused it
        Refused,       // its trial crashed, took too long or used too much memory
        TooSlow,       // its frames in the session took longer than the limit
    };
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    ShaderFolder(std::string folder, std::vector<Program> programs);

    // A check under way (see Check::apart), asked now and then how it went.
    class PendingCheck {
    public:
        virtual ~PendingCheck() = default;
        // Nothing while it runs; then whether the texts work (if not, *stage
        // and *why as Check::now gives them), once.
        virtual std::optional<bool> poll(std::string* stage, std::string* why) = 0;
    };
    // Says whether a program's texts build (and, for a live session, draw).
    // If not: *stage is "fragment" or "vertex" and *why the driver's error
    // line, or *stage is empty and *why says in words what went wrong.
    // `now` decides at once (the default builds them in this process's GL
    // context); `apart`, when there, starts a check that runs beside the
    // caller's frames. name: the program's file, for messages.
    struct Check {
        std::function<bool(const std::string& name, const std::string& fragment, const std::string& vertex,
                           std::string* stage, std::string* why)>
            now;
        std::function<std::unique_ptr<PendingCheck>(const std::string& name, const std::string& fragment,
                                                    const std::string& vertex)>
            apart;
        explicit operator bool() const { return static_cast<bool>(now); }
    };
    void setCheck(Check check) { buildCheck = std::move(check); }
    const Check& check() const { return buildCheck; }
    static bool checkHere(const std::string& name, const std::string& fragment, const std::string& vertex,
                          std::string* stage, std::string* why);

    // Creates the folder when needed (not its parents) and writes each
    // program's file that is not there with its effect's current text; never
    // replaces or removes anything of the user's. False with *error (one
    // line) when the folder cannot be made or written in; then what this
    // call made is gone again. Needs no GL context.
    bool writeMissing(std::string* error) const;

    // Loads program i from its files: adopted, unchanged (the effect already
    // runs these texts) or failed (the effect keeps its program; failure(i)
    // then says why). Checks with Check::now. Needs the GL context.
    Outcome load(std::size_t i, Report report);
    // Loads all of them at start: says nothing of unchanged files. True
    // when none failed.
    bool loadAll();

    // The texts of program i as its files hold them.
    struct Texts {
        std::string fragment;
        std::string vertex;  // empty: the effect's own vertex stage
        ofShaderSourceMap fragmentMap;
        ofShaderSourceMap vertexMap;
        bool sameAs(const Texts& other) const { return fragment == other.fragment && vertex == other.vertex; }
    };
    // load() in steps, for a caller that checks texts beside its frames:
    // read() says what the files hold (Unchanged and Failed said as load()
    // says them; ToTry or Tried with *texts), then adopt() or refuse().
    Outcome read(std::size_t i, Report report, Texts* texts);
    Outcome adopt(std::size_t i, const Texts& texts);
    Outcome refuse(std::size_t i, const Texts& texts, const std::string& stage, const std::string& why, Report report);
    // Puts program i's effect back on the program it ran before its last
    // load, when the text that load adopted proved too slow in the session;
    // why ends the error line, which stays program i's failure until the
    // file or another program changes. False when there is nothing to go
    // back to.
    bool restorePrevious(std::size_t i, const std::string& why);
    // Clears program i's buffers as a new effect's are, so that a program
    // taken up while the piece runs starts where a capture's starts.
    void clearBuffers(std::size_t i);
    // Why the picture of program i may hold pixels of updates long past
    // ("it discards pixels"); empty when it draws every pixel anew.
    std::string keepsPixels(std::size_t i) const;
    // The uniforms program i declares with another type than the piece
    // sets, each once a load ("lens.frag: uniform vec4 time, which is set
    // as a float").
    std::vector<std::string> takeTypeMismatches(std::size_t i);

    // The program with that file name, or of the effect whose vertex file
    // it is ("lens.vert"); npos for anything else.
    std::size_t indexOf(const std::string& fileName) const;
    // Whether a change of that file (a name in the folder, "lib/a.glsl")
    // can concern program i: one its last read read or looked for.
    bool concerns(std::size_t i, const std::string& fileName) const;
    std::size_t size() const { return programs.size(); }
    const std::string& folderPath() const { return folder; }
    const std::string& fileName(std::size_t i) const { return programs[i].fileName; }
    // Why program i's file is not what its effect runs; empty when it is.
    const std::string& failure(std::size_t i) const { return failures[i]; }
    Failure failureKind(std::size_t i) const { return kinds[i]; }
    // The first failure in chain order, empty when none.
    std::string firstFailure() const;

    // "0:5(12): error: ..." and its kin from other drivers as
    // "lens.frag:5:12: error: ...", so that editors can jump to it; with the
    // text's source map, an error in an included part is given in the file
    // and line it came from: "common.glsl:3:5: error: ... (included from
    // lens.frag:2)".
    static std::string describeDriverError(const std::string& fileName, const std::string& driverLine,
                                           const ofShaderSourceMap* map = nullptr);

    // A save that leaves a file as it was is said to be so ("unchanged"),
    // unless the same text was read this lately, by another event of the
    // same save (an editor that also sets the file's permissions).
    static constexpr std::chrono::milliseconds sameSave{1000};

private:
    // line: the whole message, starting with the file's name.
    Outcome fail(std::size_t i, Report report, const std::string& line, Failure kind);
    bool install(std::size_t i, const std::string& fragment, const std::string& vertexFile, std::string* error);
    std::string vertexName(std::size_t i) const;

    std::string folder;
    std::vector<Program> programs;
    Check buildCheck;
    std::vector<std::string> failures;
    std::vector<Failure> kinds;
    // The last refusal of each program's texts, so that a change elsewhere
    // in the folder does not try them again for nothing. One that depends on
    // the session (too slow) holds only while no program changes.
    struct Refusal {
        std::string candidate;
        std::string line;
        Failure kind = Failure::None;
        std::uint64_t generation = 0;
    };
    std::vector<Refusal> refusals;
    // Texts a check passed lately: tried again they pass again.
    std::deque<std::string> passed;
    // Counts the changes of any effect's program.
    std::uint64_t generation = 0;
    // What each effect runs from its files: its fragment text, and the
    // vertex file's text (empty: the effect's own stage, kept in ownVertex
    // while a file's replaces it).
    struct Running {
        std::string vertexFile;
        std::string ownVertex;
    };
    std::vector<Running> running;
    // What each effect ran before its last load, and the texts that load
    // adopted.
    struct Previous {
        std::string fragment;
        std::string vertexFile;
        std::string adopted;
        bool valid = false;
    };
    std::vector<Previous> lastGood;
    // The files each program's last read touched, and the texts it found
    // when.
    std::vector<std::vector<std::string>> touched;
    struct LastRead {
        std::string candidate;
        std::chrono::steady_clock::time_point at{};
    };
    std::vector<LastRead> lastRead;
};
