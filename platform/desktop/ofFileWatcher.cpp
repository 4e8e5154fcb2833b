#include "ofFileWatcher.h"

#include "ofClock.h"
#include "ofLog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/inotify.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr const char* module = "ofFileWatcher";

// Written and closed, renamed in or out, deleted, its permissions changed;
// folders made inside; and the folder itself going.
constexpr std::uint32_t watchedEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ATTRIB |
                                        IN_CREATE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Subfolders followed: enough for any include tree, bounded for a folder
// that happens to hold a large tree.
constexpr int maxDepth = 8;
constexpr std::size_t maxFolders = 256;

void addOnce(std::vector<std::string>& names, const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) {
        names.push_back(name);
    }
}

} // namespace

ofFileWatcher::~ofFileWatcher() {
    stop();
}

void ofFileWatcher::stop() {
    if (descriptor >= 0) {
        ::close(descriptor);
    }
    descriptor = -1;
    rootWatch = -1;
    subfolders.clear();
    removals.clear();
}

bool ofFileWatcher::watch(const std::string& path, std::string* error) {
    stop();
    descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (descriptor < 0) {
        if (error) *error = std::string("cannot watch for changes: ") + std::strerror(errno);
        return false;
    }
    rootWatch = ::inotify_add_watch(descriptor, path.c_str(), watchedEvents);
    if (rootWatch < 0) {
        if (error) *error = "cannot watch " + path + " for changes: " + std::strerror(errno);
        stop();
        return false;
    }
    folder = path;
    subfolders[rootWatch] = "";
    watchBelow("", 1);
    return true;
}

// Subfolders as they are now; a folder made later is added when its
// creation is seen. Symbolic links are not followed: what they lead to may
// be anywhere.
void ofFileWatcher::watchBelow(const std::string& prefix, int depth) {
    if (depth > maxDepth) return;
    namespace fs = std::filesystem;
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(folder) / prefix, ec), end; !ec && it != end; it.increment(ec)) {
        if (subfolders.size() >= maxFolders) return;
        std::error_code typeError;
        if (!it->is_directory(typeError) || it->is_symlink(typeError)) continue;
        const std::string name = prefix + it->path().filename().string() + "/";
        const int wd = ::inotify_add_watch(descriptor, it->path().c_str(), watchedEvents | IN_DONT_FOLLOW);
        if (wd < 0) continue;
        subfolders[wd] = name;
        watchBelow(name, depth + 1);
    }
}

void ofFileWatcher::readEvents(std::vector<std::string>& changes) {
    alignas(inotify_event) char buffer[16 * 1024];
    while (descriptor >= 0) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got <= 0) {
            // EAGAIN: nothing more for now. Anything else cannot be mended
            // by reading again this frame.
            return;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            const auto where = subfolders.find(event->wd);
            if (event->mask & IN_Q_OVERFLOW) {
                overflowed = true;
                continue;
            }
            if (where == subfolders.end()) {
                continue;  // a subfolder's watch that has ended
            }
            const std::string name = where->second + (event->len > 0 ? std::string(event->name) : std::string());
            if (event->wd == rootWatch && (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))) {
                ofLogError(module, folder + " was removed or moved; changes to it are no longer seen");
                stop();
                return;
            } else if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                // A subfolder went: its files' removals come as their own events.
                if (event->mask & IN_IGNORED) subfolders.erase(where);
            } else if (event->len == 0) {
                // The folder's own attributes.
            } else if (event->mask & IN_ISDIR) {
                const std::string prefix = name + "/";
                if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
                    const int wd = ::inotify_add_watch(descriptor, (folder + "/" + name).c_str(),
                                                       watchedEvents | IN_DONT_FOLLOW);
                    if (wd >= 0 && subfolders.size() < maxFolders) {
                        subfolders[wd] = prefix;
                        watchBelow(prefix, static_cast<int>(std::count(prefix.begin(), prefix.end(), '/')) + 1);
                    }
                } else if (event->mask & IN_MOVED_FROM) {
                    // Moved away, its watches would report under the old name.
                    std::erase_if(subfolders, [&](const auto& entry) {
                        const bool below = entry.second.rfind(prefix, 0) == 0;
                        if (below) ::inotify_rm_watch(descriptor, entry.first);
                        return below;
                    });
                }
                // What it holds may be included.
                overflowed = true;
            } else if (event->mask & IN_CREATE) {
                // Its content comes with the close after writing.
            } else if (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_ATTRIB)) {
                addOnce(changes, name);
                std::erase_if(removals, [&](const Removal& r) { return r.name == name; });
            } else if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
                // Reported when it has not come back within the settle time.
                std::erase(changes, name);
                if (std::none_of(removals.begin(), removals.end(), [&](const Removal& r) { return r.name == name; })) {
                    removals.push_back({name, ofGetClock().nowNanos()});
                }
            }
        }
    }
}

std::vector<std::string> ofFileWatcher::takeChanges() {
    std::vector<std::string> changes;
    readEvents(changes);
    const std::uint64_t now = ofGetClock().nowNanos();
    std::erase_if(removals, [&](const Removal& r) {
        if (now - r.at < settleNanos) {
            return false;
        }
        addOnce(changes, r.name);
        return true;
    });
    return changes;
}

bool ofFileWatcher::takeOverflow() {
    return std::exchange(overflowed, false);
}
