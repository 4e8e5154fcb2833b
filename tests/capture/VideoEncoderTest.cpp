// The encoder at a small size with the real ffmpeg: the sound is the slice of
// the music that goes with the frames, exact to the sample, and a video that
// ffmpeg failed to finish is never put in place, whatever its exit status.

#include "VideoEncoder.h"

#include "AudioDecode.h"
#include "CaptureProcess.h"
#include "FakeProgram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

constexpr int width = 32;
constexpr int height = 18;
constexpr int fps = 30;
constexpr int rate = 44100;

// Three seconds of stereo noise: every stretch of it is unlike every other,
// so a correlation peak names one offset.
std::vector<std::int16_t> noiseMusic() {
    std::vector<std::int16_t> samples(3 * rate * 2);
    std::uint32_t state = 12345;
    for (auto& s : samples) {
        state = state * 1664525u + 1013904223u;
        s = static_cast<std::int16_t>(static_cast<int>(state >> 16) % 16001 - 8000);
    }
    return samples;
}

VideoEncoder::Settings smallVideo(const fs::path& path, std::int64_t startFrame, std::int64_t frames) {
    VideoEncoder::Settings s;
    s.path = path.string();
    s.width = width;
    s.height = height;
    s.fps = fps;
    s.startFrame = startFrame;
    s.frames = frames;
    return s;
}

bool encode(VideoEncoder& video, const VideoEncoder::Settings& settings, std::string* error) {
    if (!video.start(settings, error)) return false;
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(width * height * 3));
    for (std::int64_t k = 0; k < settings.frames; ++k) {
        std::fill(frame.begin(), frame.end(), static_cast<std::uint8_t>(k * 20));
        if (!video.write(frame.data(), k, error)) return false;
    }
    return video.finish(true, error);
}

double rms(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
    return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

TEST(VideoEncoderEndToEnd, TheSoundIsTheMusicFromTheStartCutToTheSample) {
    const fs::path dir = freshTestFolder("encoder-sound");
    const auto music = noiseMusic();
    std::vector<float> left(music.size() / 2);
    for (std::size_t i = 0; i < left.size(); ++i) left[i] = music[2 * i] / 32768.0f;

    struct Case {
        std::int64_t startFrame, frames;
    };
    // From 1.5 s; from 2.8 s, where the music ends 0.2 s into the video; and
    // a length that is no whole number of milliseconds (7 / 30 s).
    for (const Case c : {Case{45, 9}, Case{84, 12}, Case{20, 7}}) {
        const fs::path path = dir / ("from-" + std::to_string(c.startFrame) + ".mp4");
        VideoEncoder video;
        auto settings = smallVideo(path, c.startFrame, c.frames);
        settings.music = {&music, rate, 2};
        std::string error;
        ASSERT_TRUE(encode(video, settings, &error)) << error;

        const std::int64_t first = SoundTrack::firstSample(c.startFrame, fps, rate);
        const std::int64_t count = SoundTrack::sampleCount(c.frames, fps, rate);
        EXPECT_EQ(first, c.startFrame * rate / fps);
        const DecodedAudio sound = decodeAudio(path);
        ASSERT_EQ(sound.sampleRate, rate) << sound.error;
        EXPECT_EQ(sound.samples, count) << "the length, to the sample";
        ASSERT_GE(static_cast<std::int64_t>(sound.left.size()), count);

        const std::size_t heard = static_cast<std::size_t>(
            std::min<std::int64_t>(count, static_cast<std::int64_t>(left.size()) - first));
        EXPECT_EQ(bestOffset(sound.left, heard, left, first - 2000, first + 2000), first);
        if (heard < static_cast<std::size_t>(count)) {
            EXPECT_LT(rms(sound.left, heard + 2048, static_cast<std::size_t>(count)), 1e-3)
                << "silence past the music's end";
        }
    }
}

// Moving noise, with a cut to other noise at sceneCut: the frames x264
// finds hardest to encode the same way twice.
std::vector<std::uint8_t> noisyFrame(int w, int h, std::int64_t k, std::int64_t sceneCut) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w * h * 3));
    const std::uint32_t seed = k < sceneCut ? 1u : 2u;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // A fixed noise texture sliding by two pixels a frame, plus some
            // noise of the frame's own.
            std::uint32_t a = (static_cast<std::uint32_t>(x + 2 * k) * 73856093u) ^
                              (static_cast<std::uint32_t>(y) * 19349663u) ^ (seed * 83492791u);
            std::uint32_t b = a ^ (static_cast<std::uint32_t>(k) * 2654435761u);
            a = (a ^ (a >> 13)) * 1274126177u;
            b = (b ^ (b >> 15)) * 2246822519u;
            for (int c = 0; c < 3; ++c) {
                rgb[static_cast<std::size_t>((y * w + x) * 3 + c)] =
                    static_cast<std::uint8_t>(((a >> (8 * c)) & 0xff) * 3 / 4 + ((b >> (8 * c)) & 0x3f));
            }
        }
    }
    return rgb;
}

std::vector<std::string> frameMd5(const fs::path& video) {
    std::string error;
    const std::string text =
        programOutput({"ffmpeg", "-v", "error", "-nostdin", "-i", video.string(), "-map", "0:v:0", "-f", "framemd5", "-"},
                      &error);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    }
    return lines;
}

TEST(VideoEncoderEndToEnd, RangesSplitAtKeyFramesJoinIntoExactlyTheVideoOfTheWholeRange) {
    const fs::path dir = freshTestFolder("encoder-segments");
    // 25 fps: every segment a whole number of milliseconds, so that the
    // concat demuxer needs no durations.
    constexpr int w = 192, h = 108, rate = 25, interval = 4, total = 20, segment = 8, sceneCut = 10;
    auto encodeRange = [&](const fs::path& path, std::int64_t first, std::int64_t count) {
        VideoEncoder video;
        VideoEncoder::Settings s = smallVideo(path, first, count);
        s.width = w;
        s.height = h;
        s.fps = rate;
        s.keyframeInterval = interval;
        std::string error;
        bool ok = video.start(s, &error);
        for (std::int64_t k = first; ok && k < first + count; ++k) {
            ok = video.write(noisyFrame(w, h, k, sceneCut).data(), k - first, &error);
        }
        ok = ok && video.finish(true, &error);
        EXPECT_TRUE(ok) << error;
    };
    encodeRange(dir / "whole.mp4", 0, total);
    std::string list = "ffconcat version 1.0\n";
    for (int first = 0; first < total; first += segment) {
        const std::string name = "part-" + std::to_string(first) + ".mp4";
        encodeRange(dir / name, first, std::min(segment, total - first));
        list += "file " + name + "\n";
    }
    std::ofstream(dir / "list.txt") << list;
    std::string error;
    programOutput({"ffmpeg", "-v", "error", "-nostdin", "-f", "concat", "-i", (dir / "list.txt").string(), "-c",
                   "copy", (dir / "joined.mp4").string()},
                  &error);
    ASSERT_EQ(error, "");

    const auto whole = frameMd5(dir / "whole.mp4");
    ASSERT_EQ(whole.size(), static_cast<std::size_t>(total));
    EXPECT_EQ(frameMd5(dir / "joined.mp4"), whole);
}

TEST(VideoEncoderEndToEnd, AVideoFfmpegFailedToFinishIsNeverPutInPlace) {
    const fs::path dir = freshTestFolder("encoder-full-disk");
    // The real ffmpeg on a disk that is full after a few kilobytes, without
    // -xerror: it reports "Error writing trailer" and still exits 0.
    const fs::path ffmpeg = writeFakeProgram(dir / "bin", "ffmpeg",
                                             "for a; do shift; [ \"$a\" = -xerror ] || set -- \"$@\" \"$a\"; done\n"
                                             "ulimit -f 1\n"
                                             "trap '' XFSZ\n"
                                             "exec /usr/bin/ffmpeg \"$@\"\n");
    VideoEncoder video;
    auto settings = smallVideo(dir / "v.mp4", 0, 60);
    settings.program = ffmpeg.string();
    std::string error;
    EXPECT_FALSE(encode(video, settings, &error));
    EXPECT_NE(error.find("ffmpeg reported an error although it exited with status 0"), std::string::npos) << error;
    EXPECT_NE(error.find("File too large"), std::string::npos) << error;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"bin"}) << "no video and no temporary file";
}

TEST(VideoEncoderEndToEnd, AnFfmpegThatStopsReadingIsEndedNotWaitedForForever) {
    const fs::path dir = freshTestFolder("encoder-stalled");
    const fs::path ffmpeg = writeFakeProgram(dir / "bin", "ffmpeg", "exec sleep 600\n");
    VideoEncoder video;
    // A frame larger than a pipe holds, so that the write has to wait.
    auto settings = smallVideo(dir / "v.mp4", 0, 1);
    settings.width = 256;
    settings.height = 128;
    settings.program = ffmpeg.string();
    settings.stallTimeout = std::chrono::milliseconds(300);
    std::string error;
    ASSERT_TRUE(video.start(settings, &error)) << error;
    const std::vector<std::uint8_t> frame(256 * 128 * 3, 7);
    EXPECT_FALSE(video.write(frame.data(), 0, &error));
    EXPECT_NE(error.find("ffmpeg took no input for 0.3 s (killed by signal"), std::string::npos) << error;
    EXPECT_TRUE(video.finish(false, &error));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"bin"});
}

} // namespace
