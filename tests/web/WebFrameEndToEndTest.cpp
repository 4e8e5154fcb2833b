#include "CaptureProcess.h"
#include "PageDriver.h"
#include "PictureCompare.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace fs = std::filesystem;

namespace {

// A size a software renderer affords.
constexpr int width = 320;
constexpr int height = 180;

struct Differences {
    double withinOne = 0;  // share of values at most 1/255 apart
    int largest = 0;
    std::string where;
};

Differences compare(const RgbPicture& capture, const std::vector<unsigned char>& rgba) {
    Differences d;
    long long within = 0;
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    for (std::size_t i = 0; i < pixels; ++i) {
        for (std::size_t c = 0; c < 3; ++c) {
            const int difference = std::abs(int(capture.pixels[i * 3 + c]) - int(rgba[i * 4 + c]));
            if (difference <= 1) ++within;
            if (difference > d.largest) {
                d.largest = difference;
                d.where = "(" + std::to_string(i % width) + ", " + std::to_string(i / width) + ")";
            }
        }
    }
    d.withinOne = static_cast<double>(within) / static_cast<double>(pixels * 3);
    return d;
}

class WebFrameEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (webSite(&why).empty()) GTEST_SKIP() << why;
    }
};

}  // namespace

// Over the same software renderer (ANGLE on Mesa's llvmpipe, as the capture
// draws), the browser's frames are the capture's, to the rounding of the last
// bit in a few values: early, and late, where the pattern's programs take
// large arguments to sin and cos. The frames share one browser, and open
// no audio device.
TEST_F(WebFrameEndToEnd, MatchesTheCaptureOverMesa) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "ANGLE over Mesa's GL needs an X display";
    const fs::path folder = freshTestFolder("WebFrameEndToEnd.MatchesTheCaptureOverMesa");
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::vector<std::string> frames = {"59", "2999", "7777"};
    std::vector<RgbPicture> references;
    std::vector<PageRun> runs;
    for (const std::string& frame : frames) {
        const fs::path out = folder / ("capture-" + frame);
        const CaptureResult captured =
            runCapture({"--first-frame", frame, "--frames", "1", "--size", size, "--png", out.string(), "--quiet"});
        ASSERT_EQ(captured.code, 0) << captured.output;
        char name[32];
        std::snprintf(name, sizeof name, "frame_%06d.png", std::stoi(frame));
        references.push_back(loadRgb(out / name));
        ASSERT_EQ(references.back().width, width);
        ASSERT_EQ(references.back().height, height);
        PageRun run;
        run.renderer = "gl";
        run.query = "frame=" + frame + "&size=" + size;
        run.countAudio = true;
        runs.push_back(run);
    }
    const auto pages = drivePages(runs, folder);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + frames[i]);
        const PageReport& page = pages[i];
        ASSERT_TRUE(page.ran) << page.failure;
        ASSERT_EQ(page.state, "still") << page.message;
        EXPECT_EQ(page.notice, "") << "the notice stays over the picture";
        EXPECT_NE(page.renderer.find("llvmpipe"), std::string::npos) << page.renderer;
        // A still has no sound: no audio device, whatever the browser allows.
        EXPECT_EQ(page.audioContexts, 0);
        EXPECT_EQ(page.audio, "none");
        ASSERT_EQ(page.stillWidth, width);
        ASSERT_EQ(page.stillHeight, height);
        ASSERT_EQ(page.stillRgba.size(), static_cast<std::size_t>(width) * height * 4);
        const Differences d = compare(references[i], page.stillRgba);
        EXPECT_GE(d.withinOne, 0.999) << "largest difference " << d.largest << " at " << d.where;
    }
}
