#pragma once

// Turns Ctrl-C (SIGINT) and SIGTERM into a request to stop after the current
// frame, for as long as it lives. A second signal acts as usual and ends the
// process at once. Also keeps a closed pipe from killing the process
// (SIGPIPE), so a dead encoder shows up as a write error.
class InterruptWatch {
public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    static bool requested();
};
