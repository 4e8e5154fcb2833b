// A piece's music in its videos: the sound its app plays through
// ofSoundPlayer is what its own capture's video and the farm's join carry,
// from the range's start and to the sample, with no code of the piece's for
// it; a piece that plays nothing gives videos without sound, and says so.

#include "AudioDecode.h"
#include "CaptureProcess.h"

#include "ofSoundDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

namespace fs = std::filesystem;

struct Outcome {
    // Stays -1 when the program was given up as hung, so no expected exit status can match it.
    int code = -1;
    std::string output;
};

Outcome run(const std::vector<std::string>& argv, const fs::path& log) {
    // OpenAL Soft's null driver plays into nothing, so the piece can start its sound on a machine
    // without an audio device.
    CaptureProcess program(argv, {{"ALSOFT_DRIVERS", "null"}}, log);
    Outcome r;
    if (auto code = program.waitWhileRunning()) r.code = *code;
    r.output = program.output();
    return r;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // Moving on by one character, not by the length of part, counts overlapping matches too: "aa"
    // is found twice in "aaa".
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

bool hasAudio(const fs::path& video) {
    std::string error;
    // ffprobe is asked for the type of each stream and nothing else, so finding the word is
    // enough.
    const std::string streams = programOutput(
        {"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", video.string()}, &error);
    return streams.find("audio") != std::string::npos;
}

constexpr int fps = 60;
constexpr int startFrame = 60;  // from 1 s
constexpr int frames = 30;

// The video's sound, against the music as the piece decodes it: as long as
// the pictures to the sample, and the music from the range's start.
void expectTheMusicFromTheStart(const fs::path& video, const ofDecodedSound& music) {
    SCOPED_TRACE(video.string());
    const DecodedAudio sound = decodeAudio(video);
    ASSERT_EQ(sound.sampleRate, music.rate) << sound.error;
    // For music at 44100 Hz this is 30 * 44100 / 60 = 22050 samples. Multiplying first keeps the
    // integer division from dropping anything early.
    const std::int64_t length = static_cast<std::int64_t>(frames) * music.rate / fps;
    EXPECT_EQ(sound.samples, length);
    // The comparison below is given this length, so a shorter decode stops here. A failed ASSERT
    // returns from this helper only; the calling test goes on.
    ASSERT_GE(static_cast<std::int64_t>(sound.left.size()), length);
    std::vector<float> left;
    // The samples are interleaved, so stepping by the channel count takes the first channel of
    // each. Dividing by 32768 puts 16-bit samples in the range -1 to 1.
    for (std::size_t i = 0; i < music.samples.size(); i += static_cast<std::size_t>(music.channels)) {
        left.push_back(static_cast<float>(music.samples[i]) / 32768.0f);
    }
    // Frame 60 at 44100 Hz is sample 60 * 44100 / 60 = 44100. The search reaches 2000 samples,
    // about 45 ms, to either side, so a small shift such as an encoder's delay shows in the
    // failure as a number of samples.
    const std::int64_t at = static_cast<std::int64_t>(startFrame) * music.rate / fps;
    EXPECT_EQ(bestOffset(sound.left, static_cast<std::size_t>(length), left, at - 2000, at + 2000), at);
}

TEST(PieceMusicEndToEnd, TheVideosCarryTheSoundThePiecePlays) {
    const fs::path dir = freshTestFolder("piece-music");
    // The piece beside data of its own: a sweep, every stretch of which is
    // unlike every other, so that only the right place in it matches.
    const fs::path piece = dir / "piece" / "test-piece";
    fs::create_directories(piece.parent_path() / "data");
    // The piece runs from a copy so that it finds the data folder made here, not one beside the
    // built program.
    fs::copy_file(FOGLINE_BINARY_DIR "/fogline-test-piece", piece);
    const fs::path sweep = piece.parent_path() / "data" / "sweep.mp3";
    std::string error;
    // The phase 200t + 150t*t gives a pitch of 200 + 300t Hz: 500 Hz at the range's start (1 s)
    // and 650 Hz at its end (1.5 s). It rises through all 3 s, so no pitch comes back.
    programOutput({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                   "aevalsrc=0.5*sin(2*PI*(200*t+150*t*t)):s=44100:d=3", "-c:a", "libmp3lame", sweep.string()},
                  &error);
    ASSERT_EQ(error, "");
    // The reference is the decoded MP3 and not the formula, because MP3 encoding pads the start
    // and alters the samples.
    const ofDecodedSound music = ofDecodeSound(sweep.string());
    ASSERT_TRUE(music.error.empty()) << music.error;

    const Outcome asked = run({piece.string(), "--capture", "--print-music"}, dir / "asked.log");
    EXPECT_EQ(asked.code, 0) << asked.output;
    EXPECT_NE(asked.output.find("music=" + sweep.string() + "\n"), std::string::npos) << asked.output;

    // Both commands get these same options, so the two videos are held to the same stretch of
    // music.
    const std::vector<std::string> range = {
        "--first-frame", std::to_string(startFrame), "--frames", std::to_string(frames), "--size",
        "16x8",          "--keyframe-interval",      "15"};
    std::vector<std::string> capture = {piece.string(), "--capture", "--video", (dir / "capture.mp4").string(),
                                        "--quiet"};
    capture.insert(capture.end(), range.begin(), range.end());
    const Outcome captured = run(capture, dir / "capture.log");
    ASSERT_EQ(captured.code, 0) << captured.output;
    EXPECT_EQ(captured.output.find("no music"), std::string::npos) << captured.output;
    EXPECT_EQ(captured.output.find("no usable music"), std::string::npos) << captured.output;
    expectTheMusicFromTheStart(dir / "capture.mp4", music);

    // Segments of 15 frames cut the 30 frames in two, so the sound is checked across a join.
    std::vector<std::string> farm = {FOGLINE_BINARY_DIR "/fogline-farm",
                                     "render",
                                     "--piece",
                                     piece.string(),
                                     "--video",
                                     (dir / "farm.mp4").string(),
                                     "--segment-frames",
                                     "15",
                                     "--workdir",
                                     (dir / "work").string(),
                                     "--quiet"};
    farm.insert(farm.end(), range.begin(), range.end());
    const Outcome farmed = run(farm, dir / "farm.log");
    ASSERT_EQ(farmed.code, 0) << farmed.output;
    expectTheMusicFromTheStart(dir / "farm.mp4", music);
}

TEST(PieceMusicEndToEnd, APieceWithoutMusicGivesVideosWithoutSoundAndSaysSoOnce) {
    const fs::path dir = freshTestFolder("piece-without-music");
    const std::string rings = FOGLINE_BINARY_DIR "/fogline-example-rings";
    const Outcome asked = run({rings, "--capture", "--print-music"}, dir / "asked.log");
    EXPECT_EQ(asked.code, 0) << asked.output;
    // The line break straight after the equals sign is what proves the path empty; a named file
    // would come between them.
    EXPECT_NE(asked.output.find("music=\n"), std::string::npos) << asked.output;

    const Outcome captured =
        run({rings, "--capture", "--frames", "2", "--size", "16x8", "--video", (dir / "capture.mp4").string()},
            dir / "capture.log");
    ASSERT_EQ(captured.code, 0) << captured.output;
    EXPECT_EQ(count(captured.output, "rings: the piece plays no music; the video will have no sound\n"), 1u)
        << captured.output;
    EXPECT_FALSE(hasAudio(dir / "capture.mp4"));

    const Outcome farmed =
        run({FOGLINE_BINARY_DIR "/fogline-farm", "render", "--piece", rings, "--video", (dir / "farm.mp4").string(),
             "--frames", "2", "--size", "16x8", "--workdir", (dir / "work").string(), "--quiet"},
            dir / "farm.log");
    ASSERT_EQ(farmed.code, 0) << farmed.output;
    // The short text matches the notice behind any prefix, so a second one from a segment's
    // capture would make the count 2. The next check ties the single notice to the join.
    EXPECT_EQ(count(farmed.output, "plays no music"), 1u) << farmed.output;
    EXPECT_NE(farmed.output.find("fogline-farm: join: the piece plays no music; the video will have no sound\n"),
              std::string::npos)
        << farmed.output;
    EXPECT_FALSE(hasAudio(dir / "farm.mp4"));
}

}  // namespace
