// fogline-capture run as a program on the complete piece, at small frame
// counts: every frame costs a full 1920 x 1080 pass through the chain.

#include "AudioDecode.h"
#include "CaptureProcess.h"
#include "PictureCompare.h"
#include "PngSequenceWriter.h"
#include "ProgressReport.h"
#include "VideoCheck.h"

#include "ofImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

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

TEST(CaptureRunEndToEnd, AVideoFromAStartHasTheRightShapeAndTheMusicFromThatStart) {
    const fs::path dir = freshTestFolder("shape");
    const fs::path video = dir / "piece.mp4";
    const fs::path frames = dir / "frames";
    // What an earlier capture left: replaced and cleared with --overwrite,
    // and nothing else touched.
    fs::create_directories(frames);
    std::ofstream(video) << "an earlier video";
    std::ofstream(frames / "frame_000000.png") << "an earlier frame";
    std::ofstream(frames / "notes.txt") << "kept";
    // Half-second frames: a second of sound from 1.5 s, after three lead-in
    // updates.
    constexpr int fps = 2;
    constexpr double start = 1.5;
    auto run = runCapture({"--fps", "2", "--start", "1.5", "--frames", "2", "--png", frames.string(), "--video",
                           video.string(), "--overwrite"});
    ASSERT_EQ(run.code, 0) << run.output;
    // stderr is a file here: the summary only, no progress bar.
    EXPECT_NE(run.output.find("fogline-capture: wrote 2 of 2 frames"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find('\r'), std::string::npos) << run.output;
    EXPECT_EQ(PngSequenceWriter::framesIn(frames.string()),
              (std::vector<std::string>{"frame_000003.png", "frame_000004.png"}));
    EXPECT_TRUE(fs::exists(frames / "notes.txt"));

    auto streams = probeStreams(video);
    ASSERT_EQ(streams.size(), 2u);
    auto& v = streams[0]["codec_type"] == "video" ? streams[0] : streams[1];
    auto& a = streams[0]["codec_type"] == "video" ? streams[1] : streams[0];
    EXPECT_EQ(v["codec_name"], "h264");
    EXPECT_EQ(v["pix_fmt"], "yuv420p");
    EXPECT_EQ(v["width"], "1920");
    EXPECT_EQ(v["height"], "1080");
    EXPECT_EQ(v["r_frame_rate"], "2/1");
    EXPECT_EQ(v["nb_frames"], "2");
    EXPECT_EQ(a["codec_name"], "aac");

    // The sound is the music from the start, to the sample, as long as the
    // pictures: found in the music decoded apart, by another decoder.
    const DecodedAudio sound = decodeAudio(video);
    const DecodedAudio music = decodeAudio(fs::path(FOGLINE_BINARY_DIR) / "data" / "music.mp3");
    ASSERT_GT(sound.sampleRate, 0) << sound.error;
    ASSERT_EQ(music.sampleRate, sound.sampleRate) << music.error;
    const std::int64_t at = std::llround(start * music.sampleRate);
    const std::int64_t length = sound.sampleRate * 2 / fps;
    EXPECT_EQ(sound.samples, length);
    ASSERT_GE(static_cast<std::int64_t>(sound.left.size()), length);
    EXPECT_EQ(bestOffset(sound.left, static_cast<std::size_t>(length), music.left, at - music.sampleRate / 2,
                         at + music.sampleRate / 2),
              at);

    for (int k = 3; k <= 4; ++k) {
        ofImage image;
        ASSERT_TRUE(image.load(frame(frames, k).string())) << k;
        EXPECT_EQ(image.getWidth(), 1920);
        EXPECT_EQ(image.getHeight(), 1080);
        EXPECT_EQ(image.getImageType(), OF_IMAGE_COLOR);
    }
    EXPECT_TRUE(leftovers(dir).empty());
}

// The piece treats music it cannot load as none; so does the capture, and
// says so before it renders.
// What a script reads: the report's blocks from the first to the outcome,
// and a file name as long as the file system allows.
TEST(CaptureRunEndToEnd, ProgressAsDataAndANameAtTheLengthLimit) {
    const fs::path dir = freshTestFolder("progress-data");
    const fs::path video = dir / (std::string(251, 'v') + ".mp4");
    auto run = runCapture({"--frames", "2", "--size", "32x18", "--video", video.string(), "--progress",
                           (dir / "progress.txt").string()});
    ASSERT_EQ(run.code, 0) << run.output;
    std::string error;
    EXPECT_TRUE(VideoCheck::verify(video.string(), {2, true}, &error)) << error;
    std::ifstream in(dir / "progress.txt");
    const std::string report{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(report.rfind("total=2\nframe=0\n", 0), 0u) << report;
    EXPECT_NE(report.find("\nrenderer=llvmpipe"), std::string::npos) << report;
    EXPECT_NE(report.find("\nframe=1\nelapsed="), std::string::npos) << report;
    EXPECT_TRUE(report.ends_with("\nframe=2\nelapsed=" + ProgressReport::value(report, "elapsed") +
                                 "\noutcome=done\nprogress=end\n"))
        << report;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2) << "no temporary file left";
}

TEST(CaptureRunEndToEnd, UnusableMusicMeansAVideoWithoutSound) {
    const fs::path dir = freshTestFolder("empty-music");
    // A copy of the capture with a data folder of its own beside it.
    fs::create_directories(dir / "bin" / "data");
    fs::copy_file(CaptureProcess::executable(), dir / "bin" / "fogline-capture");
    fs::create_symlink(fs::path(FOGLINE_BINARY_DIR) / "data" / "noise.png", dir / "bin" / "data" / "noise.png");
    std::ofstream(dir / "bin" / "data" / "music.mp3");
    const fs::path video = dir / "v.mp4";
    CaptureProcess capture({(dir / "bin" / "fogline-capture").string(), "--frames", "1", "--video", video.string()},
                           {}, dir / "output.txt");
    const auto code = capture.waitWhileRunning();
    const std::string output = capture.output();
    ASSERT_EQ(code, 0) << output;
    const auto warning = output.find("fogline-capture: warning: no usable music (");
    EXPECT_NE(warning, std::string::npos) << output;
    EXPECT_LT(warning, output.find("fogline-capture: wrote 1 of 1 frames")) << output;
    EXPECT_EQ(output.find("[error]"), std::string::npos) << "said once, by the capture: " << output;
    std::string error;
    EXPECT_TRUE(VideoCheck::verify(video.string(), {1, false}, &error)) << error;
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
    // Like every GL test: a machine without X must not pass by skipping it.
    ASSERT_FALSE(display().empty()) << "needs an X server (DISPLAY)";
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

} // namespace
