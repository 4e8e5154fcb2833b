#include "ProgramTrial.h"

#include "ChildProcess.h"
#include "ofEGLContext.h"
#include "ofGLConstants.h"
#include "ofGraphics.h"
#include "ofLog.h"
#include "ofShaderCheck.h"
#include "ofxFXObject.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#include <unistd.h>

namespace {

// What the child has said so far, one entry per line.
struct Progress {
    bool linked = false;
    bool drawn = false;
    std::string stage;   // "fragment", "vertex" or "no-context"
    std::string detail;  // the rest of that line
};

Progress readProgress(const std::string& text) {
    Progress progress;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line == "linked") {
            progress.linked = true;
        } else if (line == "drawn") {
            progress.drawn = true;
        } else if (const auto space = line.find(' '); space != std::string::npos && progress.stage.empty()) {
            progress.stage = line.substr(0, space);
            progress.detail = line.substr(space + 1);
        }
    }
    return progress;
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return ::lseek(fd, 0, SEEK_SET) == 0;
}

std::string seconds(std::chrono::milliseconds limit) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(limit.count()) / 1000.0);
    return text;
}

// A descriptor closed when it goes out of scope.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

ProgramTrial::Verdict ProgramTrial::run(const std::string& fragment, const std::string& vertex, std::string* stage,
                                        std::string* why) const {
    stage->clear();
    const Fd input{ChildProcess::memoryFile("fogline-trial-input")};
    const Fd output{ChildProcess::memoryFile("fogline-trial-output")};
    if (input.fd < 0 || output.fd < 0 || !writeAll(input.fd, fragment + '\0' + vertex)) {
        *why = std::string("no memory file for the trial: ") + std::strerror(errno);
        return Verdict::NotTried;
    }
    ChildProcess child;
    ChildProcess::Options options;
    options.argv = {program, hiddenOption};
    options.stdinFd = input.fd;
    options.stdoutFd = output.fd;
    if (!child.start(options, why)) {
        return Verdict::NotTried;
    }

    // Two clocks: building may take long on a busy machine, drawing must
    // not. The frame's starts when the child says it has linked and counts
    // the processor time the child spends: a busy machine stretches the
    // wall clock (and llvmpipe compiles a program's code at its first draw),
    // and a frame that draws fine must not be refused for the load beside
    // it. A frame that spends none and never ends is stopped by the wall
    // clock, after as long as building may take.
    using Clock = std::chrono::steady_clock;
    const auto buildEnd = Clock::now() + buildLimit;
    std::optional<Clock::time_point> frameEnd;
    std::optional<std::chrono::nanoseconds> frameStart;
    Progress progress;
    const std::optional<int> status = child.wait(2 * buildLimit + frameLimit, [&] {
        progress = readProgress(ChildProcess::readFile(output.fd));
        const std::optional<std::chrono::nanoseconds> used = child.processorTime();
        if (progress.linked && !frameEnd) {
            frameEnd = Clock::now() + (used ? buildLimit : frameLimit);
            frameStart = used;
        }
        if (!frameEnd) return Clock::now() > buildEnd;
        return Clock::now() > *frameEnd || (frameStart && used && *used - *frameStart > frameLimit);
    });
    if (!status) {
        child.terminate(std::chrono::milliseconds(500));
        *why = progress.linked ? "one " + std::to_string(frameWidth) + " x " + std::to_string(frameHeight) +
                                     " frame took longer than " + seconds(frameLimit)
                               : "compiling and linking it took longer than " + seconds(buildLimit);
        return Verdict::Refused;
    }
    // What it wrote counts, not only how it ended.
    progress = readProgress(ChildProcess::readFile(output.fd));
    if (ChildProcess::succeeded(*status) && progress.drawn) {
        return Verdict::Works;
    }
    if (progress.stage == "fragment" || progress.stage == "vertex") {
        *stage = progress.stage;
        *why = progress.detail;
        return Verdict::Refused;
    }
    if (progress.stage == "no-context") {
        *why = "no GL context of its own: " + progress.detail;
        return Verdict::NotTried;
    }
    const std::string how = ChildProcess::describe(*status);
    if (!progress.linked) {
        *why = "the driver crashed while compiling it (" + how + ")";
    } else {
        *why = "the driver crashed while drawing one " + std::to_string(frameWidth) + " x " +
               std::to_string(frameHeight) + " frame with it (" + how + ")";
    }
    return Verdict::Refused;
}

ShaderFolder::Check checkApart(const std::string& executable) {
    auto warned = std::make_shared<bool>(false);
    return [trial = ProgramTrial(executable), warned](const std::string& fragment, const std::string& vertex,
                                                      std::string* stage, std::string* why) {
        switch (trial.run(fragment, vertex, stage, why)) {
        case ProgramTrial::Verdict::Works:
            return true;
        case ProgramTrial::Verdict::Refused:
            return false;
        case ProgramTrial::Verdict::NotTried:
            break;
        }
        if (!*warned) {
            ofLogWarning("shaders", "new texts cannot be tried apart (" + *why + "); they are built in the session");
            *warned = true;
        }
        stage->clear();
        return ShaderFolder::checkHere(fragment, vertex, stage, why);
    };
}

int runProgramTrial() {
    std::string input;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        input.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t cut = input.find('\0');
    const std::string fragment = input.substr(0, cut);
    const std::string vertex = cut == std::string::npos ? std::string() : input.substr(cut + 1);
    auto say = [](const std::string& line) {
        std::fputs((line + "\n").c_str(), stdout);
        std::fflush(stdout);
    };

    std::string error;
    const auto context = ofEGLContext::create(&error);
    if (!context) {
        say("no-context " + error);
        return 3;
    }
    // As the piece's window: GL 2.1, fixed-function stage wrapping.
    ofSetGLProgrammableRenderer(false);
    if (!ofCheckShaderSource(GL_FRAGMENT_SHADER, fragment, &error)) {
        say("fragment " + error);
        return 1;
    }
    if (!vertex.empty() && !ofCheckShaderSource(GL_VERTEX_SHADER, vertex, &error)) {
        say("vertex " + error);
        return 1;
    }
    ofDisableArbTex();
    // Given its texts before it is allocated, the effect builds them once.
    ofxFXObject effect;
    effect.fragmentCode = fragment;
    effect.vertexCode = vertex;
    effect.allocate(ProgramTrial::frameWidth, ProgramTrial::frameHeight);
    say("linked");
    effect.runPasses();
    // Reading the drawn buffer back waits for the frame to end.
    effect.swap();
    (void)effect.getTexture().readPixelsRGBA();
    say("drawn");
    // Nothing to tear down that matters: leaving at once spares the
    // driver's clean-up, and checks at exit (a leak checker's) cannot make
    // a text that worked look as if it had failed.
    std::_Exit(0);
}
