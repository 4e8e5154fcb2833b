// Children as the capture (and the farm) run them: argv as given, a group of
// their own, bounded waits, and nothing left behind however they end.

#include "ChildProcess.h"

#include "CaptureProcess.h"
#include "ProcessTable.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

ChildProcess::Options argvOnly(std::vector<std::string> argv) {
    ChildProcess::Options options;
    options.argv = std::move(argv);
    return options;
}

// Processes still alive (zombies count as gone) in a process group.
std::vector<pid_t> aliveInGroup(pid_t group) {
    std::vector<pid_t> alive;
    for (const auto& e : processTable()) {
        if (e.group == group && e.alive()) alive.push_back(e.pid);
    }
    return alive;
}

bool aliveProcess(pid_t pid) {
    for (const auto& e : processTable()) {
        if (e.pid == pid) return e.alive();
    }
    return false;
}

TEST(ChildProcessEndToEnd, RunsTheArgvAsGivenInAGroupOfItsOwn) {
    const int out = ChildProcess::memoryFile("out");
    ASSERT_GE(out, 0);
    ChildProcess child;
    ChildProcess::Options options;
    // No shell reads these words: spaces, quotes and $ stay as they are.
    options.argv = {"sh", "-c",
                    "printf '%s|%s|%s\\n' \"$0\" \"$1\" \"$FOGLINE_TEST_VALUE\"; cut -d' ' -f5 /proc/$$/stat", "a b",
                    "'$HOME;x'"};
    options.stdoutFd = out;
    options.environment = {"FOGLINE_TEST_VALUE=set here"};
    std::string error;
    ASSERT_TRUE(child.start(options, &error)) << error;
    const pid_t pid = child.id();
    auto status = child.wait(60s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(ChildProcess::succeeded(*status)) << ChildProcess::describe(*status);
    EXPECT_FALSE(child.running());
    const std::string text = ChildProcess::readFile(out);
    close(out);
    EXPECT_EQ(text.substr(0, text.find('\n')), "a b|'$HOME;x'|set here");
    EXPECT_EQ(std::stoi(text.substr(text.find('\n') + 1)), pid) << "the child leads a group of its own";

    ChildProcess missing;
    EXPECT_FALSE(missing.start(argvOnly({"fogline-no-such-program"}), &error));
    EXPECT_EQ(error, "the fogline-no-such-program program was not found on PATH");
}

TEST(ChildProcessEndToEnd, WaitsAreBoundedAndTerminateEndsTheWholeGroup) {
    ChildProcess child;
    std::string error;
    // Deaf to SIGTERM, with a grandchild of its own.
    ASSERT_TRUE(child.start(argvOnly({"sh", "-c", "trap '' TERM; sleep 300 & sleep 300; wait"}), &error)) << error;
    const pid_t group = child.id();
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (aliveInGroup(group).size() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(aliveInGroup(group).size(), 3u);

    EXPECT_FALSE(child.poll().has_value());
    EXPECT_FALSE(child.wait(50ms).has_value());
    int asked = 0;
    EXPECT_FALSE(child.wait(600s, [&] { return ++asked == 3; }).has_value()) << "stop() ends the wait";
    EXPECT_TRUE(child.running());

    const int status = child.terminate(200ms);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << ChildProcess::describe(status);
    EXPECT_FALSE(child.running());
    // The grandchild got its SIGKILL too; it ends as soon as it is scheduled.
    const auto killed = std::chrono::steady_clock::now() + 60s;
    while (!aliveInGroup(group).empty() && std::chrono::steady_clock::now() < killed) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(aliveInGroup(group).empty()) << "grandchildren go with it";
}

// What a trial's frame is timed by: the processor time spent, which a busy
// machine does not stretch as it stretches the wall clock.
TEST(ChildProcessEndToEnd, ProcessorTimeIsWhatTheChildSpendsNotHowLongItRuns) {
    ChildProcess busy;
    ChildProcess asleep;
    std::string error;
    ASSERT_TRUE(busy.start(argvOnly({"sh", "-c", "while :; do :; done"}), &error)) << error;
    ASSERT_TRUE(asleep.start(argvOnly({"sleep", "300"}), &error)) << error;
    EXPECT_FALSE(busy.wait(600s, [&] { return busy.processorTime().value_or(0ns) > 300ms; }).has_value());
    EXPECT_GT(busy.processorTime().value_or(0ns), 300ms);
    ASSERT_TRUE(asleep.processorTime().has_value());
    EXPECT_LT(*asleep.processorTime(), 100ms);
    busy.terminate(200ms);
    asleep.terminate(200ms);
    EXPECT_FALSE(busy.processorTime().has_value()) << "not once it has ended";
}

TEST(ChildProcessEndToEnd, TheChildDiesWithItsParentEvenOnSigkill) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t parent = fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        // A parent that starts a child and is then killed without a chance
        // to clean up.
        ChildProcess child;
        std::string error;
        pid_t pid = child.start(argvOnly({"sleep", "300"}), &error) ? child.id() : -1;
        (void)!write(report[1], &pid, sizeof pid);
        pause();
        _exit(0);
    }
    close(report[1]);
    pid_t child = -1;
    ASSERT_EQ(read(report[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    close(report[0]);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(aliveProcess(child));
    kill(parent, SIGKILL);
    waitpid(parent, nullptr, 0);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (aliveProcess(child) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(aliveProcess(child)) << "an orphan lives on";
}

}  // namespace

namespace {

// Descriptor mappings the child could not be given are refused, not dropped.
TEST(ChildProcess, MappingsItCannotHandOverAreRefused) {
    const int spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(spare, 0);
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> extra;
        std::string mentions;
    };
    std::vector<std::pair<int, int>> fourteen;
    for (int n = 3; n < 17; ++n) fourteen.push_back({spare, n});
    const Case cases[] = {
        {"more than it holds", fourteen, "cannot hand 14 descriptors to true (at most 13 beside 0, 1 and 2)"},
        {"a standard number", {{spare, 1}}, "as its 1"},
        {"one number twice", {{spare, 5}, {spare, 5}}, "as its 5"},
        {"past the scratch range", {{spare, 64}}, "as its 64"},
        {"no descriptor", {{-1, 4}}, "cannot hand descriptor -1"},
    };
    for (const Case& c : cases) {
        ChildProcess child;
        ChildProcess::Options options = argvOnly({"true"});
        options.extraFds = c.extra;
        std::string error;
        EXPECT_FALSE(child.start(options, &error)) << c.name;
        EXPECT_NE(error.find(c.mentions), std::string::npos) << c.name << ": " << error;
        EXPECT_FALSE(child.running());
    }
    // Thirteen go.
    ChildProcess child;
    ChildProcess::Options options = argvOnly({"sh", "-c", "test -e /proc/self/fd/15"});
    options.extraFds.assign(fourteen.begin(), fourteen.end() - 1);
    std::string error;
    ASSERT_TRUE(child.start(options, &error)) << error;
    const auto status = child.wait(60s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(ChildProcess::succeeded(*status)) << ChildProcess::describe(*status);
    close(spare);
}

// A child gets the dispositions this program was started with: what it
// ignores since (SIGPIPE, for one) is not handed on.
TEST(ChildProcessEndToEnd, AnIgnoreSetSinceStartIsNotHandedOn) {
    const auto previous = signal(SIGUSR1, SIG_IGN);
    const int out = ChildProcess::memoryFile("status");
    ChildProcess child;
    ChildProcess::Options options = argvOnly({"cat", "/proc/self/status"});
    options.stdoutFd = out;
    std::string error;
    ASSERT_TRUE(child.start(options, &error)) << error;
    ASSERT_TRUE(child.wait(60s).has_value());
    signal(SIGUSR1, previous);
    const std::string status = ChildProcess::readFile(out);
    close(out);
    const auto at = status.find("SigIgn:\t");
    ASSERT_NE(at, std::string::npos) << status;
    const unsigned long long ignored = std::stoull(status.substr(at + 8, 16), nullptr, 16);
    EXPECT_EQ(ignored & (1ULL << (SIGUSR1 - 1)), 0u) << status.substr(at, 30);
}

}  // namespace
