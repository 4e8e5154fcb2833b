#pragma once
#include "CaptureOptions.h"
#include "ProgressReport.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class OutputSet;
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
    // The video's sound: the piece's music file (in its data folder); empty,
    // the default: the sound the app starts (ofSoundPlayer::play()) in
    // setup(), and none when it starts none.
    void setMusic(std::string file) { musicFile = std::move(file); }

    // The process exit status: 0, exitFailed, or 128 + the signal that
    // interrupted it. Errors (one line each) and the summary go to stderr.
    // An app that ends itself (ofExit()) ends the capture after that frame,
    // as it ends a window: the frames so far are kept, and the status is 0
    // unless a video was asked for, which is then not made.
    int run();
    std::int64_t framesWritten() const { return written; }

    // Checks the video and the PNG folder before anything is opened or
    // made, the programs a video needs and, against each other and the
    // outputs already in `outputs` (the progress report), every path. False
    // with *error (one line) when one must not be written.
    static bool checkOutputs(const CaptureOptions& options, OutputSet& outputs, std::string* error);
    // checkOutputs(), then makes the PNG folder (its parent must be there)
    // and (with --overwrite only) removes the frames an earlier capture
    // left in it. False with *error, having changed nothing, when a target
    // must not be written. *madePngFolder: whether the folder was made here.
    static bool prepareOutputs(const CaptureOptions& options, std::string* error, bool* madePngFolder = nullptr);
    // What is on disk after a capture that did not finish, in words.
    static std::string keptText(const CaptureOptions& options);

private:
    int render();
    int fail(const std::string& message) const;
    std::string outputsText() const;
    // What a run that did not finish leaves: not the empty PNG folder it made.
    void tidyAfterFailure() const;

    CaptureOptions options;
    AppFactory makeApp;
    SetupCheck setupCheck;
    std::string program = "fogline-capture";
    std::string musicFile;
    std::int64_t written = 0;
    bool madePngFolder = false;
    ProgressReport report;
};
