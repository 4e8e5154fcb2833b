#include "CaptureProcess.h"
#include "PageDriver.h"

#include <gtest/gtest.h>

#include "PictureCompare.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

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

using nlohmann::json;

namespace {


json stepsOf(const PageReport& page) { return page.steps.empty() ? json::array() : json::parse(page.steps); }

// The visitor's life with the page, as one visit: keys and a click that a
// script made, which browsers do not let sound start on, and a lone Shift,
// leave the notice up; a real click starts the piece with its sound. Then
// the tab is hidden, then frozen (the browser's lifecycle), and its WebGL
// context is lost, for longer than the page waits before it says that it
// has not come back, and given back. Throughout, the picture's time is the
// music's position within one frame, and no part of the music is skipped:
// held while the page could not be seen, it advances no further than the
// time the page was shown. About 35 s: the pauses are long enough to tell
// music held from music skipped, and the page waits 5 s before it says
// that a lost context has not come back.
void livesThroughATabsLife(const std::string& renderer, const std::string& name) {
    PageRun run;
    run.renderer = renderer;
    run.query = "size=64x36";
    run.steps = R"([
        {"do": "keys", "keys": ["SHIFT"]}, {"do": "keys", "keys": ["CONTROL"]}, {"do": "script_click"},
        {"do": "click"}, {"do": "wait", "state": "running", "audio": "running"},
        {"do": "sleep", "seconds": 1}, {"do": "clock"},
        {"do": "hide", "seconds": 5}, {"do": "clock"},
        {"do": "freeze", "seconds": 5}, {"do": "clock"},
        {"do": "lose"}, {"do": "sleep", "seconds": 1}, {"do": "sleep", "seconds": 5},
        {"do": "restore"}, {"do": "wait", "state": "running"}, {"do": "clock"}])";
    const PageReport page = drivePage(run, freshTestFolder(name));
    ASSERT_TRUE(page.ran) << page.failure;
    const json steps = stepsOf(page);
    ASSERT_EQ(steps.size(), 17u) << page.steps;
    for (int i : {0, 1, 2}) {
        SCOPED_TRACE(steps[i].dump());
        EXPECT_EQ(steps[i]["state"], "waiting");
        EXPECT_NE(steps[i]["notice"]["text"].get<std::string>().find("Click or press a key to start"), std::string::npos);
    }
    EXPECT_EQ(steps[4]["state"], "running") << steps[4].dump();
    EXPECT_EQ(steps[4]["notice"]["text"], "");

    // The clock as seen after the start, the hidden tab, the freeze and the
    // restore; and the music's advance over each pause against the time the
    // page was shown meanwhile.
    const json& first = steps[6]["clock"];
    const double frameSeconds = (steps[6]["seconds"].get<double>() + 1.0) / std::max(1, first["frames"].get<int>());
    const double oneFrame = std::max(1.0 / 60, frameSeconds);
    for (int i : {6, 8, 10, 16}) {
        const json& c = steps[i]["clock"];
        SCOPED_TRACE(steps[i].dump());
        EXPECT_EQ(c["visibility"], "visible");
        ASSERT_TRUE(c["drift"].is_number());
        EXPECT_LE(std::abs(c["drift"].get<double>()), oneFrame) << "picture and music apart";
    }
    for (int pause : {7, 9}) {
        const double before = steps[pause]["before"]["music"];
        const double after = steps[pause + 1]["clock"]["music"];
        // At most the time around the pause (switching tabs takes a while
        // under load); skipped, the music would be 5 s further on.
        const double shown = steps[pause]["seconds"].get<double>() + steps[pause + 1]["seconds"].get<double>() - 5;
        EXPECT_LE(after - before, shown + 1.5) << "music skipped over " << steps[pause]["do"];
        EXPECT_GE(after, before);
    }

    // Lost: a notice at once, another when the context does not come back
    // within the page's wait; given back, frames again at the music's time.
    EXPECT_EQ(steps[12]["state"], "lost");
    EXPECT_NE(steps[12]["notice"]["text"].get<std::string>().find("The picture is lost for a moment"), std::string::npos);
    EXPECT_EQ(steps[13]["state"], "lost");
    EXPECT_NE(steps[13]["notice"]["text"].get<std::string>().find("has not come back"), std::string::npos);
    EXPECT_EQ(steps[13]["message"], "the browser has not given the graphics context back");
    EXPECT_EQ(steps[15]["state"], "running");
    EXPECT_EQ(steps[15]["notice"]["text"], "");
    EXPECT_GT(steps[16]["clock"]["frames"].get<int>(), steps[10]["clock"]["frames"].get<int>());
    EXPECT_GT(steps[16]["clock"]["picture"].get<double>(), steps[10]["clock"]["picture"].get<double>() + 5)
        << "the piece went on at the music's place, not from where it was lost";
    EXPECT_TRUE(page.log.empty()) << joined(page.log);
    EXPECT_TRUE(page.console.empty()) << joined(page.console);
}

}  // namespace

TEST_F(WebPageEndToEnd, LivesThroughATabsLifeOverSwiftShader) {
    livesThroughATabsLife("swiftshader", "WebPageEndToEnd.LivesThroughATabsLifeOverSwiftShader");
}

TEST_F(WebPageEndToEnd, LivesThroughATabsLifeOverMesa) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "ANGLE over Mesa's GL needs an X display";
    livesThroughATabsLife("gl", "WebPageEndToEnd.LivesThroughATabsLifeOverMesa");
}

namespace {

// A short stand-in for the music: one and a half seconds of a tone, as WAV
// (the browser's decoder reads it by its content, whatever its name).
fs::path shortMusic(const fs::path& folder) {
    const int rate = 44100;
    const int frames = rate * 3 / 2;
    std::vector<std::int16_t> samples(frames);
    for (int i = 0; i < frames; ++i) samples[i] = static_cast<std::int16_t>(8000 * std::sin(i * 2 * 3.14159265 * 440 / rate));
    const fs::path path = folder / "short.wav";
    std::ofstream out(path, std::ios::binary);
    auto word = [&](std::uint32_t v, int bytes) { out.write(reinterpret_cast<const char*>(&v), bytes); };
    const std::uint32_t data = frames * 2;
    out.write("RIFF", 4);
    word(36 + data, 4);
    out.write("WAVEfmt ", 8);
    word(16, 4), word(1, 2), word(1, 2), word(rate, 4), word(rate * 2, 4), word(2, 2), word(16, 2);
    out.write("data", 4);
    word(data, 4);
    out.write(reinterpret_cast<const char*>(samples.data()), data);
    return path;
}

// The screenshot's picture: the 16:9 rectangle the canvas shows its drawing
// buffer in, contained in the window. Every part of it is picture (the
// piece is nowhere black), and the bands beside it are black: not a picture
// in a corner of a canvas sized to the screen.
std::string coverageProblem(const RgbPicture& shot) {
    const double aspect = 16.0 / 9.0;
    int w = shot.width;
    int h = static_cast<int>(std::lround(w / aspect));
    if (h > shot.height) {
        h = shot.height;
        w = static_cast<int>(std::lround(h * aspect));
    }
    const int x0 = (shot.width - w) / 2;
    const int y0 = (shot.height - h) / 2;
    auto brightest = [&](int left, int top, int right, int bottom) {
        int most = 0;
        for (int y = top; y < bottom; ++y) {
            for (int x = left; x < right; ++x) {
                for (int c = 0; c < 3; ++c) most = std::max<int>(most, shot.pixels[(static_cast<std::size_t>(y) * shot.width + x) * 3 + c]);
            }
        }
        return most;
    };
    constexpr int cells = 6;
    for (int cy = 0; cy < cells; ++cy) {
        for (int cx = 0; cx < cells; ++cx) {
            const int left = x0 + w * cx / cells + 2, right = x0 + w * (cx + 1) / cells - 2;
            const int top = y0 + h * cy / cells + 2, bottom = y0 + h * (cy + 1) / cells - 2;
            if (brightest(left, top, right, bottom) < 12) {
                return "no picture in cell (" + std::to_string(cx) + ", " + std::to_string(cy) + ") of the " +
                       std::to_string(w) + "x" + std::to_string(h) + " picture";
            }
        }
    }
    if (y0 > 2 && brightest(0, 0, shot.width, y0 - 2) > 8) return "the band above the picture is not black";
    if (x0 > 2 && brightest(0, 0, x0 - 2, shot.height) > 8) return "the band left of the picture is not black";
    return "";
}

}  // namespace

// The picture fills the canvas after every change of the render size, seen
// as the visitor sees it (a screenshot, not only the canvas's size), at
// device pixel ratios 1 and 2. WebGL names a GPU here, so the page starts at
// the largest size the window holds and steps down as its frames are slow
// (each size it shows is looked at).
TEST_F(WebPageEndToEnd, ThePictureFillsTheCanvasAtEverySize) {
    std::vector<PageRun> runs;
    for (double scale : {1.0, 2.0}) {
        PageRun run;
        run.viewport = {640 / scale, 400 / scale, scale};
        run.claimGpu = true;
        run.steps = R"([{"do": "click"}, {"do": "wait", "state": "running"}, {"do": "sizes", "seconds": 8}])";
        runs.push_back(run);
    }
    const auto pages = drivePages(runs, freshTestFolder("WebPageEndToEnd.ThePictureFillsTheCanvasAtEverySize"));
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const PageReport& page = pages[i];
        SCOPED_TRACE("device pixel ratio " + std::to_string(i + 1));
        ASSERT_TRUE(page.ran) << page.failure;
        const json steps = stepsOf(page);
        ASSERT_EQ(steps.size(), 3u) << page.steps;
        const json& shots = steps[2]["shots"];
        EXPECT_EQ(steps[2]["first"], "640x360") << "the largest size within 640 x 400 device pixels";
        ASSERT_FALSE(shots.empty()) << steps[2].dump();
        EXPECT_NE(shots.back()["size"], "640x360") << "no change of size to look at: " << steps[2].dump();
        for (const json& shot : shots) {
            SCOPED_TRACE(shot.dump());
            const RgbPicture picture = loadRgb(shot["file"].get<std::string>());
            EXPECT_EQ(picture.width, 640);
            EXPECT_EQ(picture.height, 400);
            EXPECT_EQ(coverageProblem(picture), "");
        }
    }
}

// The music played once to its end (a short stand-in here) is the state
// "ended"; the picture goes on after it, its time from the music's end on.
// In a window of 200 x 100 the notice that invites the click fits.
TEST_F(WebPageEndToEnd, EndsWhenTheMusicHasPlayedOnce) {
    const fs::path folder = freshTestFolder("WebPageEndToEnd.EndsWhenTheMusicHasPlayedOnce");
    PageRun run;
    run.query = "size=64x36";
    run.replaced = {{"data/music.mp3", shortMusic(folder).string()}};
    run.viewport = {200, 100, 1};
    run.steps = R"([{"do": "click"}, {"do": "wait", "state": "running"}, {"do": "wait", "state": "ended", "timeout": 20},
                    {"do": "clock"}, {"do": "sleep", "seconds": 1}, {"do": "clock"}])";
    const PageReport page = drivePage(run, folder);
    ASSERT_TRUE(page.ran) << page.failure;
    const json steps = stepsOf(page);
    ASSERT_EQ(steps.size(), 6u) << page.steps;
    EXPECT_EQ(page.firstState, "waiting");
    EXPECT_TRUE(page.noticeFits) << page.firstNotice;
    EXPECT_EQ(steps[2]["state"], "ended");
    const double atEnd = steps[3]["clock"]["picture"];
    const double later = steps[5]["clock"]["picture"];
    EXPECT_GE(atEnd, 1.5);
    EXPECT_GT(later, atEnd + 0.5) << "the picture stopped with the music";
    EXPECT_EQ(page.state, "ended");
    EXPECT_TRUE(page.log.empty()) << joined(page.log);
}

// Over Chromium's software renderer the running piece's frames at the
// window's size would cost seconds: the page knows it draws in software and
// renders far smaller than the canvas's pixels (1280 x 720 in this window),
// and while it plays it keeps answering. That is judged by the page's own
// record of its tasks (a script waits at most for the task under way), not
// by the driver's round trips, which a busy machine delays for reasons of
// its own. The fault it catches is a frame's passes and its drawing on the
// canvas in one task, which then waits for the renderer: every frame was a
// task over 50 ms, so such tasks are counted against the frames drawn. The
// longest alone is bounded loosely (a second), because a machine loaded
// past its cores stretches the odd task of a tenth of a second to half a
// one. The set-up's steps are bounded more loosely, against a set-up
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
    EXPECT_LT(page.longestTaskMs, 1000) << "each long task is in the test folder's page.json";
    ASSERT_GT(page.framesWatched, 0);
    EXPECT_LT(page.playingLongTasks * 20, page.framesWatched)
        << page.playingLongTasks << " long tasks in " << page.framesWatched
        << " frames; each is in the test folder's page.json";
    EXPECT_LT(page.longestSetupTaskMs, 1000) << "each long task is in the test folder's page.json";
    RecordProperty("render_size", size);
    RecordProperty("frames_per_second", std::to_string(page.settledFps));
    RecordProperty("longest_task_ms", std::to_string(page.longestTaskMs));
    RecordProperty("playing_long_tasks", std::to_string(page.playingLongTasks));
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

PageRun site(bool file, std::vector<std::string> missing, std::vector<std::string> damaged = {}) {
    PageRun run;
    run.file = file;
    run.missing = std::move(missing);
    run.damaged = std::move(damaged);
    return run;
}

PageRun small(PageRun run) {
    run.viewport = {200, 100, 1};
    return run;
}

}  // namespace

// What the browser lacks, what the address asks wrongly, or what the site
// does not serve is said in words on the page within seconds, before it
// invites a click, and nothing runs. An empty value is a malformed one, not
// an absent one; a name the address does not read (misspelled, miscased) is
// refused as a bad value is, and so is a name given twice, or a %00 or
// another control character in a value. A window of 200 x 100 still holds
// the notice. The cases share one browser.
TEST_F(WebPageEndToEnd, RefusesBeforeAnyClickSayingWhy) {
    const char* browser = "Fogline cannot run in this browser";
    const char* url = "Fogline cannot read this page's address";
    const char* start = "Fogline cannot start";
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
        {"Miscased", address("Frame=1"), url, "it has no parameter 'Frame' (only frame, start and size)"},
        {"Misspelled", address("frmae=1&size=64x36"), url, "it has no parameter 'frmae'"},
        {"Repeated", address("frame=1&frame=2"), url, "frame given more than once"},
        {"Nul", address("frame=1%00"), url, "frame takes a whole number from 0 to 51840000, not '1\\x00'"},
        {"NewLine", address("size=64x36%0A"), url, "not '64x36\\n'"},
        {"FromTheDisk", site(true, {}), "Fogline must be served over HTTP",
         "python3 -m http.server --bind 127.0.0.1 --directory '"},
        {"NoWasm", site(false, {"fogline.wasm"}), start, "its program fogline.wasm is missing from the site (HTTP status 404)"},
        {"DamagedWasm", site(false, {}, {"fogline.wasm"}), start,
         "its program fogline.wasm is damaged: the browser cannot compile it"},
        {"NoScript", site(false, {"fogline.js"}), start, "its program fogline.js did not load from the site"},
        {"SmallWindow", small(address("frame=soon")), url, "frame takes a whole number"},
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
        EXPECT_LT(page.settledAfterSeconds, 5);
        EXPECT_TRUE(page.noticeFits) << page.firstNotice;
        EXPECT_EQ(page.firstNotice.find("Click"), std::string::npos) << page.firstNotice;
        EXPECT_EQ(page.state, "failed");
        if (!c.run.file) {
            EXPECT_NE(page.message.find(c.expected), std::string::npos) << page.message;
        }
        EXPECT_NE(page.notice.find(c.heading), std::string::npos) << page.notice;
        EXPECT_NE(page.notice.find(c.expected), std::string::npos) << page.notice;
        EXPECT_TRUE(page.log.empty()) << "the program ran: " << joined(page.log);
        EXPECT_EQ(page.stillWidth, 0);
        if (c.run.missing.empty()) {
            EXPECT_TRUE(page.console.empty()) << joined(page.console);
        }
    }
}
