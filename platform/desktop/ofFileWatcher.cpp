#include "ofFileWatcher.h"

#include "ofClock.h"
#include "ofLog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr const char* module = "ofFileWatcher";

// Written and closed, renamed in or out, deleted; and the folder itself going.
constexpr std::uint32_t watchedEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF |
                                        IN_MOVE_SELF | IN_ONLYDIR;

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
    removals.clear();
}

bool ofFileWatcher::watch(const std::string& path, std::string* error) {
    stop();
    descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (descriptor < 0) {
        if (error) *error = std::string("cannot watch for changes: ") + std::strerror(errno);
        return false;
    }
    if (::inotify_add_watch(descriptor, path.c_str(), watchedEvents) < 0) {
        if (error) *error = "cannot watch " + path + " for changes: " + std::strerror(errno);
        stop();
        return false;
    }
    folder = path;
    return true;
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
            const std::string name = event->len > 0 ? std::string(event->name) : std::string();
            if (event->mask & IN_Q_OVERFLOW) {
                overflowed = true;
            } else if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                ofLogError(module, folder + " was removed or moved; changes to it are no longer seen");
                stop();
                return;
            } else if (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) {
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
