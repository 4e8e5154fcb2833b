#include "InterruptWatch.h"

#include <csignal>
#include <cstring>

namespace {

constexpr int watched[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int watchedCount = sizeof watched / sizeof watched[0];

volatile std::sig_atomic_t firstSignal = 0;
struct sigaction previous[watchedCount];
struct sigaction previousPipe;

void onSignal(int signal) {
    if (firstSignal == 0) firstSignal = signal;
}

} // namespace

InterruptWatch::InterruptWatch() {
    firstSignal = 0;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : watched) sigaddset(&action.sa_mask, sig);
    // Libraries under us do not all retry a call a signal interrupts.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < watchedCount; ++i) sigaction(watched[i], &action, &previous[i]);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previousPipe);
}

InterruptWatch::~InterruptWatch() {
    for (int i = 0; i < watchedCount; ++i) sigaction(watched[i], &previous[i], nullptr);
    sigaction(SIGPIPE, &previousPipe, nullptr);
}

bool InterruptWatch::requested() {
    return firstSignal != 0;
}

int InterruptWatch::signalNumber() {
    return firstSignal;
}

std::string InterruptWatch::signalName(int signal) {
    const char* abbreviation = sigabbrev_np(signal);
    return abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
}
