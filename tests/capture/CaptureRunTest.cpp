// fogline-capture run as a program on the complete piece, at small frame
// counts: every frame costs a full 1920 x 1080 pass through the chain.

#include "CaptureProcess.h"
#include "PictureCompare.h"
#include "PngSequenceWriter.h"

#include "ofImage.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

fs::path frame(const fs::path& folder, int k) {
    return folder / PngSequenceWriter::fileName(k);
}

// "key=value" lines of ffprobe, one map per stream.
std::vector<std::map<std::string, std::string>> probeStreams(const fs::path& video) {
    const fs::path log = video.parent_path() / "ffprobe.txt";
    CaptureProcess probe({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                          "stream=codec_type,codec_name,pix_fmt,width,height,r_frame_rate,nb_frames,duration,sample_rate",
                          "-of", "default=noprint_wrappers=0:nokey=0", video.string()},
                         {}, log);
    probe.wait(std::chrono::seconds(60));
    std::vector<std::map<std::string, std::string>> streams;
    std::istringstream in(probe.output());
    for (std::string line; std::getline(in, line);) {
        if (line == "[STREAM]") streams.emplace_back();
        auto eq = line.find('=');
        if (eq != std::string::npos && !streams.empty()) streams.back()[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return streams;
}

std::vector<std::string> leftovers(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().string().find("partial") != std::string::npos) names.push_back(entry.path().string());
    }
    return names;
}

std::string display() {
    const char* d = std::getenv("DISPLAY");
    return d ? d : "";
}

TEST(CaptureRunEndToEnd, VideoAndPngsHaveTheRightShape) {
    const fs::path dir = freshTestFolder("shape");
    const fs::path video = dir / "piece.mp4";
    auto run = runCapture({"--frames", "3", "--png", (dir / "frames").string(), "--video", video.string()});
    ASSERT_EQ(run.code, 0) << run.output;
    // stderr is a file here: the summary only, no progress bar.
    EXPECT_NE(run.output.find("fogline-capture: wrote 3 of 3 frames"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find('\r'), std::string::npos) << run.output;

    auto streams = probeStreams(video);
    ASSERT_EQ(streams.size(), 2u);
    auto& v = streams[0]["codec_type"] == "video" ? streams[0] : streams[1];
    auto& a = streams[0]["codec_type"] == "video" ? streams[1] : streams[0];
    EXPECT_EQ(v["codec_name"], "h264");
    EXPECT_EQ(v["pix_fmt"], "yuv420p");
    EXPECT_EQ(v["width"], "1920");
    EXPECT_EQ(v["height"], "1080");
    EXPECT_EQ(v["r_frame_rate"], "60/1");
    EXPECT_EQ(v["nb_frames"], "3");
    EXPECT_EQ(a["codec_name"], "aac");
    // The sound ends with the pictures, give or take one AAC frame.
    const double videoSeconds = 3.0 / 60;
    const double aacFrame = 1024.0 / std::stod(a["sample_rate"]);
    EXPECT_NEAR(std::stod(a["duration"]), videoSeconds, aacFrame + 1.0 / 60) << a["duration"];

    for (int k = 0; k < 3; ++k) {
        ofImage image;
        ASSERT_TRUE(image.load(frame(dir / "frames", k).string())) << k;
        EXPECT_EQ(image.getWidth(), 1920);
        EXPECT_EQ(image.getHeight(), 1080);
        EXPECT_EQ(image.getImageType(), OF_IMAGE_COLOR);
    }
    EXPECT_FALSE(fs::exists(frame(dir / "frames", 3)));
    EXPECT_TRUE(leftovers(dir).empty());
}

TEST(CaptureRunEndToEnd, FrameFromAStartEqualsTheSameUpdateCapturedFromZero) {
    const fs::path dir = freshTestFolder("start");
    // Update 7 is frame 6 from 0 and frame 0 from 0.1 s; the later capture
    // starts at update 2, so its lead-in really is cut short.
    auto fromZero = runCapture({"--frames", "7", "--png", (dir / "zero").string()});
    ASSERT_EQ(fromZero.code, 0) << fromZero.output;
    auto fromStart = runCapture({"--start", "0.1", "--frames", "1", "--png", (dir / "start").string()});
    ASSERT_EQ(fromStart.code, 0) << fromStart.output;

    // Both are named by their number in the piece.
    EXPECT_FALSE(fs::exists(frame(dir / "start", 0)));
    auto picture = loadRgb(frame(dir / "start", 6));
    EXPECT_EQ(comparePictures(picture, loadRgb(frame(dir / "zero", 6))), "");
    // The neighbour differs, so the equality above says something.
    EXPECT_NE(comparePictures(picture, loadRgb(frame(dir / "zero", 5))), "");
}

TEST(CaptureRunEndToEnd, HeadlessGivesTheSamePixelsAsWithADisplay) {
    if (display().empty()) GTEST_SKIP() << "needs an X server (DISPLAY)";
    const fs::path dir = freshTestFolder("headless");
    // Update 6: the first whose picture holds every stage of the chain.
    const std::vector<std::string> args = {"--start", "0.0833", "--frames", "1", "--png"};
    auto args1 = args, args2 = args;
    args1.push_back((dir / "x").string());
    args2.push_back((dir / "egl").string());
    auto withDisplay = runCapture(args1);
    ASSERT_EQ(withDisplay.code, 0) << withDisplay.output;
    EXPECT_NE(withDisplay.output.find("hidden window"), std::string::npos) << withDisplay.output;
    auto headless = runCapture(args2, {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    ASSERT_EQ(headless.code, 0) << headless.output;
    EXPECT_NE(headless.output.find("EGL, no display"), std::string::npos) << headless.output;
    EXPECT_EQ(comparePictures(loadRgb(frame(dir / "x", 5)), loadRgb(frame(dir / "egl", 5))), "");
}

TEST(CaptureRunEndToEnd, CtrlCClosesAPlayableVideoOfTheFramesSoFar) {
    const fs::path dir = freshTestFolder("interrupt");
    const fs::path video = dir / "piece.mp4";
    CaptureProcess capture({CaptureProcess::executable().string(), "--frames", "40", "--quiet", "--png",
                            (dir / "frames").string(), "--video", video.string()},
                           {}, dir / "log.txt");
    ASSERT_TRUE(capture.started());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!fs::exists(frame(dir / "frames", 0)) && std::chrono::steady_clock::now() < deadline &&
           !capture.wait(std::chrono::seconds(0))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    capture.signal(SIGINT);
    auto code = capture.wait(std::chrono::seconds(300));
    ASSERT_TRUE(code.has_value());
    const std::string output = capture.output();
    EXPECT_EQ(*code, 130) << output;

    std::smatch m;
    ASSERT_TRUE(std::regex_search(output, m, std::regex("interrupted: wrote ([0-9]+) of 40 frames"))) << output;
    const int written = std::stoi(m[1]);
    EXPECT_GE(written, 1);
    EXPECT_LT(written, 40);
    EXPECT_TRUE(fs::exists(frame(dir / "frames", written - 1)));
    EXPECT_FALSE(fs::exists(frame(dir / "frames", written)));
    auto streams = probeStreams(video);
    ASSERT_FALSE(streams.empty()) << "the video does not open";
    for (auto& s : streams) {
        if (s["codec_type"] == "video") {
            EXPECT_EQ(s["nb_frames"], std::to_string(written));
        }
    }
    EXPECT_TRUE(leftovers(dir).empty());
}

} // namespace
