#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

// One line on a terminal, redrawn in place: frames done of total, frames
// per second and the time left. It always fits the terminal's width as it
// is at each redraw, so it never wraps into a second line. Draws nothing
// when disabled.
class ProgressBar {
public:
    ProgressBar(std::int64_t total, bool enabled, std::FILE* out = stderr);
    void update(std::int64_t done);
    // Clears the line so that the summary starts on a clean one.
    void clear();

    // The bar's text for a state, without the carriage return, at most
    // columns - 1 characters: a line that reaches the last column wraps on
    // some terminals.
    static std::string format(std::int64_t done, std::int64_t total, double seconds, int columns);

private:
    int terminalColumns() const;

    std::int64_t total;
    bool enabled;
    std::FILE* out;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point lastDrawn;
    bool drawn = false;
};
