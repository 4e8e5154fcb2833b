// The one place fogline-play meets ofxRunPiece: everything the entry point
// is told about the piece is said here.
#include "PlayRun.h"

#include "CaptureOptions.h"
#include "PlayApp.h"
#include "PlayOptions.h"
#include "ProgramTrial.h"
#include "ofUtils.h"
#include "ofxRunPiece.h"

#include "fogline_version.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* program = "fogline-play";
constexpr const char* printMemoryOption = "--print-memory";

bool sameFolder(const std::string& a, const std::string& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

// The capture's own arguments, checked against the piece and given its
// folder; false with *error, one line.
bool captureArguments(const PlayOptions& options, const PlayPiece& piece, const std::string& memory,
                      std::vector<std::string>& args, int& fps, std::string* error) {
    args = options.captureArgs;
    CaptureOptions capture;
    std::string parseError;
    std::vector<std::string> sized = args;
    sized.insert(sized.end(),
                 {"--size", std::to_string(options.size.width) + "x" + std::to_string(options.size.height)});
    const bool sizeGiven = std::any_of(
        args.begin(), args.end(), [](const std::string& a) { return a == "--size" || a.rfind("--size=", 0) == 0; });
    // What the capture would refuse it says itself, in its own words.
    if (!CaptureOptions::parse(sizeGiven ? args : sized, capture, &parseError) || capture.help || capture.version) {
        return true;
    }
    fps = capture.fps;
    if (!capture.shadersDir.empty() && !sameFolder(capture.shadersDir, piece.folder)) {
        *error = "--capture --shaders " + cli::quoted(capture.shadersDir) +
                 ": the passes are the piece's own files, in " + piece.folder;
        return false;
    }
    if (capture.shadersDir.empty()) args.insert(args.end(), {"--shaders", piece.folder});
    // From a later frame the capture runs every update before it first (the
    // piece declares that it remembers from its start); a list of update
    // times replays those alone, which such a piece cannot be exact from.
    if (!capture.updateTimes.empty() && !memory.empty()) {
        *error = "--capture --update-times: " + memory +
                 ", so a frame depends on every frame before it and a capture is exact only from the start "
                 "(frame 0); render from there and keep the frames you want";
        return false;
    }
    return true;
}

std::vector<char*> argv(std::vector<std::string>& args) {
    std::vector<char*> pointers;
    for (auto& arg : args) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

int runPlay(int argc, char** args) {
    ofxPieceSettings settings;
    settings.name = program;
    // A live session's trial of a new text, in this executable.
    if (argc == 2 && std::string(args[1]) == ProgramTrial::hiddenOption) {
        return ofxRunPiece(argc, args, settings, [] { return std::unique_ptr<ofBaseApp>(); });
    }
    PlayOptions options;
    std::string error;
    if (!PlayOptions::parse(std::vector<std::string>(args + 1, args + argc), options, &error)) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(PlayOptions::helpText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("%s %s\n", program, FOGLINE_VERSION);
        return 0;
    }
    PlayPiece piece;
    if (!PlayPiece::find(options.path, piece, &error)) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        return 1;
    }

    std::error_code ec;
    fs::path given = fs::absolute(options.path, ec).lexically_normal();
    if (!given.has_filename()) given = given.parent_path();
    // --help's sentences name the piece by its file or folder.
    settings.title = given.filename().string();
    settings.width = options.size.width;
    settings.height = options.size.height;
    settings.music = piece.music.empty() ? "" : piece.pathOf(piece.music);
    // A pass that reads a frame before this one carries the whole past;
    // otherwise a frame is its own update's, and iTimeDelta the one before.
    const std::string memory = PlaySources(piece).memory();
    settings.memory = memory.empty() ? ofxPieceMemory::lastUpdates(1) : ofxPieceMemory::fromStart();

    // For the farm, which renders a range in segments: whether one that
    // starts past frame 0 can be exact.
    if (options.capture && options.captureArgs == std::vector<std::string>{printMemoryOption}) {
        std::printf("memory=%s\n", memory.empty() ? "last-updates:1" : ("from-start\nwhy=" + memory).c_str());
        return 0;
    }
    std::vector<std::string> entry = {args[0]};
    PlayApp::Settings app;
    std::string failure;
    if (options.capture) {
        std::vector<std::string> capture;
        if (!captureArguments(options, piece, memory, capture, app.fps, &error)) {
            std::fprintf(stderr, "%s: %s\n", program, error.c_str());
            return 2;
        }
        entry.push_back("--capture");
        entry.insert(entry.end(), capture.begin(), capture.end());
        app.loadFiles = false;
    } else if (options.live) {
        entry.insert(entry.end(), {"--live", piece.folder});
        if (piece.singleFile) {
            // The snapshot's command names the folder, which alone is no
            // piece: the file's name goes with it, as an option of the
            // piece's that its capture takes too.
            ofxPieceOption pass;
            pass.name = PlayOptions::passOption;
            pass.valueName = "NAME.frag";
            pass.help = "the piece's one program file, in the --shaders folder";
            settings.options.push_back(pass);
            entry.insert(entry.end(), {PlayOptions::passOption, PlayPiece::fileOf(piece.passes.front())});
        }
        app.loadFiles = false;
        app.live = true;
    } else {
        app.failure = &failure;
        // Tried apart first: a driver that crashes on a text costs the child.
        app.check = checkApart(ofGetExecutablePath());
    }
    if (!options.capture && options.window.width > 0) {
        entry.insert(entry.end(),
                     {"--window", std::to_string(options.window.width) + "x" + std::to_string(options.window.height)});
    }
    std::vector<char*> pointers = argv(entry);
    const int status = ofxRunPiece(
        static_cast<int>(entry.size()), pointers.data(), settings,
        [&piece, &app] { return std::make_unique<PlayApp>(piece, app); },
        [](ofBaseApp& played) {
            ofxPrograms passes;
            for (auto& pass : static_cast<PlayApp&>(played).programs()) {
                passes.push_back({pass.fileName, pass.effect, std::move(pass.prepare)});
            }
            return passes;
        });
    // The window opens before the files can be built; what failed is on
    // record, and a failure.
    return status == 0 && !failure.empty() ? 1 : status;
}
