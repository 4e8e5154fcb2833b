/*
 * Checks that finished segments become one video or one PNG folder with no frame lost, moved or
 * changed, and that a join which must not happen leaves nothing behind. The first test looks at
 * the concat list alone. The end-to-end tests fake rendered segments with makeDoneSegments, alter
 * the files or the manifest, run the built farm's join on the work folder and inspect the output.
 * The manifest carries the output paths and the overwrite flag to that separate process, so
 * changes must be saved with folder.update before the join starts.
 */
#include "Programs.h"
#include "MediaCheck.h"
#include "FarmTestSupport.h"
#include "PngFrameNames.h"
#include "SegmentJoin.h"

#include "ofSoundPlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Sums the concat list's durations the way the demuxer does, in
// microseconds: where it starts each file.
std::vector<std::int64_t> fileStarts(const std::string& list) {
    // Starting with 0 gives one entry more than there are durations; the last is the end of the
    // whole video.
    std::vector<std::int64_t> starts{0};
    std::istringstream in(list);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("duration ", 0) != 0) continue;
        const std::string value = line.substr(9);
        const auto point = value.find('.');
        // The fraction is read as a whole number of microseconds, which needs exactly six
        // decimals: "0.016667" gives 0 * 1000000 + 16667. A value written as "0.5" would count as
        // 5.
        const std::int64_t us = std::stoll(value.substr(0, point)) * 1000000 + std::stoll(value.substr(point + 1));
        starts.push_back(starts.back() + us);
    }
    return starts;
}

TEST(SegmentJoin, ConcatListStartsEverySegmentAtItsExactTime) {
    // 47 frames at 60 fps is not a whole number of microseconds; rounded
    // per segment, the error would grow by a third of one per join.
    for (const auto& [k, fps] : std::vector<std::pair<int, int>>{{47, 60}, {120, 60}, {7, 24}, {1, 60}}) {
        // A first frame other than 0 shows that the times count from the start of the range, not
        // of the piece. With K = 47 there are 200 segments, enough for a third of a microsecond
        // per join to add up to about 66 and fail the bound of 1.
        const SegmentPlan plan = testPlan(1001, 9400, k, fps);
        const std::string list = SegmentJoin::concatList(plan);
        const auto segments = plan.segments();
        const auto starts = fileStarts(list);
        ASSERT_EQ(starts.size(), segments.size() + 1);
        for (std::size_t i = 0; i <= segments.size(); ++i) {
            // The extra round at i == segments.size() checks the end of the last segment: frame
            // 1001 + 9400 = 10401, the one after the range.
            const std::int64_t frame = i < segments.size() ? segments[i].first : plan.firstFrame + plan.frameCount;
            const double exact = static_cast<double>(frame - plan.firstFrame) * 1e6 / fps;
            // Within a microsecond of exact everywhere: far below half a tick
            // of any container's time base.
            ASSERT_LE(std::abs(static_cast<double>(starts[i]) - exact), 1.0) << "K " << k << " segment " << i;
        }
    }
    // Segment 1 holds frame 2 alone, from 33333 to 50000 microseconds, so its duration is 16667.
    // The match also pins the file name without a folder and the six decimals that fileStarts
    // relies on.
    EXPECT_NE(SegmentJoin::concatList(testPlan(0, 3, 2)).find("file segment-000001.mp4\nduration 0.016667\n"),
              std::string::npos);
}

// A second of a video's sound, mono.
std::vector<float> decodeAudio(const fs::path& video) {
    // Raw 32-bit floats without a header go to standard output, so the captured bytes are the
    // samples themselves. -t stands after the input and limits what is written to one second.
    const std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-i", video.string(), "-t", "1", "-map", "0:a:0",
                                           "-ac", "1", "-f", "f32le", "-"};
    ProgramResult r = runProgram(argv, std::chrono::minutes(2));
    // A failed decode gives no samples, which the caller must rule out before it correlates.
    std::vector<float> samples(r.ok() ? r.output.size() / sizeof(float) : 0);
    if (!samples.empty()) std::memcpy(samples.data(), r.output.data(), samples.size() * sizeof(float));
    return samples;
}

// The lag (in samples) at which b best matches a, searched over [0, maxLag].
int bestLag(const std::vector<float>& a, const std::vector<float>& b, int maxLag, double* score) {
    // At most half a second of a is compared (22050 samples at 44100 Hz). The same n is used at
    // all lags, so the scores are comparable.
    const std::size_t n = std::min<std::size_t>(a.size(), 22050);
    int best = -1;
    *score = -2;
    for (int lag = 0; lag <= maxLag; ++lag) {
        // Larger lags would reach even further past the end of b, so the search stops here. If not
        // even lag 0 fits, the result stays -1 with a score of -2.
        if (static_cast<std::size_t>(lag) + n > b.size()) break;
        double ab = 0, aa = 0, bb = 0;
        for (std::size_t i = 0; i < n; ++i) {
            ab += a[i] * b[i + static_cast<std::size_t>(lag)];
            aa += a[i] * a[i];
            bb += b[i + static_cast<std::size_t>(lag)] * b[i + static_cast<std::size_t>(lag)];
        }
        // Normalised correlation lies between -1 and 1 and does not depend on loudness, so a
        // quieter copy of the same music still scores near 1. The tiny addend keeps silence from
        // dividing by zero. The starting score of -2 is below any real one, so the first lag tried
        // is taken.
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
    // At 60 fps frame 600 is second 10. The range deliberately does not start at 0, or music taken
    // from the start of the piece would pass as well.
    const SegmentPlan plan = testPlan(600, 235, 47);
    const fs::path output = dir / "joined.mp4";
    ASSERT_TRUE(makeDoneSegments(folder, plan, output.string()));

    ProgramResult join = runProgram({farmProgram(), "join", "--workdir", folder.path().string()}, std::chrono::minutes(5));
    ASSERT_TRUE(join.ok()) << join.output;
    EXPECT_NE(join.output.find("joined 5 segments"), std::string::npos) << join.output;

    // Every picture of the segments, in order, untouched, at even times.
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < 5; ++i) {
        // From the last comma on, a line holds only the hash of the decoded picture. The times
        // before it are dropped because they restart in each segment file but run on in the joined
        // video.
        for (const auto& line : videoFrameMd5(folder.segmentFile(i))) expected.push_back(line.substr(line.rfind(',')));
    }
    const auto joined = videoFrameMd5(output);
    // Fatal, because the loop below uses the joined video's frame number as an index.
    ASSERT_EQ(joined.size(), 235u);
    const auto times = presentationTimes(joined);
    for (std::size_t k = 0; k < joined.size(); ++k) {
        EXPECT_EQ(joined[k].substr(joined[k].rfind(',')), expected[k]) << "frame " << k;
        // One tick per frame: the list must read 0, 1, 2 up to 234, so a gap or an overlap at a
        // join shows as a jump.
        EXPECT_EQ(times[k], static_cast<long long>(k)) << "frame " << k;
    }

    // The sound: exactly as long as the pictures, and the music from 10 s.
    ProgramResult probe = runProgram({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                      "stream=duration_ts,sample_rate,start_time", "-of", "default=nw=1", output.string()},
                                     std::chrono::minutes(1));
    // duration_ts counts samples here, so the comparison is exact where seconds would be rounded.
    EXPECT_NE(probe.output.find("duration_ts=172725"), std::string::npos) << probe.output;  // 235 / 60 * 44100
    EXPECT_NE(probe.output.find("start_time=0.000000"), std::string::npos) << probe.output;
    const auto sound = decodeAudio(output);
    // The music as the piece decodes it, from half a second earlier: the
    // best match is half a second in.
    setenv("ALSOFT_DRIVERS", "null", 1);
    // The variable is set before the player exists, since OpenAL Soft chooses its driver when it
    // is opened. The null driver lets the music load on a machine without a sound device.
    ofSoundPlayer player;
    ASSERT_TRUE(player.load((fs::path(FOGLINE_BINARY_DIR) / "data" / "music.mp3").string()));
    const auto channels = static_cast<std::size_t>(player.getChannels());
    std::vector<float> music;
    // In samples per channel, 441000 is second 10 at 44100 Hz. The excerpt runs from 9.5 s to 11.5
    // s, 88200 samples, which covers the largest lag plus the compared half second (44100 + 22050
    // = 66150). Channels are interleaved, so one step of i is one moment in time.
    for (std::size_t i = (441000 - 22050) * channels; i < (441000 + 66150) * channels; i += channels) {
        float sum = 0;
        // Scales 16-bit samples to floats between -1 and 1; the channels are averaged to mono, as
        // decodeAudio asks ffmpeg to do.
        for (std::size_t c = 0; c < channels; ++c) sum += player.getSamples()[i + c] / 32768.0f;
        music.push_back(sum / static_cast<float>(channels));
    }
    ASSERT_FALSE(sound.empty());
    ASSERT_FALSE(music.empty());
    double score = 0;
    // The order of the arguments matters: the joined sound is held still and looked for inside the
    // longer excerpt. Found at 22050, it starts at 9.5 s + 0.5 s = 10 s.
    const int lag = bestLag(sound, music, 44100, &score);
    EXPECT_NEAR(lag, 22050, 2) << "correlation " << score;
    // Some lag wins even between unrelated sounds; the high score shows that the match is real.
    EXPECT_GT(score, 0.9);
    EXPECT_FALSE(fs::exists(dir / "joined.partial.mp4"));
}

// Only segments of one render join: each case in a folder of its own,
// nothing joined, nothing left.
TEST(SegmentJoinEndToEnd, RefusesSegmentsThatAreNotOfOneRender) {
    const fs::path dir = freshFarmFolder("join-refused");
    // spoil damages a folder of finished segments in one way; message is the part of the refusal
    // that must appear both in the join's output and in the manifest's joinError.
    struct Case {
        const char* name;
        std::function<void(const WorkFolder&)> spoil;
        std::string message;
    };
    // Builds a spoil function that edits the record of segment 1 and leaves its file alone. change
    // is captured by value because the returned function is called long after this one has ended.
    const auto changeRecord = [](const std::function<void(SegmentRecord&)>& change) {
        return [change](const WorkFolder& folder) {
            ASSERT_TRUE(folder.update([&](Manifest& m) { change(m.done[1]); }, nullptr));
        };
    };
    const std::vector<Case> cases = {
        {"tampered",
         [](const WorkFolder& folder) {
             // Opening for both reading and writing keeps the existing bytes. One byte near the
             // end is overwritten, so the file keeps its size and only its contents can give it
             // away.
             std::fstream f(folder.segmentFile(1), std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(-10, std::ios::end);
             f.put('x');
         },
         "segment 1 does not match its checksum; nothing joined"},
        {"linked",
         [&](const WorkFolder& folder) {
             // The bytes reached through the link are the recorded ones, so comparing the contents
             // alone would accept them: being a symbolic link is enough to be refused.
             fs::rename(folder.segmentFile(1), dir / "elsewhere.mp4");
             fs::create_symlink(dir / "elsewhere.mp4", folder.segmentFile(1));
         },
         "segment 1 does not match its checksum; nothing joined"},
        {"rebuilt", changeRecord([](SegmentRecord& r) { r.pieceSha256 = "another build"; }),
         "the segments are not of one render: segment 1 was rendered by another build of fogline-capture than the "
         "render's; nothing joined"},
        {"edited", changeRecord([](SegmentRecord& r) { r.shadersSha256 = "other programs"; }),
         "segment 1 was rendered with other programs (--shaders) than the render's"},
        {"resized", changeRecord([](SegmentRecord& r) { r.width = 320; }),
         "segment 1 holds frames of 320 x 36, not 64 x 36 as planned"},
    };
    for (const auto& c : cases) {
        // Three segments of two frames; the spoilt one, number 1, lies between two good ones.
        const WorkFolder folder(dir / c.name);
        const fs::path output = dir / (std::string(c.name) + ".mp4");
        ASSERT_TRUE(makeDoneSegments(folder, testPlan(0, 6, 2), output.string()));
        c.spoil(folder);
        ProgramResult join =
            runProgram({farmProgram(), "join", "--workdir", folder.path().string()}, std::chrono::minutes(5));
        // The exit status below means something only for a process that ended by itself within the
        // time.
        EXPECT_TRUE(join.finished);
        EXPECT_EQ(WEXITSTATUS(join.status), 1) << c.name;
        EXPECT_NE(join.output.find(c.message), std::string::npos) << c.name << ": " << join.output;
        EXPECT_FALSE(fs::exists(output)) << c.name;
        // The failure is kept for --wait and status.
        auto m = folder.load(nullptr);
        ASSERT_TRUE(m);
        EXPECT_NE(m->joinError.find(c.message), std::string::npos) << c.name << ": " << m->joinError;
    }
    // Outputs and work folders all lie under dir, so one look after the loop covers all cases.
    EXPECT_EQ(unfinishedFiles(dir), std::vector<std::string>{});
}

// Directory order is unspecified; sorting lets the result be compared with a list written in
// order.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SegmentJoinEndToEnd, PngsArePutInPlaceAsHardLinksOrElseCheckedCopies) {
    const fs::path dir = freshFarmFolder("join-png");
    const WorkFolder folder(dir / "w");
    // Frames 10 to 14 in three segments: {10, 11}, {12, 13} and {14}.
    SegmentPlan plan = testPlan(10, 5, 2);
    plan.video = false;
    plan.png = true;
    const fs::path frames = dir / "frames";
    ASSERT_TRUE(makeDoneSegments(folder, plan, frames.string()));
    // A frame this folder published before (its checksum is in the
    // manifest) is replaced; nothing else is touched.
    fs::create_directories(frames);
    std::ofstream(frames / "frame_000011.png") << "earlier";
    // The file has to exist before its checksum can be noted. Without the note, frame 11 would
    // count as somebody else's and be kept, as in the next test.
    ASSERT_TRUE(folder.update(
        [&](Manifest& m) {
            m.notePublishedFrame("frame_000011.png", *MediaCheck::sha256(frames / "frame_000011.png", nullptr));
        },
        nullptr));
    // Frame 9 lies just before the range and has a valid frame name, so it shows that the join
    // goes by its own frames and not by the name pattern.
    std::ofstream(frames / "frame_000009.png") << "another range";
    std::ofstream(frames / "notes.txt") << "mine";
    const std::vector<std::string> expected = {"frame_000009.png", "frame_000010.png", "frame_000011.png",
                                               "frame_000012.png", "frame_000013.png", "frame_000014.png",
                                               "notes.txt"};

    // Points the manifest at a target and joins, so the same segments can be published twice.
    // EXPECT is used because a lambda that returns a value cannot hold an ASSERT.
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
            // Two frames per segment: frame 13 is in segment (13 - 10) / 2 = 1, frame 14 in
            // segment 2.
            const fs::path source = folder.pngFolder(static_cast<std::size_t>((k - 10) / 2)) / name;
            // True only when both paths lead to the same file, so a copy with equal bytes would
            // fail here.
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
    // If both were on one file system, hard links would succeed and the copying would go untested.
    ASSERT_NE(here.st_dev, there.st_dev) << "/dev/shm must be another file system for this test";
    ProgramResult join = joinInto(elsewhere);
    EXPECT_TRUE(join.ok()) << join.output;
    EXPECT_NE(join.output.find("5 PNGs in " + elsewhere.string() + " (copies)"), std::string::npos) << join.output;
    // expected without its first and last names, frame 9 and notes.txt, leaves the five frames of
    // the range: the new folder gets nothing else.
    EXPECT_EQ(namesIn(elsewhere), std::vector<std::string>(expected.begin() + 1, expected.end() - 1));
    for (const auto& name : namesIn(elsewhere)) EXPECT_EQ(contents(elsewhere / name), contents(frames / name)) << name;
    // This folder lies outside the build tree, where freshFarmFolder would not clear it on the
    // next run.
    fs::remove_all(elsewhere);
}

// A frame that is nobody's the folder knows (one that appeared while the
// segments rendered) is kept and named, the rest put in place; the same
// join then finishes once it is gone, and --overwrite replaces one saying so.
TEST(SegmentJoinEndToEnd, AFrameOfSomeoneElsesIsKeptAndNamedOrReplacedWithOverwrite) {
    const fs::path dir = freshFarmFolder("join-foreign");
    const WorkFolder folder(dir / "w");
    SegmentPlan plan = testPlan(10, 5, 2);
    plan.png = true;
    const fs::path frames = dir / "frames";
    const fs::path video = dir / "v.mp4";
    ASSERT_TRUE(makeDoneSegments(folder, plan, video.string()));
    // With video on, makeDoneSegments names only the video as output, so the PNG folder is added
    // here.
    ASSERT_TRUE(folder.update([&](Manifest& m) { m.pngOutput = frames.string(); }, nullptr));
    fs::create_directories(frames);
    // Written without noting its checksum in the manifest, which is what makes it foreign.
    std::ofstream(frames / "frame_000012.png") << "mine";
    const auto join = [&] {
        return runProgram({farmProgram(), "join", "--workdir", folder.path().string()}, std::chrono::minutes(2));
    };

    ProgramResult first = join();
    EXPECT_EQ(WEXITSTATUS(first.status), 1) << first.output;
    EXPECT_NE(first.output.find("1 frame(s) (frame_000012.png) appeared in " + frames.string() +
                                " during the render and are kept"),
              std::string::npos)
        << first.output;
    EXPECT_EQ(contents(frames / "frame_000012.png"), "mine");
    // Frame 13 comes after the kept frame 12, so the join went on past it and still ended with
    // exit code 1.
    EXPECT_TRUE(fs::equivalent(frames / "frame_000013.png", folder.pngFolder(1) / "frame_000013.png"));
    EXPECT_TRUE(fs::exists(video));  // published before the frames
    EXPECT_EQ(unfinishedFiles(dir), std::vector<std::string>{});

    // Its video is its own (by the checksum it noted) and is no obstacle.
    fs::remove(frames / "frame_000012.png");
    ProgramResult second = join();
    ASSERT_TRUE(second.ok()) << second.output;
    EXPECT_NE(second.output.find("joined 3 segments into " + video.string()), std::string::npos) << second.output;

    // The published frame is a hard link to the segment's own file. Writing through it would
    // change the segment too, so the name is removed first and a new file takes its place.
    fs::remove(frames / "frame_000013.png");
    std::ofstream(frames / "frame_000013.png") << "mine again";
    ASSERT_TRUE(folder.update([&](Manifest& m) { m.overwrite = true; }, nullptr));
    ProgramResult third = join();
    ASSERT_TRUE(third.ok()) << third.output;
    EXPECT_NE(third.output.find("replaced 1 frame(s) (frame_000013.png) in " + frames.string() +
                                " that this render did not make (--overwrite)"),
              std::string::npos)
        << third.output;
    // The frame is again the segment's file itself, so the foreign bytes are gone.
    EXPECT_TRUE(fs::equivalent(frames / "frame_000013.png", folder.pngFolder(1) / "frame_000013.png"));
}

// Interrupted while ffmpeg joins: nothing temporary in the user's folder,
// exit 130; the same join then finishes.
TEST(SegmentJoinEndToEnd, AnInterruptedJoinLeavesNothingAndTheSameJoinFinishes) {
    const fs::path dir = freshFarmFolder("join-interrupted");
    const WorkFolder folder(dir / "w");
    const fs::path output = dir / "out" / "joined.mp4";
    // The output has a folder of its own, apart from the work folder and the log, so
    // unfinishedFiles sees just what the join puts beside the video.
    fs::create_directories(output.parent_path());
    ASSERT_TRUE(makeDoneSegments(folder, testPlan(600, 120, 60), output.string()));
    // Started without waiting for its end, as the signal has to arrive while it runs.
    CaptureProcess join({farmProgram(), "join", "--workdir", folder.path().string()}, {}, dir / "join.log");
    // Once ffmpeg writes the temporary file (the music takes a while).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // Ends when a temporary file appears, when time is up or when the join has ended; the
    // assertion after the loop tells the first from the others.
    while (unfinishedFiles(output.parent_path()).empty() && std::chrono::steady_clock::now() < deadline &&
           !join.wait(std::chrono::seconds(0))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(unfinishedFiles(output.parent_path()).empty()) << join.output();
    // Sent to the farm's process alone, unlike Ctrl-C in a terminal, which also reaches its
    // children in the foreground group.
    kill(join.pid(), SIGINT);
    auto code = join.wait(std::chrono::minutes(1));
    ASSERT_TRUE(code);
    EXPECT_EQ(unfinishedFiles(output.parent_path()), std::vector<std::string>{});
    // Between its last look and the rename an interrupt lets the join end:
    // then it is whole, and said to be.
    if (*code == 0) {
        EXPECT_NE(join.output().find("joined 2 segments"), std::string::npos) << join.output();
    } else {
        // The shell's convention for a signal: 128 + 2, SIGINT being 2.
        EXPECT_EQ(*code, 130) << join.output();
        EXPECT_NE(join.output().find("join: interrupted"), std::string::npos) << join.output();
        EXPECT_FALSE(fs::exists(output));
    }

    // Nothing is repaired or reset in between: the interrupted join must have left the segments
    // and the manifest usable.
    ProgramResult again =
        runProgram({farmProgram(), "join", "--workdir", folder.path().string()}, std::chrono::minutes(5));
    ASSERT_TRUE(again.ok()) << again.output;
    EXPECT_EQ(videoFrameMd5(output).size(), 120u);
}

} // namespace
