#pragma once
#include "CaptureOptions.h"
#include "ProgressReport.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class ofBaseApp;

// Runs an app offline with the clock driven in fixed steps and writes what a
// monitor of the render size (1920 x 1080 unless --size says otherwise)
// would show, frame by frame.
class CaptureRunner {
public:
    static constexpr int exitFailed = 1;

    using AppFactory = std::function<std::unique_ptr<ofBaseApp>()>;
    CaptureRunner(CaptureOptions options, AppFactory makeApp);
    // Asked once the app is set up; false (with *error) stops the capture
    // before its first frame.
    using SetupCheck = std::function<bool(ofBaseApp&, std::string*)>;
    void setSetupCheck(SetupCheck check) { setupCheck = std::move(check); }
    // The program its lines start with: a piece's own capture names the piece.
    void setProgramName(std::string name) { program = std::move(name); }
    // The music the video carries (a name in the data folder, or a path);
    // empty: the piece has none.
    void setMusic(std::string file) { musicFile = std::move(file); }

    // The process exit status: 0, exitFailed, or 128 + the signal that
    // interrupted it. Errors (one line each) and the summary go to stderr.
    int run();
    std::int64_t framesWritten() const { return written; }

    // Checks both outputs before anything is written, then (with
    // --overwrite only) removes the frames an earlier capture left in the
    // PNG folder. False with *error, having changed nothing, when a target
    // must not be written.
    static bool prepareOutputs(const CaptureOptions& options, std::string* error);
    // What is on disk after a capture that did not finish, in words.
    static std::string keptText(const CaptureOptions& options);

private:
    int render();
    int fail(const std::string& message) const;
    std::string outputsText() const;

    CaptureOptions options;
    AppFactory makeApp;
    SetupCheck setupCheck;
    std::string program = "fogline-capture";
    std::string musicFile = "music.mp3";
    std::int64_t written = 0;
    ProgressReport report;
};
