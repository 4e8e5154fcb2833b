#pragma once
#include "ShaderFolder.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

// A new program text tried away from the session: compiled, linked and drawn
// for one small frame in a child process with a GL context of its own, within
// limits of time and memory. A driver whose compiler crashes on a text, runs
// out of memory on it, or a program whose frame never ends, then costs the
// child and not the session; and the session goes on drawing meanwhile,
// asking now and then how the trial goes.
//
// The child is the program's own executable in a hidden mode: started as
// `fogline --try-program`, it reads a line "limits MEGABYTES", the fragment
// text, a NUL and the vertex text (may be empty) on its input, and writes its
// progress as lines on its output: "ready KILOBYTES" (its GL context made,
// its memory then), "linked", "compiled" (a first draw that shades no pixel,
// where llvmpipe compiles the program), then "drawn" (one timed frame); or
// "fragment <driver's error line>", "vertex <...>", "memory MEGABYTES" (it
// grew past its limit and stopped), "no-context <why>". It draws with EGL on
// Mesa's surfaceless platform, or else in a hidden window on the display.
class ProgramTrial {
public:
    static constexpr const char* hiddenOption = "--try-program";
    static constexpr int frameWidth = 16;
    static constexpr int frameHeight = 9;

    struct Limits {
        // Compiling, linking and the driver's compile at the first draw, on
        // the wall clock.
        std::chrono::milliseconds build{20'000};
        // Drawing the one frame, in the child's processor time.
        std::chrono::milliseconds frame{2'000};
        // Memory the child may use beyond what it holds before compiling.
        std::size_t memoryMegabytes = 512;
    };
    static constexpr std::size_t minMemoryMegabytes = 16;

    enum class Verdict {
        Works,
        // The driver refused a stage (*stage is "fragment" or "vertex" and
        // *why the driver's first error line), or the child crashed, ran out
        // of time or memory (*stage empty, *why says so in words).
        Refused,
        // The child could not try it at all (no GL context of its own, cannot
        // start): *why says why, and the caller decides.
        NotTried,
    };

    // executable: the program to run in the hidden mode.
    ProgramTrial(std::string executable, Limits limits);
    ~ProgramTrial();  // ends a trial still running
    ProgramTrial(ProgramTrial&&) noexcept;
    ProgramTrial& operator=(ProgramTrial&&) noexcept;

    // Starts the child on the texts; false with *why when it cannot start.
    bool start(const std::string& fragment, const std::string& vertex, std::string* why);
    // Nothing while the child works (nor before start); then the verdict,
    // once. Never waits.
    std::optional<Verdict> poll(std::string* stage, std::string* why);
    // The whole trial, waiting for it.
    Verdict run(const std::string& fragment, const std::string& vertex, std::string* stage, std::string* why);

    const Limits& limits() const { return bounds; }

private:
    struct Child;
    std::string program;
    Limits bounds;
    std::unique_ptr<Child> child;
};

// The child's side, called by main() for the hidden option. Its exit status
// is 0 when the frame was drawn.
int runProgramTrial();

// A ShaderFolder check that tries texts apart with the given executable,
// beside the session's frames. Where the child cannot try at all (no GL
// context of its own), it says so once and builds them in this process,
// where a driver that crashes on a text takes the session with it: that
// then says which text it was, on its way down.
ShaderFolder::Check checkApart(const std::string& executable, ProgramTrial::Limits limits = {});
