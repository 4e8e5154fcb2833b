#pragma once
#include <string>

// Turns every signal that asks a program to end (SIGINT from Ctrl-C, SIGTERM
// from a scheduler, SIGHUP from a closed terminal, SIGQUIT) into a request to
// stop, for as long as it lives, so that the program can end its children
// and remove its temporary files. Later signals change nothing: the first
// one is already being acted on, and whatever the program waits for gives up
// promptly once requested() is true. A signal the program was started with
// ignored stays ignored, as nohup, xargs and shells expect ("nohup cmd &"
// outlives the terminal). Also keeps a closed pipe from killing the process
// (SIGPIPE), so a dead child shows up as a write error. One watch at a time;
// requested() may be asked from any thread.
class InterruptWatch {
public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    static bool requested();
    // The first signal caught, 0 before any.
    static int signalNumber();
    // The exit status by convention: 128 + the signal's number.
    static int exitStatus() { return 128 + signalNumber(); }
    // "SIGINT", "SIGTERM", ...
    static std::string signalName(int signal);
    // Whether the signal was ignored when the program started: what its
    // children inherit again.
    static bool ignoredAtStart(int signal);
};
