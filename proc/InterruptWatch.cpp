#include "InterruptWatch.h"

#include <atomic>
#include <cassert>
#include <csignal>
#include <cstring>

namespace {

constexpr int watched[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int watchedCount = sizeof watched / sizeof watched[0];

// Set by the handler, read by any thread (the frame writer's among them).
std::atomic<int> firstSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only touch lock-free atomics");
std::atomic<bool> watching{false};
struct sigaction previous[watchedCount];
bool installed[watchedCount];
struct sigaction previousPipe;

void onSignal(int signal) {
    int none = 0;
    firstSignal.compare_exchange_strong(none, signal);
}

// The dispositions the program was started with, read before main().
struct StartDispositions {
    sigset_t ignored;
    StartDispositions() {
        sigemptyset(&ignored);
        for (int sig = 1; sig < NSIG; ++sig) {
            struct sigaction current {};
            if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) sigaddset(&ignored, sig);
        }
    }
};
const StartDispositions atStart;

} // namespace

InterruptWatch::InterruptWatch() {
    [[maybe_unused]] const bool wasWatching = watching.exchange(true);
    assert(!wasWatching && "one InterruptWatch at a time");
    firstSignal = 0;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : watched) sigaddset(&action.sa_mask, sig);
    // Libraries under us do not all retry a call a signal interrupts; our
    // own waits poll requested() instead.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < watchedCount; ++i) {
        sigaction(watched[i], nullptr, &previous[i]);
        // Ignored by whoever started us: they meant it to be.
        installed[i] = previous[i].sa_handler != SIG_IGN;
        if (installed[i]) sigaction(watched[i], &action, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previousPipe);
}

InterruptWatch::~InterruptWatch() {
    for (int i = 0; i < watchedCount; ++i) {
        if (installed[i]) sigaction(watched[i], &previous[i], nullptr);
    }
    sigaction(SIGPIPE, &previousPipe, nullptr);
    watching = false;
}

bool InterruptWatch::requested() { return firstSignal.load(std::memory_order_relaxed) != 0; }

int InterruptWatch::signalNumber() { return firstSignal.load(std::memory_order_relaxed); }

std::string InterruptWatch::signalName(int signal) {
    const char* abbreviation = sigabbrev_np(signal);
    return abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
}

bool InterruptWatch::ignoredAtStart(int signal) { return sigismember(&atStart.ignored, signal) == 1; }
