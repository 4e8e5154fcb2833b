#include "ProgramTrial.h"

#include "ChildProcess.h"
#include "ofEGLContext.h"
#include "ofGLConstants.h"
#include "ofGraphics.h"
#include "ofLog.h"
#include "ofOffscreenContext.h"
#include "ofShaderCheck.h"
#include "ofxFXObject.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// What the child has said so far, one entry per line.
struct Progress {
    std::optional<long long> readyKilobytes;
    bool linked = false;
    bool compiled = false;
    bool drawn = false;
    std::string stage;   // "fragment", "vertex", "memory" or "no-context"
    std::string detail;  // the rest of that line
};

Progress readProgress(const std::string& text) {
    Progress progress;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("ready ", 0) == 0) {
            progress.readyKilobytes = std::atoll(line.c_str() + 6);
        } else if (line == "linked") {
            progress.linked = true;
        } else if (line == "compiled") {
            progress.compiled = true;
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

std::string frameText() {
    return "one " + std::to_string(ProgramTrial::frameWidth) + " x " + std::to_string(ProgramTrial::frameHeight) +
           " frame";
}

// A descriptor closed when it goes out of scope.
struct Fd {
    int fd = -1;
    explicit Fd(int descriptor) : fd(descriptor) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// The child's own figures, from /proc/self/status ("VmRSS:", "VmData:"), in
// kilobytes; -1 when not there.
long long ownKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    const std::size_t length = std::strlen(field);
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, length, field) == 0) return std::atoll(line.c_str() + length);
    }
    return -1;
}

// The child's resident memory now, read the cheap way (/proc/self/statm).
long long residentKilobytes(int statm) {
    char text[128];
    const ssize_t n = ::pread(statm, text, sizeof text - 1, 0);
    if (n <= 0) return -1;
    text[n] = '\0';
    long long size = 0, resident = 0;
    if (std::sscanf(text, "%lld %lld", &size, &resident) != 2) return -1;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

void say(const std::string& line) {
    const std::string text = line + "\n";
    (void)!::write(STDOUT_FILENO, text.data(), text.size());
}

// An effect whose quad can be drawn with no area: the program is used, and
// the driver compiles what it defers to a first draw, without shading a pixel.
class TrialEffect final : public ofxFXObject {
public:
    bool empty = false;
    void drawQuad(float quadWidth, float quadHeight) override {
        ofxFXObject::drawQuad(empty ? 0.0f : quadWidth, empty ? 0.0f : quadHeight);
    }
};

// The child stops itself once it holds more than its limit beyond what it
// held when it began to compile: memory is the one thing it can take from
// the machine faster than the session can look. A ceiling on its data
// (twice as much again) backs that up should the watch not get to run.
void watchMemory(int statm, long long baseKilobytes, long long limitMegabytes) {
    const long long limitKilobytes = limitMegabytes * 1024;
    std::thread([statm, baseKilobytes, limitKilobytes, limitMegabytes] {
        for (;;) {
            const long long now = residentKilobytes(statm);
            if (now >= 0 && now - baseKilobytes > limitKilobytes) {
                say("memory " + std::to_string(limitMegabytes));
                std::_Exit(4);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }).detach();
    if (const long long dataKilobytes = ownKilobytes("VmData:"); dataKilobytes > 0) {
        const rlim_t ceiling = static_cast<rlim_t>(dataKilobytes + 2 * limitKilobytes) * 1024;
        const rlimit limit{ceiling, ceiling};
        ::setrlimit(RLIMIT_DATA, &limit);
    }
}

// Children told to go, reaped as they end: a frame does not wait for a
// child to finish dying (a big process takes its time to, on a busy
// machine). The session is one thread, which starts and ends them.
std::vector<ChildProcess>& dying() {
    static std::vector<ChildProcess> children;
    return children;
}

void letGo(ChildProcess& child) {
    std::erase_if(dying(), [](ChildProcess& c) { return c.poll().has_value(); });
    if (!child.running()) return;
    child.signalGroup(SIGKILL);
    dying().push_back(std::move(child));
}

} // namespace

// One trial under way: the child, its input and output, and what it said.
struct ProgramTrial::Child {
    Fd input{ChildProcess::memoryFile("fogline-trial-input")};
    Fd output{ChildProcess::memoryFile("fogline-trial-output")};
    ChildProcess process;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    // From the first draw on: the wall clock's end, and the processor time
    // the child had spent then.
    std::optional<std::chrono::steady_clock::time_point> frameEnd;
    std::optional<std::chrono::nanoseconds> frameStart;
    Progress progress;
    bool done = false;
};

ProgramTrial::ProgramTrial(std::string executable, Limits limits) : program(std::move(executable)), bounds(limits) {}

ProgramTrial::~ProgramTrial() {
    if (child) letGo(child->process);
}

ProgramTrial::ProgramTrial(ProgramTrial&&) noexcept = default;
ProgramTrial& ProgramTrial::operator=(ProgramTrial&& other) noexcept {
    if (this != &other) {
        if (child) letGo(child->process);
        program = std::move(other.program);
        bounds = other.bounds;
        child = std::move(other.child);
    }
    return *this;
}

bool ProgramTrial::start(const std::string& fragment, const std::string& vertex, std::string* why) {
    if (child) letGo(child->process);
    child = std::make_unique<Child>();
    const std::string input = "limits " + std::to_string(bounds.memoryMegabytes) + "\n" + fragment + '\0' + vertex;
    if (child->input.fd < 0 || child->output.fd < 0 || !writeAll(child->input.fd, input)) {
        *why = std::string("no memory file for the trial: ") + std::strerror(errno);
        child.reset();
        return false;
    }
    ChildProcess::Options options;
    options.argv = {program, hiddenOption};
    options.stdinFd = child->input.fd;
    options.stdoutFd = child->output.fd;
    if (!child->process.start(options, why)) {
        child.reset();
        return false;
    }
    return true;
}

std::optional<ProgramTrial::Verdict> ProgramTrial::poll(std::string* stage, std::string* why) {
    if (!child || child->done) return std::nullopt;
    Child& c = *child;
    using Clock = std::chrono::steady_clock;
    const std::optional<int> status = c.process.poll();
    c.progress = readProgress(ChildProcess::readFile(c.output.fd));
    const Progress& p = c.progress;
    stage->clear();
    auto refuse = [&](const std::string& text) {
        letGo(c.process);
        c.done = true;
        *why = text;
        return Verdict::Refused;
    };
    if (p.drawn) {
        // Its verdict is in; its way out (the driver's teardown) is not
        // waited for.
        letGo(c.process);
        c.done = true;
        return Verdict::Works;
    }
    if (p.stage == "memory") {
        return refuse("used more than " + p.detail + " MB " +
                      (p.compiled ? "drawing " + frameText() + " with it" : std::string("compiling it")));
    }
    if (!status) {
        // Two clocks: building may take long on a busy machine (and llvmpipe
        // compiles a program's code at its first draw, which shades nothing
        // here), drawing must not. The frame's clock counts the processor
        // time the child spends from then: a busy machine stretches the wall
        // clock, and a frame that draws fine must not be refused for the
        // load beside it. A frame that spends none and never ends is stopped
        // by the wall clock, after as long as building may take.
        const std::optional<std::chrono::nanoseconds> used = c.process.processorTime();
        if (p.compiled && !c.frameEnd) {
            c.frameEnd = Clock::now() + (used ? bounds.build : bounds.frame);
            c.frameStart = used;
        }
        if (!c.frameEnd) {
            if (Clock::now() - c.started > bounds.build) {
                return refuse(
                    (p.linked ? "the driver's compile at its first draw" : std::string("compiling and linking it")) +
                    " took longer than " + seconds(bounds.build));
            }
            return std::nullopt;
        }
        if (Clock::now() > *c.frameEnd || (c.frameStart && used && *used - *c.frameStart > bounds.frame)) {
            return refuse(frameText() + " took longer than " + seconds(bounds.frame));
        }
        return std::nullopt;
    }
    c.done = true;
    // What it wrote counts, not only how it ended: it drew, or said why not.
    if (p.stage == "fragment" || p.stage == "vertex") {
        *stage = p.stage;
        *why = p.detail;
        return Verdict::Refused;
    }
    if (p.stage == "no-context") {
        *why = "no GL context of its own: " + p.detail;
        return Verdict::NotTried;
    }
    const std::string how = ChildProcess::describe(*status);
    if (!p.compiled) {
        *why = "the driver crashed while compiling it (" + how + ")";
    } else {
        *why = "the driver crashed while drawing " + frameText() + " with it (" + how + ")";
    }
    return Verdict::Refused;
}

ProgramTrial::Verdict ProgramTrial::run(const std::string& fragment, const std::string& vertex, std::string* stage,
                                        std::string* why) {
    stage->clear();
    if (!start(fragment, vertex, why)) {
        return Verdict::NotTried;
    }
    for (auto pause = std::chrono::milliseconds(1);; pause = std::min(pause * 2, std::chrono::milliseconds(20))) {
        if (const auto verdict = poll(stage, why)) return *verdict;
        std::this_thread::sleep_for(pause);
    }
}

namespace {

// The name of the program being built in this process, for a crash to say.
std::atomic<const char*> buildingNow{nullptr};

void sayCrashed(int signal) {
    if (const char* line = buildingNow.load()) {
        (void)!::write(STDERR_FILENO, line, std::strlen(line));
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// While it lives, a crash (the driver's compiler running out of stack on a
// deeply nested text, say) writes one line before the process goes.
class CrashNote {
public:
    explicit CrashNote(const std::string& line) : text(line + "\n") {
        static bool installed = false;
        if (!installed) {
            // An own stack: the crash to report may be the stack running out.
            static std::vector<char> stack(1 << 16);
            stack_t alternate{};
            alternate.ss_sp = stack.data();
            alternate.ss_size = stack.size();
            ::sigaltstack(&alternate, nullptr);
            struct sigaction action {};
            action.sa_handler = sayCrashed;
            action.sa_flags = SA_ONSTACK | SA_RESETHAND;
            sigemptyset(&action.sa_mask);
            for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) ::sigaction(sig, &action, nullptr);
            installed = true;
        }
        buildingNow.store(text.c_str());
    }
    ~CrashNote() { buildingNow.store(nullptr); }
    CrashNote(const CrashNote&) = delete;
    CrashNote& operator=(const CrashNote&) = delete;

private:
    std::string text;
};

// The texts built in this process, when the child cannot try them: said once.
bool checkInSession(const std::string& name, const std::string& fragment, const std::string& vertex,
                    const std::string& whyNotApart, bool* warned, std::string* stage, std::string* why) {
    if (!*warned) {
        ofLogWarning("shaders", "new texts cannot be tried apart (" + whyNotApart +
                                    "); they are built in the session, which a driver crash would end");
        *warned = true;
    }
    CrashNote note("[error] shaders: " + name +
                   ": the driver crashed building it in the session (it could not be tried apart: " + whyNotApart +
                   ")");
    stage->clear();
    return ShaderFolder::checkHere(name, fragment, vertex, stage, why);
}

// A trial under way, as a ShaderFolder check: the child's verdict, or the
// session's own build where the child could not try.
class TrialCheck final : public ShaderFolder::PendingCheck {
public:
    TrialCheck(ProgramTrial trial, std::string name, std::string fragment, std::string vertex,
               std::shared_ptr<bool> warned)
        : child(std::move(trial)),
          file(std::move(name)),
          fragmentText(std::move(fragment)),
          vertexText(std::move(vertex)),
          saidOnce(std::move(warned)) {
        if (!child.start(fragmentText, vertexText, &notTried)) started = false;
    }
    std::optional<bool> poll(std::string* stage, std::string* why) override {
        stage->clear();
        if (started) {
            const auto verdict = child.poll(stage, why);
            if (!verdict) return std::nullopt;
            if (*verdict != ProgramTrial::Verdict::NotTried) return *verdict == ProgramTrial::Verdict::Works;
            notTried = *why;
        }
        return checkInSession(file, fragmentText, vertexText, notTried, saidOnce.get(), stage, why);
    }

private:
    ProgramTrial child;
    std::string file, fragmentText, vertexText;
    std::shared_ptr<bool> saidOnce;
    bool started = true;
    std::string notTried;
};

}  // namespace

ShaderFolder::Check checkApart(const std::string& executable, ProgramTrial::Limits limits) {
    auto warned = std::make_shared<bool>(false);
    ShaderFolder::Check check;
    check.now = [executable, limits, warned](const std::string& name, const std::string& fragment,
                                             const std::string& vertex, std::string* stage, std::string* why) {
        ProgramTrial trial(executable, limits);
        switch (trial.run(fragment, vertex, stage, why)) {
        case ProgramTrial::Verdict::Works:
            return true;
        case ProgramTrial::Verdict::Refused:
            return false;
        case ProgramTrial::Verdict::NotTried:
            break;
        }
        return checkInSession(name, fragment, vertex, *why, warned.get(), stage, why);
    };
    check.apart = [executable, limits, warned](
                      const std::string& name, const std::string& fragment,
                      const std::string& vertex) -> std::unique_ptr<ShaderFolder::PendingCheck> {
        return std::make_unique<TrialCheck>(ProgramTrial(executable, limits), name, fragment, vertex, warned);
    };
    return check;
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
    long long memoryMegabytes = static_cast<long long>(ProgramTrial::Limits{}.memoryMegabytes);
    if (input.rfind("limits ", 0) == 0) {
        memoryMegabytes = std::max<long long>(std::atoll(input.c_str() + 7), ProgramTrial::minMemoryMegabytes);
        input.erase(0, input.find('\n') == std::string::npos ? input.size() : input.find('\n') + 1);
    }
    const std::size_t cut = input.find('\0');
    const std::string fragment = input.substr(0, cut);
    const std::string vertex = cut == std::string::npos ? std::string() : input.substr(cut + 1);

    // EGL needs no display; where it cannot be had, a hidden window on the
    // session's display does as well.
    std::string error;
    const auto context = ofEGLContext::create(&error);
    std::unique_ptr<ofOffscreenContext> window;
    if (!context) {
        std::string windowError;
        window = ofOffscreenContext::create(ProgramTrial::frameWidth, ProgramTrial::frameHeight, &windowError);
        if (!window) {
            say("no-context " + error + "; " + windowError);
            return 3;
        }
    }
    const int statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    const long long base = residentKilobytes(statm);
    say("ready " + std::to_string(base));
    watchMemory(statm, base, memoryMegabytes);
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
    TrialEffect effect;
    effect.fragmentCode = fragment;
    effect.vertexCode = vertex;
    effect.allocate(ProgramTrial::frameWidth, ProgramTrial::frameHeight);
    say("linked");
    // Reading the buffer back waits for the drawing to end.
    effect.empty = true;
    effect.runPasses();
    (void)effect.getTexture().readPixelsRGBA();
    say("compiled");
    effect.empty = false;
    effect.runPasses();
    effect.swap();
    (void)effect.getTexture().readPixelsRGBA();
    say("drawn");
    // Nothing to tear down that matters: leaving at once spares the
    // driver's clean-up, and checks at exit (a leak checker's) cannot make
    // a text that worked look as if it had failed.
    std::_Exit(0);
}
