#include "Programs.h"
#include "FarmTestSupport.h"
#include "PngFrameNames.h"
#include "SegmentJoin.h"

#include "ofSoundPlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Sums the concat list's durations the way the demuxer does, in
// microseconds: where it starts each file.
std::vector<std::int64_t> fileStarts(const std::string& list) {
    std::vector<std::int64_t> starts{0};
    std::istringstream in(list);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("duration ", 0) != 0) continue;
        const std::string value = line.substr(9);
        const auto point = value.find('.');
        const std::int64_t us = std::stoll(value.substr(0, point)) * 1000000 + std::stoll(value.substr(point + 1));
        starts.push_back(starts.back() + us);
    }
    return starts;
}

TEST(SegmentJoin, ConcatListStartsEverySegmentAtItsExactTime) {
    // 47 frames at 60 fps is not a whole number of microseconds; rounded
    // per segment, the error would grow by a third of one per join.
    for (const auto& [k, fps] : std::vector<std::pair<int, int>>{{47, 60}, {120, 60}, {7, 24}, {1, 60}}) {
        const SegmentPlan plan = testPlan(1001, 9400, k, fps);
        const std::string list = SegmentJoin::concatList(plan);
        const auto segments = plan.segments();
        const auto starts = fileStarts(list);
        ASSERT_EQ(starts.size(), segments.size() + 1);
        for (std::size_t i = 0; i <= segments.size(); ++i) {
            const std::int64_t frame = i < segments.size() ? segments[i].first : plan.firstFrame + plan.frameCount;
            const double exact = static_cast<double>(frame - plan.firstFrame) * 1e6 / fps;
            // Within a microsecond of exact everywhere: far below half a tick
            // of any container's time base.
            ASSERT_LE(std::abs(static_cast<double>(starts[i]) - exact), 1.0) << "K " << k << " segment " << i;
        }
    }
    EXPECT_NE(SegmentJoin::concatList(testPlan(0, 3, 2)).find("file segment-000001.mp4\nduration 0.016667\n"),
              std::string::npos);
}

// A second of a video's sound, mono.
std::vector<float> decodeAudio(const fs::path& video) {
    const std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-i", video.string(), "-t", "1", "-map", "0:a:0",
                                           "-ac", "1", "-f", "f32le", "-"};
    ProgramResult r = runProgram(argv, std::chrono::minutes(2));
    std::vector<float> samples(r.ok() ? r.output.size() / sizeof(float) : 0);
    if (!samples.empty()) std::memcpy(samples.data(), r.output.data(), samples.size() * sizeof(float));
    return samples;
}

// The lag (in samples) at which b best matches a, searched over [0, maxLag].
int bestLag(const std::vector<float>& a, const std::vector<float>& b, int maxLag, double* score) {
    const std::size_t n = std::min<std::size_t>(a.size(), 22050);
    int best = -1;
    *score = -2;
    for (int lag = 0; lag <= maxLag; ++lag) {
        if (static_cast<std::size_t>(lag) + n > b.size()) break;
        double ab = 0, aa = 0, bb = 0;
        for (std::size_t i = 0; i < n; ++i) {
            ab += a[i] * b[i + static_cast<std::size_t>(lag)];
            aa += a[i] * a[i];
            bb += b[i + static_cast<std::size_t>(lag)] * b[i + static_cast<std::size_t>(lag)];
        }
        const double c = ab / std::sqrt(aa * bb + 1e-20);
        if (c > *score) {
            *score = c;
            best = lag;
        }
    }
    return best;
}

TEST(SegmentJoinEndToEnd, JoinsFrameExactWithTheMusicFromTheRangeStart) {
    // 235 frames in five segments of 47, starting at 10 s.
    const fs::path dir = freshFarmFolder("join");
    const WorkFolder folder(dir / "w");
    const SegmentPlan plan = testPlan(600, 235, 47);
    const fs::path output = dir / "joined.mp4";
    ASSERT_TRUE(makeDoneSegments(folder, plan, output.string()));

    ProgramResult join = runProgram({farmProgram(), "join", "--workdir", folder.path().string()}, std::chrono::minutes(5));
    ASSERT_TRUE(join.ok()) << join.output;
    EXPECT_NE(join.output.find("joined 5 segments"), std::string::npos) << join.output;

    // Every picture of the segments, in order, untouched, at even times.
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < 5; ++i) {
        for (const auto& line : videoFrameMd5(folder.segmentFile(i))) expected.push_back(line.substr(line.rfind(',')));
    }
    const auto joined = videoFrameMd5(output);
    ASSERT_EQ(joined.size(), 235u);
    const auto times = presentationTimes(joined);
    for (std::size_t k = 0; k < joined.size(); ++k) {
        EXPECT_EQ(joined[k].substr(joined[k].rfind(',')), expected[k]) << "frame " << k;
        EXPECT_EQ(times[k], static_cast<long long>(k)) << "frame " << k;
    }

    // The sound: exactly as long as the pictures, and the music from 10 s.
    ProgramResult probe = runProgram({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                      "stream=duration_ts,sample_rate,start_time", "-of", "default=nw=1", output.string()},
                                     std::chrono::minutes(1));
    EXPECT_NE(probe.output.find("duration_ts=172725"), std::string::npos) << probe.output;  // 235 / 60 * 44100
    EXPECT_NE(probe.output.find("start_time=0.000000"), std::string::npos) << probe.output;
    const auto sound = decodeAudio(output);
    // The music as the piece decodes it, from half a second earlier: the
    // best match is half a second in.
    setenv("ALSOFT_DRIVERS", "null", 1);
    ofSoundPlayer player;
    ASSERT_TRUE(player.load((fs::path(FOGLINE_BINARY_DIR) / "data" / "music.mp3").string()));
    const auto channels = static_cast<std::size_t>(player.getChannels());
    std::vector<float> music;
    for (std::size_t i = (441000 - 22050) * channels; i < (441000 + 66150) * channels; i += channels) {
        float sum = 0;
        for (std::size_t c = 0; c < channels; ++c) sum += player.getSamples()[i + c] / 32768.0f;
        music.push_back(sum / static_cast<float>(channels));
    }
    ASSERT_FALSE(sound.empty());
    ASSERT_FALSE(music.empty());
    double score = 0;
    const int lag = bestLag(sound, music, 44100, &score);
    EXPECT_NEAR(lag, 22050, 2) << "correlation " << score;
    EXPECT_GT(score, 0.9);
    EXPECT_FALSE(fs::exists(dir / "joined.partial.mp4"));
}

TEST(SegmentJoinEndToEnd, RefusesASegmentThatNoLongerMatchesItsChecksum) {
    const fs::path dir = freshFarmFolder("join-tampered");
    const WorkFolder folder(dir / "w");
    const fs::path output = dir / "joined.mp4";
    ASSERT_TRUE(makeDoneSegments(folder, testPlan(0, 6, 2), output.string()));
    {
        std::fstream f(folder.segmentFile(1), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(-10, std::ios::end);
        f.put('x');
    }
    ProgramResult join = runProgram({farmProgram(), "join", "--workdir", folder.path().string()}, std::chrono::minutes(5));
    EXPECT_TRUE(join.finished);
    EXPECT_EQ(WEXITSTATUS(join.status), 1);
    EXPECT_NE(join.output.find("segment 1 does not match its checksum; nothing joined"), std::string::npos) << join.output;
    EXPECT_FALSE(fs::exists(output));
    EXPECT_FALSE(fs::exists(dir / "joined.partial.mp4"));
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string contents(const fs::path& file) {
    std::string text;
    std::getline(std::ifstream(file), text, '\0');
    return text;
}

TEST(SegmentJoinEndToEnd, PngsArePutInPlaceAsHardLinksOrElseCheckedCopies) {
    const fs::path dir = freshFarmFolder("join-png");
    const WorkFolder folder(dir / "w");
    SegmentPlan plan = testPlan(10, 5, 2);
    plan.video = false;
    plan.png = true;
    const fs::path frames = dir / "frames";
    ASSERT_TRUE(makeDoneSegments(folder, plan, frames.string()));
    // A frame of the range an earlier render left is replaced; nothing else
    // is touched.
    fs::create_directories(frames);
    std::ofstream(frames / "frame_000011.png") << "earlier";
    std::ofstream(frames / "frame_000009.png") << "another range";
    std::ofstream(frames / "notes.txt") << "mine";
    const std::vector<std::string> expected = {"frame_000009.png", "frame_000010.png", "frame_000011.png",
                                               "frame_000012.png", "frame_000013.png", "frame_000014.png",
                                               "notes.txt"};

    const auto joinInto = [&](const fs::path& target) {
        EXPECT_TRUE(folder.update([&](Manifest& m) { m.pngOutput = target.string(); }, nullptr));
        return runProgram({farmProgram(), "join", "--workdir", folder.path().string()}, std::chrono::minutes(2));
    };
    for (int run = 0; run < 2; ++run) {  // the second finds its links in place
        ProgramResult join = joinInto(frames);
        ASSERT_TRUE(join.ok()) << join.output;
        EXPECT_NE(join.output.find("joined 3 segments into 5 PNGs in " + frames.string() + " (hard links)"),
                  std::string::npos)
            << join.output;
        EXPECT_EQ(namesIn(frames), expected);
        for (std::int64_t k = 10; k < 15; ++k) {
            const std::string name = PngFrameNames::fileName(k);
            const fs::path source = folder.pngFolder(static_cast<std::size_t>((k - 10) / 2)) / name;
            EXPECT_TRUE(fs::equivalent(frames / name, source)) << name;
        }
        EXPECT_EQ(contents(frames / "frame_000009.png"), "another range");
        EXPECT_EQ(contents(frames / "notes.txt"), "mine");
    }
    FarmRun status = runFarm({"status", folder.path().string()});
    EXPECT_NE(status.output.find("joined: " + frames.string() + "/ (verified)"), std::string::npos) << status.output;

    // Across file systems a link cannot be made: copies, the same bytes.
    const fs::path elsewhere = fs::path("/dev/shm") / ("fogline-join-png-" + std::to_string(getpid()));
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere);
    struct stat here {}, there {};
    ASSERT_EQ(stat(dir.c_str(), &here), 0);
    ASSERT_EQ(stat(elsewhere.c_str(), &there), 0);
    ASSERT_NE(here.st_dev, there.st_dev) << "/dev/shm must be another file system for this test";
    ProgramResult join = joinInto(elsewhere);
    EXPECT_TRUE(join.ok()) << join.output;
    EXPECT_NE(join.output.find("5 PNGs in " + elsewhere.string() + " (copies)"), std::string::npos) << join.output;
    EXPECT_EQ(namesIn(elsewhere), std::vector<std::string>(expected.begin() + 1, expected.end() - 1));
    for (const auto& name : namesIn(elsewhere)) EXPECT_EQ(contents(elsewhere / name), contents(frames / name)) << name;
    fs::remove_all(elsewhere);
}

} // namespace
