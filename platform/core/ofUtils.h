#pragma once
#include <string>

// Relative names resolve in the data folder, whatever the working directory;
// absolute paths are returned unchanged.
std::string ofToDataPath(const std::string& path);
// Overrides the data folder (tests); empty restores the default.
void ofSetDataPathRoot(const std::string& root);
// This executable's full path (empty when the system cannot say), and its
// folder (the working directory then).
std::string ofGetExecutablePath();
std::string ofGetExecutableDir();
// The data folder of an executable in `executableDir`: "data/" beside it
// when that exists (a build tree, or a copy run from its own folder), else
// the installed one, share/fogline under the install prefix, found relative
// to the executable so that an installed tree works wherever it is moved.
// With neither, "data/" beside it, so that errors name the usual place.
std::string ofFindDataFolder(const std::string& executableDir);
