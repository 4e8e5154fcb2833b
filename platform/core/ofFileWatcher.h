#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Watches one folder and its subfolders through the kernel's change
// notification (inotify) and tells, when asked, which of its files were
// saved since the last question. Saves are seen however an editor makes
// them: written in place (the close after writing), written elsewhere and
// renamed over, or deleted and made anew; so is a change of a file's
// permissions. A removal is held back for settleNanos on the platform clock,
// so that a file deleted and re-created by one save is reported once.
class ofFileWatcher {
public:
    static constexpr std::uint64_t settleNanos = 300'000'000;

    ofFileWatcher() = default;
    ~ofFileWatcher();
    ofFileWatcher(const ofFileWatcher&) = delete;
    ofFileWatcher& operator=(const ofFileWatcher&) = delete;

    // False with *error when the folder cannot be watched.
    bool watch(const std::string& folder, std::string* error);
    // False before watch() and after the folder itself was removed or moved
    // (which is logged once).
    bool isWatching() const { return descriptor >= 0; }

    // Names (relative to the folder, "lib/common.glsl" in a subfolder) of
    // the files written, renamed into place, whose permissions changed,
    // or removed and not back within the settle time, since the last call:
    // each once, in the order first seen. Never blocks.
    std::vector<std::string> takeChanges();
    // True once after the kernel dropped events (its queue overflowed) or a
    // subfolder came: anything in the folder may have changed.
    bool takeOverflow();

private:
    void readEvents(std::vector<std::string>& changes);
    void watchBelow(const std::string& prefix, int depth);
    void stop();

    struct Removal {
        std::string name;
        std::uint64_t at = 0;
    };
    int descriptor = -1;
    int rootWatch = -1;
    std::string folder;
    // Watch descriptor -> its folder's path relative to the watched one,
    // with a slash ("" for the folder itself).
    std::map<int, std::string> subfolders;
    std::vector<Removal> removals;
    bool overflowed = false;
};
