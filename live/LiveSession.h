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

// Live editing: the programs' folder watched for saves, each saved file
// reloaded into its effect before the next frame, and the time controls
// (pause, seek, back to 0, full screen, snapshot) with the time and the
// current error in the window's title.
class LiveSession {
public:
    static constexpr std::uint64_t seekStepNanos = 5'000'000'000;

    // music: the sound that pauses and seeks with the time; may be null.
    LiveSession(ShaderFolder folder, ofSoundPlayer* music);
    ~LiveSession();

    // What an update saw: the clock and the pointer.
    struct Update {
        std::uint64_t nanos;
        int mouseX;
        int mouseY;
    };
    // Writes the frame on screen; given the updates that made it, oldest
    // first, and whether a program changed during them.
    using Snapshot = std::function<void(const std::vector<Update>& updates, bool programsChanged)>;
    void setSnapshot(Snapshot take) { snapshot = std::move(take); }
    // The piece's name, which starts the title.
    void setName(std::string pieceName) { name = std::move(pieceName); }

    // With the effects allocated: loads the files and starts watching.
    void start();
    // Before each frame: reloads what was saved since the last one, and
    // puts back the last good program of an effect whose new program made
    // the frame before last longer than the frame limit. Then the clock
    // stands still until afterUpdate(): every pass of the update sees one
    // time, which is recorded, so that a capture can run the same updates.
    void beforeFrame();
    void afterUpdate();
    // The limit, and the render size it is said for.
    void setFrameLimit(std::chrono::nanoseconds limit, int width, int height);
    void keyPressed(int key);

    bool paused() const { return isPaused; }
    const ShaderFolder& programs() const { return folder; }
    // "fogline - 12.3 s" (the piece's name first), then "paused", that the
    // folder is not watched, and the first failing file's error: one line,
    // cut to maxTitleBytes.
    std::string title() const;

    static constexpr std::size_t maxTitleBytes = 200;
    // Control characters as spaces, cut with "..." past maxTitleBytes.
    static std::string oneTitleLine(const std::string& text);
    // How often a folder that cannot be watched is looked for again.
    static constexpr std::chrono::milliseconds watchRetry{500};

private:
    void seekTo(std::uint64_t nanos);
    void checkFrameTime();
    void beforeFrameLoads();
    void showTitle();
    void adopt(std::size_t index);

    ShaderFolder folder;
    ofSoundPlayer* music;
    std::string name = "fogline";
    ofFileWatcher watcher;
    bool isPaused = false;
    std::string shownTitle;
    std::chrono::steady_clock::time_point nextWatchTry{};
    // When the files of a folder watched again are loaded.
    std::optional<std::chrono::steady_clock::time_point> loadAllAt;
    std::chrono::nanoseconds frameLimit{3'000'000'000};
    std::string frameSize = "1920 x 1080";
    std::optional<std::chrono::steady_clock::time_point> lastFrameStart;
    // Programs adopted lately, and how many frames more they are watched.
    struct Adopted {
        std::size_t index;
        int framesLeft;
    };
    std::vector<Adopted> adopted;
    std::shared_ptr<UpdateClock> clock;
    // The last updates, oldest first: those the frame on screen depends on.
    std::deque<Update> updates;
    std::size_t updatesSinceChange = 0;
    Snapshot snapshot;
};
