#pragma once
#include "ShaderFolder.h"
#include "ofFileWatcher.h"

#include <cstdint>
#include <string>

class ofSoundPlayer;

// Live editing: the programs' folder watched for saves, each saved file
// reloaded into its effect before the next frame, and the time controls
// (pause, seek, back to 0, full screen) with the time and the current error
// in the window's title.
class LiveSession {
public:
    static constexpr std::uint64_t seekStepNanos = 5'000'000'000;

    LiveSession(ShaderFolder folder, ofSoundPlayer& music);

    // With the effects allocated: loads the files and starts watching.
    void start();
    // Before each frame: reloads what was saved since the last one.
    void beforeFrame();
    void keyPressed(int key);

    bool paused() const { return isPaused; }
    const ShaderFolder& programs() const { return folder; }
    // "fogline - 12.3 s", then "paused" and the first failing file's error.
    std::string title() const;

private:
    void seekTo(std::uint64_t nanos);
    void showTitle();

    ShaderFolder folder;
    ofSoundPlayer& music;
    ofFileWatcher watcher;
    bool isPaused = false;
    std::string shownTitle;
};
