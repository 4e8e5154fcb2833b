#include "ProgressBar.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(ProgressBar, FitsEveryTerminalWidthWithoutWrapping) {
    struct State {
        long long done, total;
        double seconds;
    };
    const State states[] = {{0, 40, 0.0}, {12, 40, 17.0}, {40, 40, 56.0}, {123456789, 999999999, 1.0e5}};
    for (const auto& s : states) {
        for (int columns = 0; columns <= 200; ++columns) {
            const std::string line = ProgressBar::format(s.done, s.total, s.seconds, columns);
            // The last column stays free: writing into it wraps on some terminals.
            EXPECT_LE(static_cast<int>(line.size()), std::max(0, columns - 1)) << columns << ": " << line;
            EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
        }
    }
    // What gives way as the terminal narrows: first the details, then the bar.
    const std::string wide = ProgressBar::format(12, 40, 17.0, 80);
    EXPECT_EQ(wide.rfind("[#########.", 0), 0u) << wide;
    EXPECT_NE(wide.find("12/40 frames  0.71 fps  0:00:40 left"), std::string::npos) << wide;
    const std::string narrow = ProgressBar::format(12, 40, 17.0, 30);
    EXPECT_EQ(narrow.front(), '[') << narrow;
    EXPECT_NE(narrow.find("] 12/40"), std::string::npos) << narrow;
    EXPECT_EQ(ProgressBar::format(12, 40, 17.0, 12), "12/40");
}

} // namespace
