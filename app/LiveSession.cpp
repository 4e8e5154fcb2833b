/*
 * Runs a live-editing session around the main loop. start() sets up the watcher and loads the
 * folder, beforeFrame() turns the watcher's notices into reloads, and keyPressed() moves the clock
 * and the music together so that they stay in step. ShaderFolder decides whether a text is
 * adopted; this class only picks which programs to look at. start(), beforeFrame() and every
 * handled key finish with showTitle().
 */
#include "LiveSession.h"

#include "ofAppRunner.h"
#include "ofClock.h"
#include "ofLog.h"
#include "ofSoundPlayer.h"

#include <cstdio>
#include <vector>

namespace {
constexpr const char* module = "live";
}

// Holds the player by reference, so the player must outlive the session.
LiveSession::LiveSession(ShaderFolder programs, ofSoundPlayer& player) : folder(std::move(programs)), music(player) {}

void LiveSession::start() {
    // Watching first: a save made while the files load is not missed.
    std::string error;
    if (!watcher.watch(folder.folderPath(), &error)) {
        ofLogError(module, error + "; saved files will not be reloaded");
    }
    folder.loadAll();
    ofLogNotice(module, "editing the programs in " + folder.folderPath() +
                            "; Space pauses, Left and Right step 5 s, Home goes to 0, F toggles full screen");
    showTitle();
}

void LiveSession::beforeFrame() {
    std::vector<bool> saved(folder.size(), false);
    bool other = watcher.takeOverflow();
    for (const auto& name : watcher.takeChanges()) {
        const std::size_t i = folder.indexOf(name);
        if (i == ShaderFolder::npos) {
            other = true;  // an included file, perhaps
        } else {
            saved[i] = true;
        }
    }
    // An overflow or one unknown name makes every program worth a look, since nothing here tells
    // which of them the change touches.
    for (std::size_t i = 0; i < folder.size(); ++i) {
        if (saved[i]) {
            folder.load(i, ShaderFolder::Report::Always);
        } else if (other) {
            folder.load(i, ShaderFolder::Report::IfFailing);
        }
    }
    showTitle();
}

void LiveSession::keyPressed(int key) {
    switch (key) {
    case ' ':
        isPaused = !isPaused;
        ofSetElapsedTimeHeld(isPaused);
        music.setPaused(isPaused);
        break;
    case OF_KEY_LEFT: {
        const std::uint64_t now = ofGetElapsedTimeNanos();
        // The clock is unsigned: at 3 s, subtracting 5 s would wrap round to a huge time, so the
        // step stops at 0.
        seekTo(now > seekStepNanos ? now - seekStepNanos : 0);
        break;
    }
    case OF_KEY_RIGHT:
        seekTo(ofGetElapsedTimeNanos() + seekStepNanos);
        break;
    case OF_KEY_HOME:
        seekTo(0);
        break;
    case 'F':
    case 'f':
        ofToggleFullscreen();
        break;
    default:
        return;
    }
    showTitle();
}

void LiveSession::seekTo(std::uint64_t nanos) {
    ofSetElapsedTimeNanos(nanos);
    // The player is positioned in milliseconds: 12,345,678,901 ns becomes 12345.
    music.setPositionMS(static_cast<int>(nanos / 1'000'000));
}

std::string LiveSession::title() const {
    char time[32];
    std::snprintf(time, sizeof time, "%.1f s", static_cast<double>(ofGetElapsedTimeNanos()) * 1e-9);
    std::string text = std::string("fogline - ") + time;
    if (isPaused) {
        text += " - paused";
    }
    if (const std::string failure = folder.firstFailure(); !failure.empty()) {
        text += " - " + failure;
    }
    return text;
}

void LiveSession::showTitle() {
    std::string text = title();
    // Called before each frame, but the time has one decimal, so the window is touched about ten
    // times a second while the clock runs.
    if (text != shownTitle) {
        ofSetWindowTitle(text);
        shownTitle = std::move(text);
    }
}
