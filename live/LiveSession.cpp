#include "LiveSession.h"

#include "ofxTimeline.h"
#include "ofAppRunner.h"
#include "ofClock.h"
#include "ofLog.h"
#include "ofSoundPlayer.h"
#include "ofWindowState.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace {
constexpr const char* module = "live";
// The updates the frame on screen depends on.
constexpr std::size_t keptUpdates = ofxTimeline::keptUpdates;

std::string secondsText(std::chrono::nanoseconds duration) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(duration).count());
    return text;
}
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

LiveSession::LiveSession(ShaderFolder programs, ofSoundPlayer* player)
    : folder(std::move(programs)), music(player), fromFile(folder.size(), false) {}

LiveSession::~LiveSession() = default;

void LiveSession::start() {
    // Stays installed: the frame loop paces itself on the clock it found.
    clock = std::make_shared<UpdateClock>();
    ofSetClock(clock);
    // Watching first: a save made while the files are read is not missed.
    std::string error;
    if (!watchFolder(&error)) {
        ofLogError(module, error + "; saved files will not be reloaded until it can be watched");
    }
    for (std::size_t i = 0; i < folder.size(); ++i) {
        consider(i, ShaderFolder::Report::IfFailing);
    }
    starting = true;
    ofSetElapsedTimeHeld(true);
    ofLogNotice(module, "editing the programs in " + folder.folderPath() +
                            "; Space pauses, Left and Right step 5 s, Home goes to 0, F toggles full screen, "
                            "S writes the frame on screen as a PNG");
    tryNext();
    showTitle();
}

void LiveSession::setFrameLimit(std::chrono::nanoseconds limit, int width, int height) {
    frameLimit = limit;
    frameSize = std::to_string(width) + " x " + std::to_string(height);
}

void LiveSession::beforeFrame() {
    judgeLastFrame();
    followFolder();
    readChanges();
    tryNext();
    if (starting) {
        finishStart();
    } else {
        takeUpNext();
    }
    noteTypes();
    showTitle();
    lastFrameStart = std::chrono::steady_clock::now();
    trialInFrame = trying.has_value();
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

// The time since the last frame started is what the programs in it cost:
// loads and adoptions come before that start, and a program's first frame is
// its compile. A frame in which a snapshot was written, or a trial's child
// took processors beside it, is not judged.
void LiveSession::judgeLastFrame() {
    const bool snapshotInIt = std::exchange(snapshotTaken, false);
    if (!lastFrameStart || !watched || snapshotInIt) {
        return;
    }
    if (trialInFrame && !watched->firstFrame) {
        return;
    }
    const auto took = std::chrono::steady_clock::now() - *lastFrameStart;
    const std::size_t i = watched->index;
    if (watched->firstFrame) {
        watched->firstFrame = false;
        if (took > compileNoted) {
            ofLogNotice("shaders", folder.fileName(i) + ": its first frame, in which the driver compiled it, took " +
                                       secondsText(took));
        }
        return;
    }
    if (took > frameLimit) {
        char why[160];
        std::snprintf(why, sizeof why, "one %s frame took %.1f s, longer than %g s", frameSize.c_str(),
                      std::chrono::duration<double>(took).count(), std::chrono::duration<double>(frameLimit).count());
        if (folder.restorePrevious(i, why)) {
            folder.clearBuffers(i);
            fromFile[i] = false;
            updatesSinceChange = 0;
        }
        watched.reset();
        return;
    }
    if (--watched->framesLeft <= 0) {
        watched.reset();
    }
}

bool LiveSession::watchFolder(std::string* error) {
    if (!watcher.watch(folder.folderPath(), error)) {
        watchedFolder.reset();
        return false;
    }
    struct stat status {};
    if (::stat(folder.folderPath().c_str(), &status) == 0) {
        watchedFolder.emplace(static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino));
    }
    return true;
}

// The folder's path may be a link that is moved on (`ln -sfn other DIR`):
// what is watched is what the path leads to, so it is looked at again now
// and then.
void LiveSession::followFolder() {
    const auto now = std::chrono::steady_clock::now();
    if (now < nextPathCheck || !watcher.isWatching()) {
        return;
    }
    nextPathCheck = now + pathCheck;
    struct stat status {};
    const bool there = ::stat(folder.folderPath().c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    if (there && watchedFolder &&
        *watchedFolder == std::pair<std::uint64_t, std::uint64_t>(status.st_dev, status.st_ino)) {
        return;
    }
    if (there && watchFolder(nullptr)) {
        ofLogNotice(module, folder.folderPath() + " leads to another folder now; watching that one");
        loadAllAt = now + std::chrono::nanoseconds(ofFileWatcher::settleNanos);
        return;
    }
    ofLogError(module, folder.folderPath() + " leads nowhere now; changes are not seen until it leads to a folder");
    watcher.watch(folder.folderPath(), nullptr);  // stops watching what it led to
    watchedFolder.reset();
    nextWatchTry = now + watchRetry;
}

void LiveSession::readChanges() {
    std::vector<bool> saved(folder.size(), false);
    std::vector<std::string> others;
    bool all = false;
    const auto now = std::chrono::steady_clock::now();
    if (!watcher.isWatching()) {
        // The folder went (a checkout, a stash, a rename): it is looked for
        // again now and then, and what it holds then is loaded.
        if (now < nextWatchTry) {
            return;
        }
        nextWatchTry = now + watchRetry;
        if (!watchFolder(nullptr)) {
            return;
        }
        ofLogNotice(module, "watching " + folder.folderPath() + " again");
        // A folder that is being made anew fills over a moment: what is in
        // it is loaded once that has settled, not file by file as it comes.
        loadAllAt = now + std::chrono::nanoseconds(ofFileWatcher::settleNanos);
    }
    if (loadAllAt && now >= *loadAllAt) {
        loadAllAt.reset();
        all = true;
    }
    all = watcher.takeOverflow() || all;
    for (const auto& changed : watcher.takeChanges()) {
        const std::size_t i = folder.indexOf(changed);
        if (i == ShaderFolder::npos) {
            others.push_back(changed);  // an included file, perhaps
        } else {
            saved[i] = true;
        }
    }
    if (!watcher.isWatching() || loadAllAt) {
        // The folder went while its events were read: what came before that
        // (its files' removals) is part of its going, and what it holds is
        // loaded once it is back, not reported file by file as missing now.
        return;
    }
    for (std::size_t i = 0; i < folder.size(); ++i) {
        if (saved[i]) {
            consider(i, ShaderFolder::Report::Always);
        } else if (all) {
            consider(i, ShaderFolder::Report::IfFailing);
        } else if (std::any_of(others.begin(), others.end(),
                               [&](const std::string& other) { return folder.concerns(i, other); })) {
            // Only what the program read or looked for: the files editors
            // write beside the one they save are nothing to it.
            consider(i, ShaderFolder::Report::ForAnother);
        }
    }
}

void LiveSession::consider(std::size_t i, ShaderFolder::Report report) {
    ShaderFolder::Texts texts;
    const ShaderFolder::Outcome outcome = folder.read(i, report, &texts);
    const bool toTake = outcome == ShaderFolder::Outcome::ToTry || outcome == ShaderFolder::Outcome::Tried;
    auto same = [&](const Attempt& a) { return a.index == i && a.texts.sameAs(texts); };
    if (toTake && ((trying && same(*trying)) || std::any_of(waiting.begin(), waiting.end(), same) ||
                   std::any_of(passed.begin(), passed.end(), same))) {
        return;  // on its way already: another event of the same save
    }
    // Whatever was on its way for this program is not what its files hold.
    forget(i);
    if (outcome == ShaderFolder::Outcome::ToTry) {
        waiting.push_back({i, std::move(texts), report, nullptr});
    } else if (outcome == ShaderFolder::Outcome::Tried) {
        passed.push_back({i, std::move(texts), report, nullptr});
    }
}

void LiveSession::forget(std::size_t i) {
    auto ofIt = [i](const Attempt& a) { return a.index == i; };
    std::erase_if(waiting, ofIt);
    std::erase_if(passed, ofIt);
    if (trying && trying->index == i) {
        trying.reset();  // ends its child
    }
}

// One trial at a time: each child may take hundreds of megabytes, and the
// session's frames want the processors too.
void LiveSession::tryNext() {
    if (trying) {
        std::string stage, why;
        const std::optional<bool> works = trying->check->poll(&stage, &why);
        if (!works) {
            return;
        }
        Attempt done = std::move(*trying);
        trying.reset();
        if (*works) {
            passed.push_back(std::move(done));
        } else {
            folder.refuse(done.index, done.texts, stage, why, done.report);
        }
    }
    while (!trying && !waiting.empty()) {
        Attempt next = std::move(waiting.front());
        waiting.erase(waiting.begin());
        const ShaderFolder::Check& check = folder.check();
        const std::string& file = folder.fileName(next.index);
        if (check.apart) {
            next.check = check.apart(file, next.texts.fragment, next.texts.vertex);
            trying = std::move(next);
        } else if (std::string stage, why; check.now(file, next.texts.fragment, next.texts.vertex, &stage, &why)) {
            passed.push_back(std::move(next));
        } else {
            folder.refuse(next.index, next.texts, stage, why, next.report);
        }
    }
}

// One program at a time, each watched over its first frames before the
// next: a frame too slow then has one program to blame.
void LiveSession::takeUpNext() {
    // A newer text of the program watched replaces it: nothing else is
    // waiting on its verdict.
    if (passed.empty() || (watched && watched->index != passed.front().index)) {
        return;
    }
    Attempt next = std::move(passed.front());
    passed.pop_front();
    if (folder.adopt(next.index, next.texts) != ShaderFolder::Outcome::Loaded) {
        return;
    }
    folder.clearBuffers(next.index);
    fromFile[next.index] = true;
    watched = Watch{next.index, judgedFrames, true};
    updatesSinceChange = 0;
}

// The programs of the folder as it was at start go in together once all are
// tried, with the time at 0, as the piece begins; the frames meanwhile show
// the effects' own programs and answer the keys.
void LiveSession::finishStart() {
    if (trying || !waiting.empty()) {
        // Again: an app may have reset the time after start(), which lets a
        // hold go.
        ofSetElapsedTimeHeld(true);
        return;
    }
    while (!passed.empty()) {
        Attempt next = std::move(passed.front());
        passed.pop_front();
        if (folder.adopt(next.index, next.texts) == ShaderFolder::Outcome::Loaded) {
            folder.clearBuffers(next.index);
            fromFile[next.index] = true;
        }
    }
    starting = false;
    updatesSinceChange = 0;
    // Time counts from the music's start, so that a seek can put both at
    // the same place.
    ofSetElapsedTimeNanos(0);
    ofSetElapsedTimeHeld(isPaused);
    if (music) {
        music->play();
        music->setPaused(isPaused);
    }
}

void LiveSession::noteTypes() {
    for (std::size_t i = 0; i < folder.size(); ++i) {
        for (const std::string& line : folder.takeTypeMismatches(i)) {
            if (fromFile[i]) {
                ofLogWarning("shaders", line + ": the program never receives it");
            }
        }
    }
}

std::string LiveSession::snapshotNote() const {
    using Failure = ShaderFolder::Failure;
    const Attempt* pending = trying             ? &*trying
                             : !waiting.empty() ? &waiting.front()
                             : !passed.empty()  ? &passed.front()
                                                : nullptr;
    auto onItsWay = [&](std::size_t i) {
        auto ofIt = [i](const Attempt& a) { return a.index == i; };
        return (trying && trying->index == i) || std::any_of(waiting.begin(), waiting.end(), ofIt) ||
               std::any_of(passed.begin(), passed.end(), ofIt);
    };
    // The failure on record of a program whose file changed since is not
    // what the command meets.
    auto first = [&](std::initializer_list<Failure> kinds) -> std::size_t {
        for (std::size_t i = 0; i < folder.size(); ++i) {
            if (!onItsWay(i) && std::find(kinds.begin(), kinds.end(), folder.failureKind(i)) != kinds.end()) return i;
        }
        return ShaderFolder::npos;
    };
    if (const std::size_t i = first({Failure::Unreadable, Failure::DoesNotBuild}); i != ShaderFolder::npos) {
        return "it refuses to run until every program builds: " + oneTitleLine(folder.failure(i));
    }
    if (const std::size_t i = first({Failure::Refused}); i != ShaderFolder::npos) {
        return "the command builds " + folder.fileName(i) +
               " as the file has it, which the session refused, and the picture shows the program before it: " +
               oneTitleLine(folder.failure(i));
    }
    if (const std::size_t i = first({Failure::TooSlow}); i != ShaderFolder::npos) {
        return "the command renders " + folder.fileName(i) +
               " as the file has it, which was too slow here, and the picture shows the program before it: " +
               oneTitleLine(folder.failure(i));
    }
    if (pending) {
        return folder.fileName(pending->index) +
               " changed and is not on screen yet: the command takes it as the file has it now";
    }
    if (updatesSinceChange < updates.size()) {
        return "a program changed during the frames that made it: the command renders them with the files as they "
               "are now";
    }
    for (std::size_t i = 0; i < folder.size(); ++i) {
        if (const std::string why = folder.keepsPixels(i); !why.empty()) {
            return folder.fileName(i) + " can keep pixels from updates long past (" + why +
                   "): the command replays only the last " + std::to_string(keptUpdates) +
                   ", so where the picture holds older ones it may render them otherwise";
        }
    }
    return "";
}

void LiveSession::keyPressed(int key) {
    switch (key) {
    case ' ': {
        isPaused = !isPaused;
        // The start's hold stays until the programs are in, and the music
        // has not begun.
        ofSetElapsedTimeHeld(isPaused || starting);
        if (music && !starting) {
            music->setPaused(isPaused);
        }
        break;
    }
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
        // A key held down repeats: one snapshot a press.
        if (snapshotKeyHeld) {
            return;
        }
        snapshotKeyHeld = true;
        snapshotTaken = true;
        if (snapshot) {
            snapshot({updates.begin(), updates.end()}, snapshotNote());
        } else {
            ofLogWarning(module, "no snapshots here: the frame on screen cannot be written");
        }
        return;
    default:
        return;
    }
    showTitle();
}

void LiveSession::keyReleased(int key) {
    if (key == 'S' || key == 's') {
        snapshotKeyHeld = false;
    }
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
    if (starting) {
        text += " - starting: trying the programs";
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
