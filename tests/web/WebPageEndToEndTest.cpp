#include "CaptureProcess.h"
#include "PageDriver.h"

#include <gtest/gtest.h>

#include <cstdio>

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
    EXPECT_TRUE(page.console.empty()) << joined(page.console);
}

// Over Chromium's software renderer the running piece's frames at the
// window's size would cost seconds: the page knows it draws in software and
// renders far smaller than the canvas's pixels (1280 x 720 in this window),
// and while it plays it answers a script within half a second. That is
// judged by the page's own record of its tasks (a script waits at most for
// the task under way), not by the driver's round trips, which a busy machine
// delays for reasons of its own. The fault it catches is a frame's passes
// and its drawing on the canvas in one task, which then waits for the
// renderer. The set-up's steps are bounded more loosely, against a set-up
// grown back into one task (0.5 to 1.2 s there) or the music handed over
// whole: a few of its steps are one call into the browser each (making the
// WebGL context, the audio context, the noise picture's texture), a tenth
// of a second of work that a busy machine stretches to 0.4 s.
TEST_F(WebPageEndToEnd, RendersSmallerOverSwiftShaderAndKeepsAnswering) {
    PageRun run;
    run.click = true;
    run.watchSeconds = 30;
    const PageReport page =
        drivePage(run, freshTestFolder("WebPageEndToEnd.RendersSmallerOverSwiftShaderAndKeepsAnswering"));
    ASSERT_TRUE(page.ran) << page.failure;
    ASSERT_EQ(page.state, "running") << page.message;
    ASSERT_FALSE(page.sizes.empty());
    const std::string& size = page.sizes.back();
    int width = 0;
    int height = 0;
    ASSERT_EQ(std::sscanf(size.c_str(), "%dx%d", &width, &height), 2) << size;
    EXPECT_LT(width, 1280) << size;
    EXPECT_EQ(width * 9, height * 16) << size;
    EXPECT_GT(page.settledFps, 0) << "the picture stands still at " << size;
    ASSERT_TRUE(page.longTasksRecorded) << "this Chromium has no Long Tasks API";
    EXPECT_LT(page.longestTaskMs, 500) << "each long task is in the test folder's page.json";
    EXPECT_LT(page.longestSetupTaskMs, 1000) << "each long task is in the test folder's page.json";
    RecordProperty("render_size", size);
    RecordProperty("frames_per_second", std::to_string(page.settledFps));
    RecordProperty("longest_task_ms", std::to_string(page.longestTaskMs));
    RecordProperty("longest_setup_task_ms", std::to_string(page.longestSetupTaskMs));
    RecordProperty("longest_answer_ms", std::to_string(page.longestAnswerMs));
    RecordProperty("median_answer_ms", std::to_string(page.medianAnswerMs));
    EXPECT_TRUE(page.log.empty()) << joined(page.log);
}

namespace {

struct Refusal {
    const char* name;
    PageRun run;
    const char* heading;   // whose fault: the browser's or the address's
    const char* expected;  // the page's message and notice
};

PageRun refusing(std::vector<std::string> extensions, bool webGL2 = false) {
    PageRun run;
    run.refuseExtensions = std::move(extensions);
    run.refuseWebGL2 = webGL2;
    return run;
}

PageRun without(const std::string& global) {
    PageRun run;
    run.removeGlobals = {global};
    return run;
}

PageRun address(const std::string& query) {
    PageRun run;
    run.query = query;
    return run;
}

}  // namespace

// What the browser lacks, or what the address asks wrongly, is said in words
// on the page before it invites a click, and nothing runs. An empty value is
// a malformed one, not an absent one. The cases share one browser.
TEST_F(WebPageEndToEnd, RefusesBeforeAnyClickSayingWhy) {
    const char* browser = "Fogline cannot run in this browser";
    const char* url = "Fogline cannot read this page's address";
    const Refusal cases[] = {
        {"FloatTargets", refusing({"EXT_color_buffer_float"}), browser,
         "float render targets (EXT_color_buffer_float)"},
        {"FloatFiltering", refusing({"OES_texture_float_linear"}), browser,
         "linear filtering of float textures (OES_texture_float_linear)"},
        {"WebGL2", refusing({}, true), browser, "no WebGL 2 context"},
        {"WebAssembly", without("WebAssembly"), browser, "no WebAssembly"},
        {"ImageDecoder", without("createImageBitmap"), browser, "no image decoder (createImageBitmap)"},
        {"SoundDecoder", without("OfflineAudioContext"), browser, "no sound decoder (OfflineAudioContext)"},
        {"BadFrame", address("frame=soon"), url, "frame takes a whole number from 0 to 51840000, not 'soon'"},
        {"EmptyFrame", address("frame="), url, "frame takes a whole number from 0 to 51840000, not ''"},
        {"EmptyStart", address("start=&size=64x36"), url, "start takes a number of seconds from 0 to 864000, not ''"},
        {"BadSize", address("size=64"), url, "size takes WIDTHxHEIGHT"},
        {"EmptySize", address("size="), url, "size takes WIDTHxHEIGHT, each from 1 to 4096, not ''"},
    };
    std::vector<PageRun> runs;
    for (const Refusal& c : cases) {
        runs.push_back(c.run);
        runs.back().click = true;  // would click, were it invited to
    }
    const auto reports = drivePages(runs, freshTestFolder("WebPageEndToEnd.RefusesBeforeAnyClickSayingWhy"));
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const Refusal& c = cases[i];
        const PageReport& page = reports[i];
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(page.ran) << page.failure;
        EXPECT_EQ(page.firstState, "failed") << page.firstNotice;
        EXPECT_EQ(page.firstNotice.find("Click"), std::string::npos) << page.firstNotice;
        EXPECT_EQ(page.state, "failed");
        EXPECT_NE(page.message.find(c.expected), std::string::npos) << page.message;
        EXPECT_NE(page.notice.find(c.heading), std::string::npos) << page.notice;
        EXPECT_NE(page.notice.find(c.expected), std::string::npos) << page.notice;
        EXPECT_TRUE(page.log.empty()) << "the program ran: " << joined(page.log);
        EXPECT_EQ(page.stillWidth, 0);
    }
}
