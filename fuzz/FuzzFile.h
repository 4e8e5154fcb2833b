#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// An in-memory regular file reachable by a path, rewritten for each input:
// the loaders under test take file names.
class FuzzFile {
public:
    FuzzFile();
    ~FuzzFile();
    FuzzFile(const FuzzFile&) = delete;
    FuzzFile& operator=(const FuzzFile&) = delete;
    // Replaces the contents; returns the path that reads them.
    const std::string& write(const std::uint8_t* data, std::size_t size);

private:
    int fd = -1;
    std::string path;
};
