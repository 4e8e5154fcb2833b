#include "CaptureProcess.h"
#include "PictureCompare.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path frameFile(const fs::path& dir, int index) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%06d.png", index);
    return dir / name;
}

// At full size, through the real executable: updates 6 and 7 (frames 5 and
// 6), the first two whose pictures hold every stage of the chain, after the
// five lead-in ones. Leaving the passes out is the default.
TEST(CaptureSkipPassesEndToEnd, FramesEqualTheFullSchedulesPixelForPixel) {
    const fs::path dir = freshTestFolder("skip-passes");
    const std::vector<std::string> args = {"--start", "0.0833", "--frames", "2", "--quiet", "--png"};
    auto fullArgs = args;
    auto skipArgs = args;
    fullArgs.push_back((dir / "full").string());
    skipArgs.push_back((dir / "skip").string());
    fullArgs.push_back("--all-passes");
    auto full = runCapture(fullArgs);
    ASSERT_EQ(full.code, 0) << full.output;
    auto skipping = runCapture(skipArgs);
    ASSERT_EQ(skipping.code, 0) << skipping.output;
    for (int k = 5; k <= 6; ++k) {
        const RgbPicture expected = loadRgb(frameFile(dir / "full", k));
        ASSERT_EQ(expected.width, 1920) << "frame " << k;
        EXPECT_EQ(comparePictures(expected, loadRgb(frameFile(dir / "skip", k))), "") << "frame " << k;
    }
}

}  // namespace
