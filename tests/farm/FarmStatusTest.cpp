/*
 * Checks how a render's work folder is turned into a status report, without rendering anything.
 * The tests build a folder by hand: segment files first, then a manifest with their checksums,
 * then a state record for segments that are running or have failed. FarmStatus::read weighs these
 * against each other and against the processes alive on this host, and the report's lines, totals
 * and time left are compared with what was put in. A last test gives it an empty folder, which has
 * to be refused with an error.
 */
#include "FarmStatus.h"
#include "FarmTestSupport.h"
#include "MediaCheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>
#include <cstdio>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A pid that belonged to a process that is gone now.
long deadPid() {
    // The child leaves through _exit, so it runs none of the test program's exit handlers and
    // flushes none of its buffers. The parent has to reap it: until then it would remain as a
    // zombie and its pid would still look alive.
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status = 0;
    waitpid(pid, &status, 0);
    return pid;
}

// Returns the report's line for one segment, without its line break, or an empty string if there
// is none, so that a search in it fails.
std::string lineOf(const std::string& report, std::size_t index) {
    char label[32];
    // The index is padded to four columns as in the report, so "segment 1    frames" cannot match
    // the line of segment 10.
    std::snprintf(label, sizeof label, "segment %-4zu frames", index);
    const auto at = report.find(label);
    return at == std::string::npos ? "" : report.substr(at, report.find('\n', at) - at);
}

TEST(FarmStatus, EachSegmentStateReadFromTheFolder) {
    const WorkFolder folder(freshFarmFolder("status"));
    ASSERT_TRUE(folder.create(nullptr));
    Manifest m;
    m.plan = testPlan(0, 14, 2);  // seven segments
    for (std::size_t i : {0, 1}) {
        std::ofstream(folder.segmentFile(i)) << "segment " << i;
        m.done[i] = recordFor(m.plan, 2);
        m.done[i].sha256 = *MediaCheck::sha256(folder.segmentFile(i), nullptr);
        m.done[i].renderer = "llvmpipe";
        m.done[i].host = "node1";
        m.done[i].seconds = 10.0;
    }
    // Changed after its checksum was taken. The manifest still lists segment 1 as done, but the
    // report has to go by the file and count it as planned again.
    std::ofstream(folder.segmentFile(1), std::ios::app) << " changed";
    ASSERT_TRUE(folder.save(m, nullptr));
    const double now = secondsSinceEpoch();
    const std::string here = hostName();
    // This test's own pid stands for a live task. The 1 is the number of frames done, followed by
    // the start and the last update: one frame in 4 seconds.
    folder.saveState(2, {"running", here, getpid(), 0, 1, now - 4, now, ""});
    folder.saveState(3, {"failed", here, 1, 0, 0, now - 9, now - 8, "fogline-capture ended with killed by signal 9"});
    // The update is as fresh as can be, so only the missing process can show that this task is
    // dead.
    folder.saveState(4, {"running", here, deadPid(), 0, 1, now - 9, now, ""});
    // A pid on another host cannot be looked up from here, so the 200 seconds of silence have to
    // decide.
    folder.saveState(5, {"running", "elsewhere", 77, 0, 1, now - 300, now - 200, ""});

    std::string error;
    auto status = FarmStatus::read(folder, &error);
    ASSERT_TRUE(status) << error;
    const std::string report = status->report();
    EXPECT_NE(lineOf(report, 0).find("done, verified (on node1 in 10 s, llvmpipe)"), std::string::npos) << report;
    EXPECT_NE(lineOf(report, 1).find("planned (its file does not match its checksum"), std::string::npos) << report;
    EXPECT_NE(lineOf(report, 2).find("running, 1/2 frames (on " + here), std::string::npos) << report;
    EXPECT_NE(lineOf(report, 3).find("failed (fogline-capture ended with killed by signal 9; log: " +
                                     folder.logFile(3).string()),
              std::string::npos)
        << report;
    // A task that died without a word, here or silent elsewhere, failed.
    EXPECT_NE(lineOf(report, 4).find("failed (the task stopped without a word after 1 frames"), std::string::npos) << report;
    EXPECT_NE(lineOf(report, 5).find("failed"), std::string::npos) << report;
    EXPECT_NE(lineOf(report, 6).find("planned"), std::string::npos) << report;
    // Segment 0 is done, 2 runs, 3 to 5 failed, and 1 and 6 are planned, which makes seven.
    EXPECT_NE(report.find("1 done, 1 running, 3 failed, 2 planned"), std::string::npos) << report;

    // 5 s a frame so far (10 s for 2 done, 4 s for 1 running: 14 s / 3
    // frames), 11 frames left on one running task.
    auto left = status->secondsLeft();
    ASSERT_TRUE(left);
    // Of 14 frames, 2 are done and 1 is under way; frames of the failed tasks count as still to
    // do. That gives about 51.3 seconds, with a second of slack for the time the test itself
    // takes.
    EXPECT_NEAR(*left, 14.0 / 3 * 11, 1.0);
    EXPECT_NE(report.find("of rendering left"), std::string::npos) << report;
}

// What the folder's files say reaches the terminal as text, whatever they
// hold; a task Slurm runs again shows as queued, not failed.
TEST(FarmStatus, HostileTextAbsurdNumbersAndRequeuedTasks) {
    const WorkFolder folder(freshFarmFolder("status-hostile"));
    ASSERT_TRUE(folder.create(nullptr));
    Manifest m;
    m.plan = testPlan(0, 8, 2);  // four segments
    m.engine = "slurm";
    m.arrayJob = "41";
    std::ofstream(folder.segmentFile(0)) << "segment 0";
    m.done[0] = recordFor(m.plan, 2);
    m.done[0].sha256 = *MediaCheck::sha256(folder.segmentFile(0), nullptr);
    m.done[0].host = "node\n\x1b[2Jevil";
    // Split in two because a hex escape takes every hex digit after it, so "\x9b2J" would be read
    // as one oversized character. The bytes c2 9b are the UTF-8 form of a control character that
    // starts a terminal sequence without an ESC.
    m.done[0].renderer =
        "llvm\x07pipe \xc2\x9b"
        "2J";
    m.done[0].seconds = 1e300;
    ASSERT_TRUE(folder.save(m, nullptr));
    const double now = secondsSinceEpoch();
    folder.saveState(1, {"failed", "node2", 5, 0, 0, now - 9, now - 8, "interrupted"});
    // An update from far in the future holds nothing.
    folder.saveState(2, {"running", "elsewhere", 77, 0, 1, now - 9, now + 1e6, ""});

    std::string error;
    // The set names the segments Slurm still holds. Segment 1 is in it, which outweighs its failed
    // record; segment 2 is not, so it stays failed.
    auto status = FarmStatus::read(folder, &error, std::set<std::size_t>{1, 3});
    ASSERT_TRUE(status) << error;
    const std::string report = status->report();
    EXPECT_NE(lineOf(report, 0).find("done, verified (on node\\n\\x1b[2Jevil in "), std::string::npos) << report;
    EXPECT_NE(lineOf(report, 0).find("llvm\\x07pipe \\xc2\\x9b2J)"), std::string::npos) << report;
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and fail
    // the comparison.
    for (char c : report) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << report;
    EXPECT_NE(lineOf(report, 1).find("queued (requeued: Slurm runs task 41_1 again; its last run: interrupted)"),
              std::string::npos)
        << report;
    EXPECT_NE(lineOf(report, 2).find("failed (the task stopped without a word"), std::string::npos) << report;
    EXPECT_NE(lineOf(report, 3).find("queued (Slurm task 41_3)"), std::string::npos) << report;
    EXPECT_NE(report.find("1 done, 0 running, 1 failed, 0 planned, 2 queued in Slurm"), std::string::npos) << report;
    EXPECT_NE(report.find("about over 10000 hours of rendering left"), std::string::npos) << report;

    // 3725.4 seconds are 1 hour, 2 minutes and 5 seconds with the fraction dropped. Negative
    // values become zero, and NaN, for which every ordered comparison is false, must end up with
    // the oversized ones.
    for (const auto& [seconds, text] : std::vector<std::pair<double, std::string>>{{0, "0:00:00"},
                                                                                   {3725.4, "1:02:05"},
                                                                                   {-5, "0:00:00"},
                                                                                   {1e300, "over 10000 hours"},
                                                                                   {NAN, "over 10000 hours"}}) {
        EXPECT_EQ(FarmStatus::duration(seconds), text) << seconds;
    }
}

TEST(FarmStatus, NotAWorkFolder) {
    std::string error;
    EXPECT_FALSE(FarmStatus::read(WorkFolder(freshFarmFolder("status-empty")), &error));
    EXPECT_NE(error.find("is not a work folder of fogline-farm"), std::string::npos) << error;
}

} // namespace
