#include "CaptureProcess.h"
#include "PageDriver.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

class WebPageEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (webSite(&why).empty()) GTEST_SKIP() << why;
    }
};

}  // namespace

// Browsers hold sound back until the user acts: the page says so and waits;
// a click starts the piece, and its audio context runs.
TEST_F(WebPageEndToEnd, WaitsForTheUserThenPlaysWithSound) {
    const auto folder = freshTestFolder("WebPageEndToEnd.WaitsForTheUserThenPlaysWithSound");
    PageRun run;
    run.query = "size=64x36";
    run.click = true;
    const PageReport page = drivePage(run, folder);
    ASSERT_TRUE(page.ran) << page.failure;
    EXPECT_EQ(page.firstState, "waiting");
    EXPECT_NE(page.firstNotice.find("Click or press a key to start"), std::string::npos) << page.firstNotice;
    EXPECT_NE(page.firstNotice.find("hold sound back until you act"), std::string::npos) << page.firstNotice;
    EXPECT_EQ(page.state, "running") << page.message;
    EXPECT_EQ(page.audio, "running");
    EXPECT_EQ(page.notice, "") << "the notice stays over the picture";
    EXPECT_TRUE(page.log.empty()) << joined(page.log);
}

namespace {

struct Refusal {
    const char* name;
    PageRun run;
    const char* expected;  // in the program's message and on the page
};

// Names the case in test listings instead of its bytes.
void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class WebPageRefusedEndToEnd : public testing::TestWithParam<Refusal> {
protected:
    void SetUp() override {
        std::string why;
        if (webSite(&why).empty()) GTEST_SKIP() << why;
    }
};

PageRun refusing(std::vector<std::string> extensions, bool webGL2 = false) {
    PageRun run;
    run.click = true;
    run.refuseExtensions = std::move(extensions);
    run.refuseWebGL2 = webGL2;
    return run;
}

PageRun address(const std::string& query) {
    PageRun run;
    run.query = query;
    return run;
}

}  // namespace

// What the browser lacks, or what the address asks wrongly, is said on the
// page instead of a black canvas.
TEST_P(WebPageRefusedEndToEnd, SaysWhyOnThePage) {
    const Refusal& c = GetParam();
    const auto folder = freshTestFolder(std::string("WebPageRefusedEndToEnd.") + c.name);
    const PageReport page = drivePage(c.run, folder);
    ASSERT_TRUE(page.ran) << page.failure;
    EXPECT_EQ(page.state, "failed");
    EXPECT_NE(page.message.find(c.expected), std::string::npos) << page.message;
    EXPECT_NE(page.notice.find("cannot run in this browser"), std::string::npos) << page.notice;
    EXPECT_NE(page.notice.find(c.expected), std::string::npos) << page.notice;
    // The program's own error line says the same.
    EXPECT_NE(joined(page.log).find(c.expected), std::string::npos) << joined(page.log);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebPageRefusedEndToEnd,
    testing::Values(Refusal{"FloatTargets", refusing({"EXT_color_buffer_float"}),
                            "float render targets (EXT_color_buffer_float)"},
                    Refusal{"FloatFiltering", refusing({"OES_texture_float_linear"}),
                            "linear filtering of float textures (OES_texture_float_linear)"},
                    Refusal{"WebGL2", refusing({}, true), "no WebGL 2 context"},
                    Refusal{"Address", address("frame=soon"), "frame takes a whole number"}),
    [](const testing::TestParamInfo<Refusal>& info) { return info.param.name; });
