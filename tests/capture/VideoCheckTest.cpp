// What the capture checks a finished video against before it calls it done.

#include "VideoCheck.h"

#include "CaptureProcess.h"
#include "VideoEncoder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// One video of five frames with sound is encoded, then verified against the truth, against
// expectations wrong in one respect each, and under names whose file is cut short or absent.
TEST(VideoCheckEndToEnd, CountsFramesAndStreamsAndRefusesAFileThatDoesNotReadBack) {
    const fs::path dir = freshTestFolder("video-check");
    // One second of mono sound at a constant level. The settings keep a pointer to this vector, so
    // it has to outlive the encoding.
    const std::vector<std::int16_t> music(44100, 1000);
    VideoEncoder video;
    VideoEncoder::Settings s;
    s.path = (dir / "v.mp4").string();
    s.width = 16;
    s.height = 16;
    s.frames = 5;
    s.music = {&music, 44100, 1};
    std::string error;
    ASSERT_TRUE(video.start(s, &error)) << error;
    // The same grey picture, 16 * 16 * 3 = 768 bytes, serves for all five frames, because the
    // check is about their number and not what they show.
    const std::vector<std::uint8_t> frame(16 * 16 * 3, 128);
    for (int k = 0; k < 5; ++k) ASSERT_TRUE(video.write(frame.data(), k, &error)) << error;
    ASSERT_TRUE(video.finish(true, &error)) << error;

    // The last 1 KB holds the index that makes an MP4 readable.
    fs::copy_file(dir / "v.mp4", dir / "cut.mp4");
    // The copy is cut and not the video itself, since the first three rows still need it whole.
    fs::resize_file(dir / "cut.mp4", fs::file_size(dir / "v.mp4") - 1024);

    // The expectation is the number of frames and whether there is sound: {5, false} on this video
    // is refused for its one audio stream.
    struct Case {
        std::string file;
        VideoCheck::Expected expected;
        std::string mentions;  // empty: passes
    };
    const Case cases[] = {
        {"v.mp4", {5, true}, ""},
        {"v.mp4", {6, true}, "holds 5 frames, not 6"},
        {"v.mp4", {5, false}, "has 1 audio streams, not 0"},
        {"cut.mp4", {5, true}, "does not read back (ffprobe:"},
        {"missing.mp4", {5, true}, "does not read back"},
    };
    for (const auto& c : cases) {
        const bool ok = VideoCheck::verify((dir / c.file).string(), c.expected, &error);
        // Success is expected exactly where no text is given. The error is looked at only after a
        // refusal, as the string is shared by all rows and by the encoding before them.
        EXPECT_EQ(ok, c.mentions.empty()) << c.file << " " << c.mentions;
        if (!c.mentions.empty()) {
            EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
        }
    }
}

// Each container a user may name lists its streams its own way (MPEG-TS
// names each again in its program): every one is published, counted once.
TEST(VideoCheckEndToEnd, EveryContainerOfTheTableIsPublished) {
    const fs::path dir = freshTestFolder("video-containers");
    const std::vector<std::int16_t> music(44100, 1000);
    const std::vector<std::uint8_t> frame(16 * 16 * 3, 90);
    // Only the file's extension changes from round to round; size, frame count and music stay the
    // same.
    for (const char* extension : {"ts", "m2ts", "mts", "mkv", "mov", "mp4", "nut", "avi"}) {
        const fs::path file = dir / (std::string("v.") + extension);
        VideoEncoder video;
        VideoEncoder::Settings s;
        s.path = file.string();
        s.width = 16;
        s.height = 16;
        s.frames = 4;
        s.music = {&music, 44100, 1};
        std::string error;
        ASSERT_TRUE(video.start(s, &error)) << extension << ": " << error;
        for (int k = 0; k < 4; ++k) ASSERT_TRUE(video.write(frame.data(), k, &error)) << extension << ": " << error;
        // A failure here is noted and the loop goes on to the other containers, whereas a failed
        // start or write ends the test.
        EXPECT_TRUE(video.finish(true, &error)) << extension << ": " << error;
        EXPECT_TRUE(VideoCheck::verify(file.string(), {4, true}, &error)) << extension << ": " << error;
    }
}

} // namespace
