#pragma once
#include "FileDescriptor.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

class OutputSet;

// Progress for programs rather than eyes (--progress): blocks of key=value
// lines, as ffmpeg's -progress writes them, each block ended by
// "progress=continue" and the last by "progress=end" after the outcome.
//
//   total=120            once, first, with renderer= once the GL context is up
//   frame=37             frames written so far
//   elapsed=12.345       seconds since the capture started
//   outcome=done         in the last block: done, failed or interrupted
//
// Keys may be added; readers skip the ones they do not know. The report never
// holds the capture up: a block the reader has no room for is left out (the
// next says as much and more), but total= and renderer= are kept for the
// next block that goes, and the last block is given a moment to go.
class ProgressReport {
public:
    using Warn = std::function<void(const std::string&)>;

    ProgressReport() = default;
    ProgressReport(const ProgressReport&) = delete;
    ProgressReport& operator=(const ProgressReport&) = delete;

    // Whether target can be written, before anything is opened or made: a
    // descriptor number already open for writing ("3"), or a file whose
    // folder exists and that is not a folder (a regular file is truncated
    // when opened; a FIFO or a terminal is written as it is). The target
    // joins outputs, to be checked against the run's other outputs.
    static bool check(const std::string& target, OutputSet& outputs, std::string* error);
    // Whether target names a descriptor ("3") rather than a file ("./3").
    static bool isDescriptor(const std::string& target);
    // Opens the target checked (empty: no report). A FIFO waits for its
    // reader until stop() turns true (false then, with *error empty).
    bool open(const std::string& target, std::string* error, const FileDescriptor::Stop& stop = {});
    // Where a failing write is said (once), in the program's own words;
    // unset, it is not said.
    void setWarn(Warn warn) { warn_ = std::move(warn); }

    void start(std::int64_t total);
    void renderer(const std::string& name);
    void frame(std::int64_t done);
    void end(std::int64_t done, const std::string& outcome);

    // Blocks left out so far because the reader had no room for them.
    std::int64_t missed() const { return missed_; }

    // The value of key in a block of such lines; empty when absent.
    static std::string value(const std::string& block, const std::string& key);

private:
    // Sends held + keep + rest as one block; keep is held for the next when
    // this one cannot go now.
    void send(const std::string& keep, const std::string& rest);
    bool failed(int errorNumber);
    std::string elapsed() const;

    FileDescriptor out;   // the file opened, or a copy of the descriptor given
    bool broken = false;  // the reader went away, or the file failed: the capture goes on
    std::string held;
    std::int64_t missed_ = 0;
    Warn warn_;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};
