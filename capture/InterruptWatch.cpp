/*
 * Turns SIGINT and SIGTERM into a flag that requested() polls, and ignores SIGPIPE, while an
 * object lives; the flag and the saved handlers are global, so a second live object would
 * overwrite them.
 */
#include "InterruptWatch.h"

#include <csignal>

namespace {

volatile std::sig_atomic_t stopRequested = 0;
struct sigaction previousInt, previousTerm, previousPipe;

void onSignal(int) {
    stopRequested = 1;
}

} // namespace

InterruptWatch::InterruptWatch() {
    stopRequested = 0;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;  // the second Ctrl-C is not caught
    sigaction(SIGINT, &action, &previousInt);
    sigaction(SIGTERM, &action, &previousTerm);
    struct sigaction ignore {};
    // A write to a closed pipe then fails with EPIPE instead of ending the process.
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previousPipe);
}

InterruptWatch::~InterruptWatch() {
    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);
    sigaction(SIGPIPE, &previousPipe, nullptr);
}

bool InterruptWatch::requested() {
    return stopRequested != 0;
}
