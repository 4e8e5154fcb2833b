#include "ofxRunPiece.h"

#include "CaptureOptions.h"
#include "CaptureRunner.h"
#include "LiveSession.h"
#include "LiveSnapshot.h"
#include "OptionValues.h"
#include "ProgramTrial.h"
#include "ofAppRunner.h"
#include "ofClock.h"
#include "ofUtils.h"

#include "fogline_version.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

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

// A capture with the programs from a folder: loaded once the app is set up,
// as a live session loads them.
class FolderApp final : public AppAround {
public:
    FolderApp(std::unique_ptr<ofBaseApp> app, std::string folderPath, ofxProgramList list)
        : AppAround(std::move(app)), folder(std::move(folderPath)), programs(std::move(list)) {}
    void setup() override {
        inner->setup();
        files.emplace(folder, programs(*inner));
        files->loadAll();
    }
    std::string failure() const { return files ? files->firstFailure() : "the app was not set up"; }

private:
    std::string folder;
    ofxProgramList programs;
    std::optional<ShaderFolder> files;
};

// Live editing: the session around each update, its keys before the app's.
class LiveApp final : public AppAround {
public:
    LiveApp(std::unique_ptr<ofBaseApp> app, ShaderFolder programs, const ofxPieceSettings& piece)
        : AppAround(std::move(app)), files(std::move(programs)), settings(piece) {}
    void setup() override {
        inner->setup();
        session.emplace(std::move(files), nullptr);
        session->setName(settings.name);
        session->setSnapshot([this](const std::vector<LiveSession::Update>& updates, bool changed) {
            LiveSnapshot::Piece shown;
            shown.capture = settings.captureCommand.empty()
                                ? LiveSnapshot::shellQuoted(ofGetExecutablePath()) + " --capture"
                                : settings.captureCommand;
            shown.programsFolder = session->programs().folderPath();
            shown.width = settings.width;
            shown.height = settings.height;
            shown.draw = [this] { inner->draw(); };
            shown.failure = session->programs().firstFailure();
            LiveSnapshot::take(shown, updates, changed);
        });
        session->setFrameLimit(std::chrono::seconds(3), settings.width, settings.height);
        session->start();
        // The live time counts from here, as the piece's does.
        ofResetElapsedTimeCounter();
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

private:
    ShaderFolder files;
    ofxPieceSettings settings;
    std::optional<LiveSession> session;
};

std::string helpText(const ofxPieceSettings& settings, bool programs) {
    const std::string size = std::to_string(settings.width) + "x" + std::to_string(settings.height);
    return "Usage: " + settings.name + (programs ? " [--live DIR | --capture CAPTURE-OPTIONS]" : " [--capture CAPTURE-OPTIONS]") +
           "\n\n" +
           "Without options, runs in a " + size + " window; Escape ends it.\n" +
           (programs ? "  --live DIR  the window, with the programs as files in DIR to edit while it\n"
                       "              runs (Space pauses, Left and Right step 5 s, Home goes to 0,\n"
                       "              S writes the frame on screen as a PNG)\n"
                     : "") +
           "  --capture   render offline, frame-exact and headless, with the options of\n"
           "              fogline-capture (see --capture --help); --size defaults to " +
           size + "\n" + "  --help      show this and exit\n" + "  --version   show the framework's version and exit\n";
}

int printVersion(const ofxPieceSettings& settings) {
    std::printf("%s (Fogline %s)\n", settings.name.c_str(), FOGLINE_VERSION);
    return 0;
}

int capture(std::vector<std::string> args, const ofxPieceSettings& settings, const ofxAppFactory& makeApp,
            const ofxProgramList& programs) {
    const bool sized = std::any_of(args.begin(), args.end(),
                                   [](const std::string& a) { return a == "--size" || a.rfind("--size=", 0) == 0; });
    if (!sized) {
        args.push_back("--size");
        args.push_back(std::to_string(settings.width) + "x" + std::to_string(settings.height));
    }
    CaptureOptions options;
    std::string error;
    if (!CaptureOptions::parse(args, options, &error)) {
        std::fprintf(stderr, "%s: --capture: %s\n", settings.name.c_str(), error.c_str());
        return 2;
    }
    if (options.version) {
        return printVersion(settings);
    }
    if (options.help) {
        std::fputs(CaptureOptions::helpText().c_str(), stdout);
        return 0;
    }
    if (!options.shadersDir.empty() && !programs) {
        std::fprintf(stderr, "%s: --capture: --shaders: this piece names no programs to load\n",
                     settings.name.c_str());
        return 2;
    }
    if (std::error_code ec; !options.shadersDir.empty() && !std::filesystem::is_directory(options.shadersDir, ec)) {
        std::fprintf(stderr, "%s: --capture: --shaders %s: not a folder\n", settings.name.c_str(),
                     options.shadersDir.c_str());
        return 2;
    }
    // A capture is silent: OpenAL gets its null device for whatever the app
    // plays.
    setenv("ALSOFT_DRIVERS", "null", 1);
    if (options.shadersDir.empty()) {
        CaptureRunner runner(options, makeApp);
        runner.setProgramName(settings.name);
        runner.setMusic(settings.music);
        return runner.run();
    }
    CaptureRunner runner(options, [&makeApp, &programs, folder = options.shadersDir] {
        return std::make_unique<FolderApp>(makeApp(), folder, programs);
    });
    runner.setProgramName(settings.name);
    runner.setMusic(settings.music);
    // What is rendered must be what was edited: a program that does not
    // build fails the capture rather than leaving the built-in one in place.
    runner.setSetupCheck([folder = options.shadersDir](ofBaseApp& app, std::string* error) {
        const std::string failure = static_cast<FolderApp&>(app).failure();
        if (!failure.empty()) {
            *error = "the programs in " + folder + " do not all build: " + failure;
        }
        return failure.empty();
    });
    return runner.run();
}

int window(const ofxPieceSettings& settings, const ofxAppFactory& makeApp) {
    ofGLWindowSettings window;
    window.width = settings.width;
    window.height = settings.height;
    window.windowMode = OF_WINDOW;
    window.title = settings.name;
    window.setGLVersion(2, 1);
    if (!ofCreateWindow(window)) {
        return 1;
    }
    return ofRunApp(std::shared_ptr<ofBaseApp>(makeApp()));
}

int live(const std::string& folder, const ofxPieceSettings& settings, const ofxAppFactory& makeApp,
         const ofxProgramList& programs) {
    std::unique_ptr<ofBaseApp> app = makeApp();
    ShaderFolder files(folder, programs(*app));
    // Before the window: a folder that cannot be used stops us at once.
    std::string error;
    if (!files.writeMissing(&error)) {
        std::fprintf(stderr, "%s: %s\n", settings.name.c_str(), error.c_str());
        return 1;
    }
    // New texts are tried in this very executable, in its hidden mode.
    files.setCheck(checkApart(ofGetExecutablePath()));
    return window(settings, [&] { return std::make_unique<LiveApp>(std::move(app), std::move(files), settings); });
}

int run(int argc, char** argv, const ofxPieceSettings& settings, const ofxAppFactory& makeApp,
        const ofxProgramList& programs) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        return window(settings, makeApp);
    }
    // A live session's trial of a new program text (ProgramTrial.h).
    if (args.size() == 1 && args.front() == ProgramTrial::hiddenOption) {
        return runProgramTrial();
    }
    if (args.front() == "--help" || args.front() == "-h") {
        std::fputs(helpText(settings, static_cast<bool>(programs)).c_str(), stdout);
        return 0;
    }
    if (args.front() == "--live" && programs) {
        if (args.size() != 2 || args[1].empty()) {
            std::fprintf(stderr, "%s: --live takes one folder and nothing else (see --help)\n",
                         settings.name.c_str());
            return 2;
        }
        return live(args[1], settings, makeApp, programs);
    }
    if (args.front() == "--version") {
        return printVersion(settings);
    }
    if (args.front() == "--capture") {
        return capture(std::vector<std::string>(args.begin() + 1, args.end()), settings, makeApp, programs);
    }
    // Refused in the words and quoting of every other program.
    const std::string what = args.front().rfind('-', 0) == 0 && args.front().size() > 1 ? "unknown option "
                                                                                         : "unexpected argument ";
    std::fprintf(stderr, "%s: %s%s (see --help)\n", settings.name.c_str(), what.c_str(),
                 cli::quoted(args.front()).c_str());
    return 2;
}

} // namespace

int ofxRunPiece(int argc, char** argv, const ofxPieceSettings& settings, const ofxAppFactory& makeApp) {
    return ofxRunPiece(argc, argv, settings, makeApp, {});
}

int ofxRunPiece(int argc, char** argv, const ofxPieceSettings& settings, const ofxAppFactory& makeApp,
                const ofxProgramList& programs) {
    // Nothing is expected to throw; if anything does (out of memory), it is
    // one line and a failure status, as in the piece's own programs.
    try {
        return run(argc, argv, settings, makeApp, programs);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: error: %s\n", settings.name.c_str(), e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: error: unexpected failure\n", settings.name.c_str());
    }
    return CaptureRunner::exitFailed;
}
