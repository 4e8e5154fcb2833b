// A page has no folder of the user's to watch (its files are the server's),
// so live editing is the desktop's: here watching always fails, saying why.
#include "ofFileWatcher.h"

#include <utility>

ofFileWatcher::~ofFileWatcher() = default;

void ofFileWatcher::stop() {}

bool ofFileWatcher::watch(const std::string& path, std::string* error) {
    if (error) *error = "cannot watch " + path + ": a web page has no folders to watch";
    return false;
}

void ofFileWatcher::readEvents(std::vector<std::string>&) {}

std::vector<std::string> ofFileWatcher::takeChanges() { return {}; }

bool ofFileWatcher::takeOverflow() { return std::exchange(overflowed, false); }
