#pragma once
#include <chrono>
#include <cstdint>
#include <string>

// Progress for programs rather than eyes (--progress): blocks of key=value
// lines, as ffmpeg's -progress writes them, each block ended by
// "progress=continue" and the last by "progress=end" after the outcome.
//
//   total=120            once, first, with renderer= once the GL context is up
//   frame=37             frames rendered so far
//   elapsed=12.345       seconds since the capture started
//   outcome=done         in the last block: done, failed or interrupted
//
// Keys may be added; readers skip the ones they do not know.
class ProgressReport {
public:
    ProgressReport() = default;
    ~ProgressReport();
    ProgressReport(const ProgressReport&) = delete;
    ProgressReport& operator=(const ProgressReport&) = delete;

    // target: a descriptor number already open for writing ("3"), or a file
    // to create or truncate; empty: no report. False with *error.
    bool open(const std::string& target, std::string* error);
    void start(std::int64_t total);
    void renderer(const std::string& name);
    void frame(std::int64_t done);
    void end(std::int64_t done, const std::string& outcome);

    // The value of key in a block of such lines; empty when absent.
    static std::string value(const std::string& block, const std::string& key);

private:
    void write(const std::string& block);
    std::string elapsed() const;

    int fd = -1;
    bool ownFd = false;
    bool broken = false;  // the reader went away: the capture goes on
    std::chrono::steady_clock::time_point started;
};
