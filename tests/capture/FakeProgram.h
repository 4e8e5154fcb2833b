#pragma once
#include <filesystem>
#include <string>

// A shell script standing in for a program (ffmpeg that dies, stalls or
// lies): folder/name, executable, running body under /bin/sh.
std::filesystem::path writeFakeProgram(const std::filesystem::path& folder, const std::string& name,
                                       const std::string& body);
