#include "LiveSession.h"

#include "ofxTimeline.h"
#include "ofAppRunner.h"
#include "ofClock.h"
#include "ofLog.h"
#include "ofSoundPlayer.h"
#include "ofWindowState.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
constexpr const char* module = "live";
// The updates the frame on screen depends on.
constexpr std::size_t keptUpdates = ofxTimeline::keptUpdates;
} // namespace

// The steady clock, standing still while an update runs: the passes of one
// update all see the time it started with, as in a capture.
class UpdateClock final : public ofClock {
public:
    std::uint64_t nowNanos() override { return held ? heldAt : steady.nowNanos(); }
    void sleepUntil(std::uint64_t targetNanos) override { steady.sleepUntil(targetNanos); }
    void hold() {
        heldAt = steady.nowNanos();
        held = true;
    }
    void release() { held = false; }

private:
    ofSteadyClock steady;
    bool held = false;
    std::uint64_t heldAt = 0;
};

LiveSession::LiveSession(ShaderFolder programs, ofSoundPlayer* player) : folder(std::move(programs)), music(player) {}

LiveSession::~LiveSession() = default;

void LiveSession::start() {
    // Stays installed: the frame loop paces itself on the clock it found.
    clock = std::make_shared<UpdateClock>();
    ofSetClock(clock);
    // Watching first: a save made while the files load is not missed.
    std::string error;
    if (!watcher.watch(folder.folderPath(), &error)) {
        ofLogError(module, error + "; saved files will not be reloaded until it can be watched");
    }
    folder.loadAll();
    ofLogNotice(module, "editing the programs in " + folder.folderPath() +
                            "; Space pauses, Left and Right step 5 s, Home goes to 0, F toggles full screen, "
                            "S writes the frame on screen as a PNG");
    showTitle();
}

void LiveSession::setFrameLimit(std::chrono::nanoseconds limit, int width, int height) {
    frameLimit = limit;
    frameSize = std::to_string(width) + " x " + std::to_string(height);
}

void LiveSession::beforeFrame() {
    checkFrameTime();
    beforeFrameLoads();
    lastFrameStart = std::chrono::steady_clock::now();
    if (clock) {
        clock->hold();
    }
    updates.push_back({ofGetElapsedTimeNanos(), ofGetMouseX(), ofGetMouseY()});
    if (updates.size() > keptUpdates) {
        updates.pop_front();
    }
    ++updatesSinceChange;
}

void LiveSession::afterUpdate() {
    if (clock) {
        clock->release();
    }
}

void LiveSession::adopt(std::size_t index) {
    // The first frames with it tell; one is drawn ahead of the screen.
    adopted.push_back({index, 3});
    updatesSinceChange = 0;
}

// The time since the last frame started is what the programs in it cost,
// loads and their trials aside.
void LiveSession::checkFrameTime() {
    if (!lastFrameStart || adopted.empty()) {
        return;
    }
    const auto took = std::chrono::steady_clock::now() - *lastFrameStart;
    if (took > frameLimit) {
        char why[160];
        std::snprintf(why, sizeof why, "one %s frame took %.1f s, longer than %g s", frameSize.c_str(),
                      std::chrono::duration<double>(took).count(), std::chrono::duration<double>(frameLimit).count());
        for (const Adopted& a : adopted) {
            folder.restorePrevious(a.index, why);
        }
        adopted.clear();
        updatesSinceChange = 0;
        return;
    }
    std::erase_if(adopted, [](Adopted& a) { return --a.framesLeft <= 0; });
}

void LiveSession::beforeFrameLoads() {
    std::vector<bool> saved(folder.size(), false);
    bool other = false;
    if (!watcher.isWatching()) {
        // The folder went (a checkout, a stash, a rename): it is looked for
        // again now and then, and what it holds then is loaded.
        const auto now = std::chrono::steady_clock::now();
        if (now < nextWatchTry) {
            showTitle();
            return;
        }
        nextWatchTry = now + watchRetry;
        if (!watcher.watch(folder.folderPath(), nullptr)) {
            showTitle();
            return;
        }
        ofLogNotice(module, "watching " + folder.folderPath() + " again");
        // A folder that is being made anew fills over a moment: what is in
        // it is loaded once that has settled, not file by file as it comes.
        loadAllAt = now + std::chrono::nanoseconds(ofFileWatcher::settleNanos);
    }
    if (loadAllAt && std::chrono::steady_clock::now() >= *loadAllAt) {
        loadAllAt.reset();
        other = true;
    }
    other = watcher.takeOverflow() || other;
    for (const auto& name : watcher.takeChanges()) {
        const std::size_t i = folder.indexOf(name);
        if (i == ShaderFolder::npos) {
            other = true;  // an included file, perhaps
        } else {
            saved[i] = true;
        }
    }
    if (!watcher.isWatching()) {
        // The folder went while its events were read: what came before that
        // (its files' removals) is part of its going, and what it holds is
        // loaded once it is back, not reported file by file as missing now.
        showTitle();
        return;
    }
    if (loadAllAt) {
        showTitle();
        return;
    }
    for (std::size_t i = 0; i < folder.size(); ++i) {
        ShaderFolder::Outcome outcome = ShaderFolder::Outcome::Unchanged;
        if (saved[i]) {
            outcome = folder.load(i, ShaderFolder::Report::Always);
        } else if (other) {
            outcome = folder.load(i, ShaderFolder::Report::IfFailing);
        }
        if (outcome == ShaderFolder::Outcome::Loaded) {
            adopt(i);
        }
    }
    showTitle();
}

void LiveSession::keyPressed(int key) {
    switch (key) {
    case ' ':
        isPaused = !isPaused;
        ofSetElapsedTimeHeld(isPaused);
        if (music) {
            music->setPaused(isPaused);
        }
        break;
    case OF_KEY_LEFT: {
        const std::uint64_t now = ofGetElapsedTimeNanos();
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
    case 'S':
    case 's':
        if (snapshot) {
            snapshot({updates.begin(), updates.end()}, updatesSinceChange < updates.size());
        } else {
            ofLogWarning(module, "no snapshots here: the frame on screen cannot be written");
        }
        return;
    default:
        return;
    }
    showTitle();
}

void LiveSession::seekTo(std::uint64_t nanos) {
    ofSetElapsedTimeNanos(nanos);
    if (music) {
        music->setPositionMS(static_cast<int>(nanos / 1'000'000));
    }
}

std::string LiveSession::title() const {
    char time[32];
    std::snprintf(time, sizeof time, "%.1f s", static_cast<double>(ofGetElapsedTimeNanos()) * 1e-9);
    std::string text = name + " - " + time;
    if (isPaused) {
        text += " - paused";
    }
    if (!watcher.isWatching()) {
        text += " - not watching " + folder.folderPath() + " (missing or moved); saves are not seen";
    }
    if (const std::string failure = folder.firstFailure(); !failure.empty()) {
        text += " - " + failure;
    }
    return oneTitleLine(text);
}

std::string LiveSession::oneTitleLine(const std::string& text) {
    // Called every frame with a failure text of any length: only what can
    // be shown is looked at.
    std::string line;
    const std::size_t looked = std::min(text.size(), maxTitleBytes + 1);
    line.reserve(looked);
    for (std::size_t i = 0; i < looked; ++i) {
        const char c = text[i];
        line += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
    }
    if (line.size() <= maxTitleBytes) {
        return line;
    }
    // Cut on a character's first byte, not inside a UTF-8 sequence.
    std::size_t cut = maxTitleBytes - 3;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return line.substr(0, cut) + "...";
}

void LiveSession::showTitle() {
    std::string text = title();
    if (text != shownTitle) {
        ofSetWindowTitle(text);
        shownTitle = std::move(text);
    }
}
