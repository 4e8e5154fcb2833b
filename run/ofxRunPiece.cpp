#include "ofxRunPiece.h"

#include "CaptureOptions.h"
#include "CaptureRunner.h"
#include "LiveSession.h"
#include "LiveSnapshot.h"
#include "PieceOptions.h"
#include "ProgramList.h"
#include "ProgramTrial.h"
#include "RenderContext.h"
#include "ofAppRunner.h"
#include "ofClock.h"
#include "ofLog.h"
#include "ofScreenTarget.h"
#include "ofSoundPlayer.h"
#include "ofUtils.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The piece's app inside one that adds to it: every handler is passed on.
class AppAround : public ofBaseApp {
public:
    explicit AppAround(std::unique_ptr<ofBaseApp> app) : inner(std::move(app)) {}
    void setup() override { inner->setup(); }
    void update() override { inner->update(); }
    void draw() override { inner->draw(); }
    void exit() override { inner->exit(); }
    void windowResized(int w, int h) override { inner->windowResized(w, h); }
    void keyPressed(int key) override { inner->keyPressed(key); }
    void keyReleased(int key) override { inner->keyReleased(key); }
    void mouseMoved(int x, int y) override { inner->mouseMoved(x, y); }
    void mouseDragged(int x, int y, int button) override { inner->mouseDragged(x, y, button); }
    void mousePressed(int x, int y, int button) override { inner->mousePressed(x, y, button); }
    void mouseReleased(int x, int y, int button) override { inner->mouseReleased(x, y, button); }
    void mouseScrolled(int x, int y, float dx, float dy) override { inner->mouseScrolled(x, y, dx, dy); }
    void mouseEntered(int x, int y) override { inner->mouseEntered(x, y); }
    void mouseExited(int x, int y) override { inner->mouseExited(x, y); }
    void dragEvent(const std::vector<std::string>& files) override { inner->dragEvent(files); }
    void gotMessage(const std::string& message) override { inner->gotMessage(message); }
    void audioIn(float* buffer, int frames, int channels) override { inner->audioIn(buffer, frames, channels); }
    void audioOut(float* buffer, int frames, int channels) override { inner->audioOut(buffer, frames, channels); }

protected:
    // Declared first: outlives whatever the derived app keeps of it.
    std::unique_ptr<ofBaseApp> inner;
};

// In the window: the named programs set up quietly and what did not build
// said once, naming its file and effect; the piece runs on.
class WindowApp final : public AppAround {
public:
    WindowApp(std::unique_ptr<ofBaseApp> app, ofxPrograms list, std::string name)
        : AppAround(std::move(app)), programs(std::move(list)), piece(std::move(name)) {}
    void setup() override {
        const ProgramList::QuietBuilds quiet(programs);
        inner->setup();
        for (const std::string& line : ProgramList::builtInFailures(programs)) ofLogError(piece, line);
    }

private:
    ofxPrograms programs;
    std::string piece;
};

// Offline: the list checked, then the built-in programs or those of a folder
// (loaded once the app is set up, as a live session loads them). What does
// not build fails the capture before its first frame.
class CaptureApp final : public AppAround {
public:
    CaptureApp(std::unique_ptr<ofBaseApp> app, const ofxProgramList& list, std::string folderPath)
        : AppAround(std::move(app)), folder(std::move(folderPath)) {
        if (list) programs = list(*inner);
    }
    void setup() override {
        if (!ProgramList::check(programs, &problem)) return;  // nothing of the piece runs
        {
            const ProgramList::QuietBuilds quiet(programs);
            inner->setup();
        }
        set = true;
        if (folder.empty()) {
            const std::vector<std::string> failures = ProgramList::builtInFailures(programs);
            if (!failures.empty()) problem = failures.front();
            return;
        }
        files.emplace(folder, ProgramList::forFolder(programs));
        if (!files->loadAll()) problem = "the programs in " + folder + " do not all build: " + files->firstFailure();
    }
    void update() override {
        if (set) inner->update();
    }
    void draw() override {
        if (set) inner->draw();
    }
    void exit() override {
        if (set) inner->exit();
    }
    const std::string& failure() const { return problem; }

private:
    std::string folder;
    ofxPrograms programs;
    std::optional<ShaderFolder> files;
    std::string problem;
    bool set = false;
};

// Live editing: the session around each update, its keys before the app's;
// the sound the app plays pauses and seeks with the time.
class LiveApp final : public AppAround {
public:
    struct Settings {
        std::string name;
        std::string capture;  // the command that renders a snapshot again
        int width = 0;        // the render size
        int height = 0;
        std::chrono::nanoseconds frameLimit{};
    };
    LiveApp(std::unique_ptr<ofBaseApp> app, ofxPrograms list, ShaderFolder folder, Settings piece)
        : AppAround(std::move(app)), programs(std::move(list)), files(std::move(folder)), settings(std::move(piece)) {}
    void setup() override {
        ofSoundForgetPlayed();
        {
            const ProgramList::QuietBuilds quiet(programs);
            inner->setup();
        }
        ofSoundPlayer* music = ofSoundFirstPlayed();
        // Held while the files' trials run beside the first frames, so that
        // the time and the music start together.
        if (music) music->setPaused(true);
        session.emplace(std::move(files), music);
        session->setName(settings.name);
        session->setSnapshot([this](const std::vector<LiveSession::Update>& updates, const std::string& note) {
            // The app draws 1:1 into a screen of the render size, whatever the window.
            LiveSnapshot::Piece shown{settings.capture, session->programs().folderPath(), settings.width,
                                      settings.height, [this] { inner->draw(); }};
            LiveSnapshot::take(shown, updates, note);
        });
        session->setFrameLimit(settings.frameLimit, settings.width, settings.height);
        session->start();
        // A file the session could not load it has said itself; one that
        // is the built-in text leaves the effect on that program.
        for (std::size_t i = 0; i < programs.size(); ++i) {
            const std::string line = ProgramList::buildFailure(programs[i]);
            if (!line.empty() && session->programs().failure(i).empty()) ofLogError(settings.name, line);
        }
        // The session starts the music, with the time from 0, once it has
        // tried the folder's programs.
    }
    void update() override {
        session->beforeFrame();
        inner->update();
        session->afterUpdate();
    }
    void keyPressed(int key) override {
        session->keyPressed(key);
        inner->keyPressed(key);
    }
    void keyReleased(int key) override {
        session->keyReleased(key);
        inner->keyReleased(key);
    }

private:
    ofxPrograms programs;
    ShaderFolder files;
    Settings settings;
    std::optional<LiveSession> session;
};

ofxPieceRun runFor(ofxPieceRun::Mode mode, int width, int height, const std::vector<cli::GivenOption>& own) {
    ofxPieceRun run;
    run.mode = mode;
    run.width = width;
    run.height = height;
    for (const auto& [name, value] : own) run.options.push_back({name, value});
    return run;
}

// The window, then the app made (value-initialised by its factory), then the
// main loop: in that order, the command line read before any of it.
int window(const PieceOptions& o, const ofxPieceSettings& piece, const ofxAppFactory& makeApp,
           const ofxProgramList& programs) {
    // A start that fails after making the live folder takes it away again
    // (emptied by writeMissing's own undoing; fs::remove leaves a folder
    // with anything in it).
    std::error_code ec;
    const bool folderThere = o.live() && fs::exists(fs::symlink_status(o.liveFolder, ec));
    auto failed = [&] {
        if (o.live() && !folderThere) fs::remove(o.liveFolder, ec);
        return CaptureRunner::exitFailed;
    };
    if (o.live()) {
        // A folder that cannot be made or is no folder stops us before the
        // window; the files are written once the app says which.
        std::string error;
        if (!ShaderFolder(o.liveFolder, {}).writeMissing(&error)) {
            std::fprintf(stderr, "%s: %s\n", piece.name.c_str(), error.c_str());
            return CaptureRunner::exitFailed;
        }
    }
    ofGLWindowSettings settings;
    const cli::Size size = o.windowSize(piece);
    settings.width = size.width;
    settings.height = size.height;
    settings.windowMode = o.windowed(piece) ? OF_WINDOW : OF_FULLSCREEN;
    settings.title = piece.fullScreen && !o.live() ? "" : piece.name;
    settings.setGLVersion(2, 1);
    if (o.ownScreen()) {
        settings.appWidth = o.renderSize.width;
        settings.appHeight = o.renderSize.height;
    }
    if (!ofCreateWindow(settings)) {
        return failed();
    }

    const ofxPieceRun run = runFor(o.live() ? ofxPieceRun::Mode::Live : ofxPieceRun::Mode::Window, o.renderSize.width,
                                   o.renderSize.height, o.own);
    std::unique_ptr<ofBaseApp> app = makeApp(run);
    ofxPrograms list = programs ? programs(*app) : ofxPrograms{};
    std::string error;
    if (!ProgramList::check(list, &error)) {
        std::fprintf(stderr, "%s: error: %s\n", piece.name.c_str(), error.c_str());
        return failed();
    }
    if (!o.live()) {
        return ofRunApp(std::make_shared<WindowApp>(std::move(app), std::move(list), piece.name));
    }
    ShaderFolder files(o.liveFolder, ProgramList::forFolder(list));
    if (!files.writeMissing(&error)) {
        std::fprintf(stderr, "%s: %s\n", piece.name.c_str(), error.c_str());
        return failed();
    }
    // New texts are tried in this very executable, as it is now (the name it
    // was started by may be relative or on PATH), in its hidden mode.
    ProgramTrial::Limits limits;
    limits.memoryMegabytes = static_cast<std::size_t>(o.trialMemoryMegabytes);
    files.setCheck(checkApart(ofGetExecutablePath(), limits));
    LiveApp::Settings live;
    live.name = piece.name;
    // A capture of its own is named by its path (beside this executable,
    // else on PATH), so the printed command runs from any folder.
    live.capture = piece.capture.empty() ? LiveSnapshot::shellQuoted(ofGetExecutablePath()) + " --capture"
                                         : LiveSnapshot::programCommand(piece.capture);
    // The piece's own options given to the window that its capture takes
    // too: the same frame needs them.
    for (const auto& [name, value] : o.own) {
        const auto own = std::find_if(piece.options.begin(), piece.options.end(),
                                      [&](const ofxPieceOption& option) { return option.name == name; });
        if (own == piece.options.end() || !own->capture) continue;
        live.capture += " " + LiveSnapshot::shellQuoted(name) +
                        (own->valueName.empty() ? "" : " " + LiveSnapshot::shellQuoted(value));
    }
    live.width = o.renderSize.width;
    live.height = o.renderSize.height;
    live.frameLimit = std::chrono::nanoseconds(static_cast<std::int64_t>(o.frameLimitSeconds * 1e9));
    return ofRunApp(std::make_shared<LiveApp>(std::move(app), std::move(list), std::move(files), live));
}

// The file of the piece's music, made absolute; empty when it has none. A
// piece that does not name it is set up, at its size and headless, to see
// what it plays.
std::string musicFile(const ofxPieceSettings& piece, const ofxAppFactory& makeApp, std::string* error) {
    std::string file = piece.music.empty() ? std::string() : ofToDataPath(piece.music);
    if (piece.music.empty()) {
        auto context = RenderContext::create(false, error);
        if (!context) return {};
        ofScreenTarget screen;
        if (!screen.allocate(piece.width, piece.height, error)) return {};
        screen.bind();
        const ofLogLevel sound = ofGetLogLevel("ofSoundPlayer");
        ofSetLogLevel("ofSoundPlayer", OF_LOG_SILENT);
        ofSoundForgetPlayed();
        {
            std::unique_ptr<ofBaseApp> app = makeApp(runFor(ofxPieceRun::Mode::Capture, piece.width, piece.height, {}));
            app->setup();
            if (const ofSoundPlayer* played = ofSoundFirstPlayed()) file = played->getPath();
            app->exit();
        }
        ofSoundShutdown();
        ofSetLogLevel("ofSoundPlayer", sound);
        screen.unbind();
    }
    std::error_code ec;
    return file.empty() ? file : fs::absolute(file, ec).lexically_normal().string();
}

// `program` starts every line; `prefix` the lines about the options
// ("--capture: " when the capture is one mode of the piece's program).
int capture(std::vector<std::string> args, const std::string& program, const std::string& prefix,
            const ofxPieceSettings& piece, const ofxAppFactory& makeApp, const ofxProgramList& programs) {
    const bool sized = std::any_of(args.begin(), args.end(),
                                   [](const std::string& a) { return a == "--size" || a.rfind("--size=", 0) == 0; });
    const bool answerOnly = cli::helpOrVersion(args) != cli::Request::Run ||
                            (args.size() == 1 && args.front() == CaptureOptions::printMusicOption);
    if (!sized && !answerOnly) {
        args.push_back("--size");
        args.push_back(std::to_string(piece.width) + "x" + std::to_string(piece.height));
    }
    std::vector<cli::OptionRule> ownRules;
    for (const ofxPieceOption& option : piece.options) {
        if (option.capture) {
            ownRules.push_back({option.name.c_str(), option.valueName.empty() ? nullptr : option.valueName.c_str(),
                                option.help.c_str()});
        }
    }
    CaptureOptions options;
    std::vector<cli::GivenOption> own;
    std::string error;
    if (!CaptureOptions::parse(args, ownRules, options, own, &error)) {
        std::fprintf(stderr, "%s: %s%s\n", program.c_str(), prefix.c_str(), error.c_str());
        return 2;
    }
    if (options.version) {
        std::fputs(PieceOptions::versionLine(program, piece).c_str(), stdout);
        return 0;
    }
    if (options.help) {
        CaptureOptions::Piece shown;
        shown.program = prefix.empty() ? program : program + " --capture";
        shown.title = piece.title.empty() ? piece.name : piece.title;
        shown.width = piece.width;
        shown.height = piece.height;
        shown.music = piece.music.empty()
                          ? "the sound file the piece starts playing (ofSoundPlayer) in its set-up, if any"
                      : fs::path(piece.music).is_absolute() ? piece.music
                                                            : "data/" + piece.music;
        if (programs) shown.live = piece.name + " --live";
        shown.own = ownRules;
        shown.memory = piece.memory;
        std::fputs(CaptureOptions::helpText(shown).c_str(), stdout);
        return 0;
    }
    // A capture is silent: OpenAL gets its null device for whatever the app
    // plays.
    setenv("ALSOFT_DRIVERS", "null", 1);
    if (options.printMusic) {
        const std::string file = musicFile(piece, makeApp, &error);
        if (!error.empty()) {
            std::fprintf(stderr, "%s: error: %s\n", program.c_str(), error.c_str());
            return CaptureRunner::exitFailed;
        }
        std::printf("music=%s\n", file.c_str());
        return 0;
    }
    if (options.width < piece.minSide || options.height < piece.minSide || options.width > piece.maxSide ||
        options.height > piece.maxSide) {
        std::fprintf(stderr, "%s: %s--size takes WIDTHxHEIGHT, each from %d to %d, not %s\n", program.c_str(),
                     prefix.c_str(), piece.minSide, piece.maxSide,
                     cli::quoted(std::to_string(options.width) + "x" + std::to_string(options.height)).c_str());
        return 2;
    }
    if (!options.shadersDir.empty() && !programs) {
        std::fprintf(stderr, "%s: %s--shaders: this piece names no programs to load\n", program.c_str(),
                     prefix.c_str());
        return 2;
    }
    if (std::error_code ec; !options.shadersDir.empty() && !fs::is_directory(options.shadersDir, ec)) {
        std::fprintf(stderr, "%s: %s--shaders %s: not a folder\n", program.c_str(), prefix.c_str(),
                     options.shadersDir.c_str());
        return 2;
    }
    const ofxPieceRun run = runFor(ofxPieceRun::Mode::Capture, options.width, options.height, own);
    CaptureRunner runner(options, [&makeApp, &programs, run, folder = options.shadersDir] {
        return std::make_unique<CaptureApp>(makeApp(run), programs, folder);
    });
    runner.setProgramName(program);
    runner.setMusic(piece.music);
    runner.setMemory(piece.memory);
    // What is rendered must be what the piece is: a program that does not
    // build fails the capture rather than rendering black.
    runner.setSetupCheck([](ofBaseApp& app, std::string* error) {
        *error = static_cast<CaptureApp&>(app).failure();
        return error->empty();
    });
    return runner.run();
}

int run(int argc, char** argv, const ofxPieceSettings& piece, const ofxAppFactory& makeApp,
        const ofxProgramList& programs) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    PieceOptions options;
    std::string error;
    if (!PieceOptions::parse(args, piece, static_cast<bool>(programs), options, &error)) {
        std::fprintf(stderr, "%s: %s\n", piece.name.c_str(), error.c_str());
        return 2;
    }
    if (options.trial) return runProgramTrial();
    if (options.help) {
        std::fputs(PieceOptions::helpText(piece, static_cast<bool>(programs)).c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(PieceOptions::versionLine(piece.name, piece).c_str(), stdout);
        return 0;
    }
    if (options.capture) return capture(options.captureArgs, piece.name, "--capture: ", piece, makeApp, programs);
    return window(options, piece, makeApp, programs);
}

// Nothing is expected to throw; if anything does (out of memory), it is one
// line and a failure status, and the destructors on the way have ended
// children and removed temporary files.
template <class Run>
int guarded(const std::string& program, Run&& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: error: %s\n", program.c_str(), e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: error: unexpected failure\n", program.c_str());
    }
    return CaptureRunner::exitFailed;
}

} // namespace

bool ofxPieceRun::has(const std::string& name) const {
    return std::any_of(options.begin(), options.end(), [&](const Given& given) { return given.name == name; });
}

std::string ofxPieceRun::value(const std::string& name) const {
    for (auto it = options.rbegin(); it != options.rend(); ++it) {
        if (it->name == name) return it->value;
    }
    return {};
}

int ofxRunPiece(int argc, char** argv, const ofxPieceSettings& settings, const ofxAppFactory& makeApp,
                const ofxProgramList& programs) {
    return guarded(settings.name, [&] { return run(argc, argv, settings, makeApp, programs); });
}

int ofxRunPieceCapture(int argc, char** argv, const ofxPieceSettings& settings, const ofxAppFactory& makeApp,
                       const ofxProgramList& programs) {
    const std::string program = settings.capture.empty() ? settings.name + "-capture" : settings.capture;
    return guarded(program, [&] {
        return capture(std::vector<std::string>(argv + 1, argv + argc), program, "", settings, makeApp, programs);
    });
}
