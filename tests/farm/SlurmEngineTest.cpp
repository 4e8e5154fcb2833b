#include "SlurmEngine.h"

#include <gtest/gtest.h>

namespace {

TEST(SlurmEngine, ArrayListInSbatchForm) {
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
    EXPECT_TRUE(SlurmEngine::listHolds("42", "", "42"));
    EXPECT_FALSE(SlurmEngine::listHolds("", "41", "42"));
    EXPECT_FALSE(SlurmEngine::listHolds("410_1\n142\n4\n", "41", "42"));
    EXPECT_FALSE(SlurmEngine::listHolds("41\n", "", ""));
}

} // namespace
