#include "CaptureProcess.h"
#include "PageDriver.h"
#include "PictureCompare.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace fs = std::filesystem;

namespace {

// The frame of update 60 at a size a software renderer affords.
constexpr int width = 320;
constexpr int height = 180;
const std::string frame = "59";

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

    // fogline-capture's frame, and the page's at the same update and size.
    void render(const std::string& renderer, const std::string& name) {
        folder = freshTestFolder("WebFrameEndToEnd." + name);
        const CaptureResult captured = runCapture({"--first-frame", frame, "--frames", "1", "--size",
                                                   std::to_string(width) + "x" + std::to_string(height), "--png",
                                                   (folder / "capture").string(), "--quiet"});
        ASSERT_EQ(captured.code, 0) << captured.output;
        reference = loadRgb(folder / "capture" / ("frame_0000" + frame + ".png"));
        ASSERT_EQ(reference.width, width);
        ASSERT_EQ(reference.height, height);

        PageRun run;
        run.renderer = renderer;
        run.query = "frame=" + frame + "&size=" + std::to_string(width) + "x" + std::to_string(height);
        page = drivePage(run, folder);
        ASSERT_TRUE(page.ran) << page.failure;
        ASSERT_EQ(page.state, "still") << page.message;
        ASSERT_EQ(page.stillWidth, width);
        ASSERT_EQ(page.stillHeight, height);
        ASSERT_EQ(page.stillRgba.size(), static_cast<std::size_t>(width) * height * 4);
    }

    fs::path folder;
    RgbPicture reference;
    PageReport page;
};

}  // namespace

// Over the same software renderer (ANGLE on Mesa's llvmpipe, as the capture
// draws), the browser's frame is the capture's, to the rounding of the last
// bit in a few values.
TEST_F(WebFrameEndToEnd, MatchesTheCaptureOverMesa) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "ANGLE over Mesa's GL needs an X display";
    ASSERT_NO_FATAL_FAILURE(render("gl", "MatchesTheCaptureOverMesa"));
    EXPECT_NE(page.renderer.find("llvmpipe"), std::string::npos) << page.renderer;
    const Differences d = compare(reference, page.stillRgba);
    EXPECT_GE(d.withinOne, 0.999) << "largest difference " << d.largest << " at " << d.where;
}
