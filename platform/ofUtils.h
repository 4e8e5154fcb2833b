#pragma once
#include <string>

// Relative names resolve in "data/" beside the executable, whatever the
// working directory; absolute paths are returned unchanged.
std::string ofToDataPath(const std::string& path);
// Overrides the data folder (tests); empty restores the default.
void ofSetDataPathRoot(const std::string& root);
std::string ofGetExecutableDir();
