#pragma once
#include "ShaderFolder.h"

#include <chrono>
#include <string>

// A new program text tried away from the session: compiled, linked and drawn
// for one small frame in a child process with a GL context of its own, within
// time limits. A driver whose compiler crashes on a text, or a program whose
// frame never ends, then costs the child and not the session.
//
// The child is the fogline executable itself in a hidden mode: started as
// `fogline --try-program`, it reads the fragment text, a NUL and the vertex
// text (may be empty) on its input, and writes its progress as lines on its
// output: "linked", then "drawn"; or "fragment <driver's error line>",
// "vertex <...>", "no-context <why>". It draws with EGL on Mesa's
// surfaceless platform, so it needs no display server and opens no window.
class ProgramTrial {
public:
    static constexpr const char* hiddenOption = "--try-program";
    static constexpr int frameWidth = 16;
    static constexpr int frameHeight = 9;

    enum class Verdict {
        Works,
        // The driver refused a stage (*stage is "fragment" or "vertex" and
        // *why the driver's first error line), or the child crashed or ran
        // out of time (*stage empty, *why says so in words).
        Refused,
        // The child could not try it at all (no GL context of its own, cannot
        // start): *why says why, and the caller decides.
        NotTried,
    };

    // executable: the fogline program to run in the hidden mode.
    explicit ProgramTrial(std::string executable) : program(std::move(executable)) {}

    Verdict run(const std::string& fragment, const std::string& vertex, std::string* stage, std::string* why) const;

    // For compiling and linking (on the wall clock), and for drawing the one
    // frame (in the child's processor time, from when it has linked).
    std::chrono::milliseconds buildLimit{20'000};
    std::chrono::milliseconds frameLimit{2'000};

private:
    std::string program;
};

// The child's side, called by main() for the hidden option. Its exit status
// is 0 when the frame was drawn.
int runProgramTrial();

// A ShaderFolder check that tries texts apart with the given fogline
// executable. Where the child cannot try at all (no GL context of its own),
// it says so once and builds them in this process as before.
ShaderFolder::Check checkApart(const std::string& executable);
