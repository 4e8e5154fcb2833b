#pragma once
#include "ShaderFolder.h"
#include "ofFileWatcher.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ofSoundPlayer;
class UpdateClock;

// Live editing: the programs' folder watched for saves, each saved text
// tried beside the frames (see ShaderFolder::Check) and taken up before the
// next frame once it passed, and the time controls (pause, seek, back to 0,
// full screen, snapshot) with the time and the current error in the window's
// title.
class LiveSession {
public:
    static constexpr std::uint64_t seekStepNanos = 5'000'000'000;

    // music: the sound that pauses and seeks with the time; may be null.
    LiveSession(ShaderFolder folder, ofSoundPlayer* music);
    ~LiveSession();

    // What an update saw: the clock and the pointer (in the picture's
    // pixels, as the programs get it).
    struct Update {
        std::uint64_t nanos;
        int mouseX;
        int mouseY;
    };
    // Writes the frame on screen; given the updates that made it, oldest
    // first, and why the capture they make would not give the same picture
    // (empty when it would).
    using Snapshot = std::function<void(const std::vector<Update>& updates, const std::string& note)>;
    void setSnapshot(Snapshot take) { snapshot = std::move(take); }
    // The piece's name, which starts the title.
    void setName(std::string pieceName) { name = std::move(pieceName); }

    // With the effects allocated: reads the files and starts watching. What
    // they hold is tried over the first frames, while the time stands at 0;
    // then it is all taken up, and the piece starts: the time from 0, and
    // the music (which the app leaves to the session) with it.
    void start();
    // Before each frame: what was saved since the last one is read and its
    // trial started, a text that passed its trial is taken up, and an
    // effect whose new program made the last frame longer than the frame
    // limit goes back to its last good program. Then the clock stands
    // still until afterUpdate(): every pass of the update sees one time,
    // which is recorded, so that a capture can run the same updates.
    void beforeFrame();
    void afterUpdate();
    // The limit, and the render size it is said for.
    void setFrameLimit(std::chrono::nanoseconds limit, int width, int height);
    void keyPressed(int key);
    void keyReleased(int key);

    bool paused() const { return isPaused; }
    const ShaderFolder& programs() const { return folder; }
    // "fogline - 12.3 s" (the piece's name first), then "paused", that the
    // folder is not watched, and the first failing file's error: one line,
    // cut to maxTitleBytes.
    std::string title() const;
    // Why a capture of the updates that made the frame on screen would not
    // give that frame; empty when it gives it byte for byte.
    std::string snapshotNote() const;

    static constexpr std::size_t maxTitleBytes = 200;
    // Control characters as spaces, cut with "..." past maxTitleBytes.
    static std::string oneTitleLine(const std::string& text);
    // How often a folder that cannot be watched is looked for again, and a
    // watched one checked to be what its path leads to.
    static constexpr std::chrono::milliseconds watchRetry{500};
    static constexpr std::chrono::milliseconds pathCheck{200};
    // Frames judged against the limit after a program is taken up, besides
    // its first, in which the driver compiles it, and those a trial ran
    // beside; a first frame longer than compileNoted is said.
    static constexpr int judgedFrames = 2;
    static constexpr std::chrono::milliseconds compileNoted{1000};

private:
    // A program's texts on their way from its files to its effect.
    struct Attempt {
        std::size_t index = 0;
        ShaderFolder::Texts texts;
        ShaderFolder::Report report = ShaderFolder::Report::Always;
        std::unique_ptr<ShaderFolder::PendingCheck> check;
    };

    void seekTo(std::uint64_t nanos);
    void judgeLastFrame();
    void followFolder();
    void readChanges();
    void consider(std::size_t i, ShaderFolder::Report report);
    void forget(std::size_t i);
    void tryNext();
    void takeUpNext();
    void finishStart();
    void noteTypes();
    void showTitle();
    bool watchFolder(std::string* error);

    ShaderFolder folder;
    ofSoundPlayer* music;
    std::string name = "fogline";
    ofFileWatcher watcher;
    // What the folder's path led to when it was watched (device, inode).
    std::optional<std::pair<std::uint64_t, std::uint64_t>> watchedFolder;
    std::chrono::steady_clock::time_point nextPathCheck{};
    bool isPaused = false;
    // Until the programs the folder held at start are tried (the time held
    // at 0, the music not begun).
    bool starting = false;
    std::string shownTitle;
    std::chrono::steady_clock::time_point nextWatchTry{};
    // When the files of a folder watched again are loaded.
    std::optional<std::chrono::steady_clock::time_point> loadAllAt;
    std::chrono::nanoseconds frameLimit{3'000'000'000};
    std::string frameSize = "1920 x 1080";
    std::optional<std::chrono::steady_clock::time_point> lastFrameStart;
    bool trialInFrame = false;
    std::vector<Attempt> waiting;   // read, to be tried, in the order seen
    std::optional<Attempt> trying;  // its trial under way
    std::deque<Attempt> passed;     // tried, each taken up in its turn
    // The program taken up last, while its frames are judged.
    struct Watch {
        std::size_t index;
        int framesLeft;
        bool firstFrame;
    };
    std::optional<Watch> watched;
    // Which effects run a program from their file, whose uniforms are
    // then checked against what the piece sets.
    std::vector<bool> fromFile;
    // A snapshot was written since the last frame began: its time is not
    // the programs'.
    bool snapshotTaken = false;
    bool snapshotKeyHeld = false;
    std::shared_ptr<UpdateClock> clock;
    // The last updates, oldest first: those the frame on screen depends on.
    std::deque<Update> updates;
    std::size_t updatesSinceChange = 0;
    Snapshot snapshot;
};
