// Terminating signals as requests to stop, and an ignore the program was
// given kept as it is.

#include "InterruptWatch.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

TEST(InterruptWatch, TheFirstSignalIsTheRequestAndAnIgnoreIsKept) {
    const auto previous = signal(SIGHUP, SIG_IGN);
    {
        InterruptWatch watch;
        EXPECT_FALSE(InterruptWatch::requested());
        raise(SIGHUP);  // ignored before the watch: still ignored
        EXPECT_FALSE(InterruptWatch::requested());
        raise(SIGTERM);
        raise(SIGINT);
        EXPECT_TRUE(InterruptWatch::requested());
        EXPECT_EQ(InterruptWatch::signalNumber(), SIGTERM);
        EXPECT_EQ(InterruptWatch::exitStatus(), 143);
        EXPECT_EQ(InterruptWatch::signalName(SIGTERM), "SIGTERM");
    }
    struct sigaction now {};
    sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << "given back as it was";
    signal(SIGHUP, previous);
    // A new watch starts with no request.
    InterruptWatch again;
    EXPECT_FALSE(InterruptWatch::requested());
}

}  // namespace
