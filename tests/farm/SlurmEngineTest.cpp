/*
 * Checks the text exchanged with Slurm without needing a cluster: array indices folded into a
 * list, squeue output searched for the farm's jobs, and extra sbatch options passed or refused.
 * The functions under test are called without an engine object and work on plain values, so the
 * tests share no state.
 */
#include "SlurmEngine.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(SlurmEngine, ArrayListInSbatchForm) {
    // Neighbours join into first-last, even just two of them: {4, 5, 9} gives "4-5,9", while {1,
    // 3} stays "1,3".
    const std::vector<std::pair<std::vector<std::size_t>, std::string>> cases = {
        {{0}, "0"}, {{0, 1, 2, 3}, "0-3"}, {{1, 3}, "1,3"}, {{0, 1, 2, 5, 7, 8}, "0-2,5,7-8"}, {{4, 5, 9}, "4-5,9"}};
    for (const auto& [indices, list] : cases) EXPECT_EQ(SlurmEngine::arrayList(indices), list);
}

TEST(SlurmEngine, QueueHoldsATaskOfTheArrayOrTheJoin) {
    // squeue -o %i: pending array tasks folded into one line, running ones
    // one line each; other people's jobs around them.
    EXPECT_TRUE(SlurmEngine::listHolds("7\n41_[4-9]\n", "41", "42"));
    EXPECT_TRUE(SlurmEngine::listHolds("41_3\n", "41", "42"));
    EXPECT_TRUE(SlurmEngine::listHolds("5\n42\n", "41", "42"));
    // With no array id the join is still looked for, and the last line needs no newline.
    EXPECT_TRUE(SlurmEngine::listHolds("42", "", "42"));
    EXPECT_FALSE(SlurmEngine::listHolds("", "41", "42"));
    // Ids match whole: 410, 142 and 4 only share digits with 41 and 42.
    EXPECT_FALSE(SlurmEngine::listHolds("410_1\n142\n4\n", "41", "42"));
    EXPECT_FALSE(SlurmEngine::listHolds("41\n", "", ""));
}

TEST(SlurmEngine, TasksHeldAreReadFromTheQueueInEitherForm) {
    // The %2 is Slurm's limit on tasks running at once, not an index. The bare 41 names no task.
    EXPECT_EQ(SlurmEngine::tasksIn("7\n41_3\n41_[5-7,9%2]\n410_1\n41\n", "41"), (std::set<std::size_t>{3, 5, 6, 7, 9}));
    EXPECT_TRUE(SlurmEngine::tasksIn("41_3\n", "").empty());
    EXPECT_TRUE(SlurmEngine::tasksIn("41_x\n41_[9-5]\n41_99999999999\n", "41").empty());
}

// Every option the farm sets itself is refused, in any form sbatch would
// read as it; everything else passes to sbatch.
TEST(SlurmEngine, TheFarmsOwnOptionsAreRefusedInEveryForm) {
    for (const char* own : {"--array=0-3",
                            "--arr=0-3",
                            "--output=/tmp/x",
                            "--error=x",
                            "--dependency=afterok:1",
                            "--job-name=mine",
                            "--wrap=true",
                            "--parsable",
                            "--test-only",
                            "--partition=fog",
                            "--cpus-per-task=8",
                            "--wait",
                            "--hold",
                            "--clusters=a",
                            "--kill-on-invalid-dep=no",
                            "--open-mode=append",
                            "--input=x",
                            "-a",
                            "-o/tmp/x",
                            "-J",
                            "--"}) {
        EXPECT_NE(SlurmEngine::refusal(own), "") << own;
    }
    EXPECT_NE(SlurmEngine::refusal("--array=1").find("--array is the farm's own"), std::string::npos);
    EXPECT_NE(SlurmEngine::refusal("--arr=1").find("sbatch may read --arr as --array"), std::string::npos);
    // --wait is refused above, yet --wait-all-nodes passes: a longer name that merely begins like
    // a refused one is a different option.
    for (const char* theirs : {"--time=30", "--mem=4G", "--account=art", "--exclusive", "--qos=low",
                               "--wait-all-nodes=1", "--constraint=avx2", "--nodes=1"}) {
        EXPECT_EQ(SlurmEngine::refusal(theirs), "") << theirs;
    }
}

} // namespace
