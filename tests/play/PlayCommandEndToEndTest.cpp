// fogline-play's command line and what it starts: the piece refused in one
// line when it is none, its options, the capture's passed on and checked
// against the piece, the capture's video carrying the folder's music, and
// the farm rendering a folder in segments.

#include "AudioDecode.h"
#include "CaptureProcess.h"
#include "FarmTestSupport.h"
#include "PngSequenceWriter.h"
#include "ofSoundPlayer.h"

#include "fogline_version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

namespace {

namespace fs = std::filesystem;

const std::string program = FOGLINE_BINARY_DIR "/fogline-play";

struct Outcome {
    int code = -1;
    std::string output;
};

Outcome play(const std::vector<std::string>& args, const fs::path& log) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    CaptureProcess child(argv, {}, log);
    const auto status = child.waitWhileRunning();
    return {status ? *status : -1, child.output()};
}

void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

const char* const plain = "void mainImage(out vec4 c, in vec2 p) { c = vec4(p / iResolution.xy, 0.5, 1.0); }\n";

TEST(PlayCommandEndToEnd, CommandLine) {
    const auto dir = freshTestFolder("play-command");
    const fs::path piece = dir / "piece";
    write(piece / "image.frag", plain);
    const fs::path remembers = dir / "remembers";
    write(remembers / "buffer-a.frag", "#pragma input iChannel0 self\n" + std::string(plain));
    write(remembers / "image.frag", plain);
    const fs::path broken = dir / "broken";
    write(broken / "image.frag", "void mainImage(out vec4 c, in vec2 p) { c = vec4(1.0) }\n");
    write(dir / "other" / "image.frag", plain);
    const std::string frames = (dir / "frames").string();

    const struct {
        std::vector<std::string> args;
        int code;
        std::string output;  // the start of its output
    } cases[] = {
        {{"--version"}, 0, "fogline-play " FOGLINE_VERSION "\n"},
        {{piece.string(), "--bogus", "--help"}, 0, "Usage: fogline-play PATH"},
        {{}, 2, "fogline-play: give the piece: fogline-play PATH [OPTIONS] (see --help)\n"},
        {{piece.string(), "--bogus"}, 2, "fogline-play: unknown option '--bogus' (see --help)\n"},
        {{piece.string(), "--size", "0x9"}, 2, "fogline-play: --size "},
        {{"--window", "9x9x9", piece.string()}, 2, "fogline-play: --window "},
        {{piece.string(), "--window", "64x36", "--capture", "--frames", "1"},
         2,
         "fogline-play: --window: a capture has no window (--size is its size)\n"},
        {{piece.string(), piece.string()}, 2, "fogline-play: unexpected argument"},
        {{piece.string(), "--live", "--capture", "--frames", "1"},
         2,
         "fogline-play: --live and --capture: one or the other\n"},
        {{(dir / "nothing").string()}, 1, "fogline-play: " + (dir / "nothing").string() + ": no such file or folder\n"},
        {{dir.string()}, 1, "fogline-play: " + dir.string() + ": no image.frag, the pass shown on screen"},
        {{piece.string(), "--capture", "--help"}, 0, "Usage: fogline-play --capture"},
        {{piece.string(), "--capture"}, 2, "fogline-play: --capture: say how much to capture"},
        {{piece.string(), "--capture", "--frames", "1", "--png", frames, "--shaders", (dir / "other").string()},
         2,
         "fogline-play: --capture --shaders '" + (dir / "other").string().substr(0, 39)},
        // A snapshot's command names a piece of one file by its folder and
        // its name there, and nothing else.
        {{"--capture", "--pass", "../x.frag", "--shaders", dir.string(), "--frames", "1", "--png", frames},
         2,
         "fogline-play: --capture --pass '../x.frag': the name of a program file in the --shaders folder\n"},
        {{piece.string(), "--capture", "--pass", "x.frag", "--frames", "1", "--png", frames},
         2,
         "fogline-play: --capture --pass: the piece is " + piece.string() + " already\n"},
        {{"--capture", "--frames", "1", "--pass", "x.frag"}, 2, "fogline-play: --capture --pass: only with --shaders"},
        // A piece that remembers is not exact from a list of update times.
        {{remembers.string(), "--capture", "--update-times", "0,16666667", "--png", frames},
         2,
         "fogline-play: --capture --update-times: buffer-a.frag reads its own previous frame"},
        // A pass that does not build fails the window and the capture, in a
        // line naming its file.
        {{broken.string(), "--size", "32x18"}, 1, "[error] shaders: image.frag:1:"},
        {{broken.string(), "--capture", "--frames", "1", "--png", frames}, 1, "[error] shaders: image.frag:1:"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& arg : c.args) line += " " + arg;
        SCOPED_TRACE(line);
        const Outcome run = play(c.args, dir / "output.txt");
        EXPECT_EQ(run.code, c.code) << run.output;
        EXPECT_EQ(run.output.rfind(c.output, 0), 0u) << run.output;
        if (c.code == 2) {
            EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
        }
    }
    EXPECT_TRUE(!fs::exists(frames) || fs::is_empty(frames)) << "a refused or failed capture writes no frame";

    // An error in common.glsl is given there, for each pass it is put before.
    write(dir / "common" / "common.glsl", "float twice(float x) {\n    return 2.0 * y;\n}\n");
    write(dir / "common" / "image.frag", plain);
    const Outcome common =
        play({(dir / "common").string(), "--capture", "--frames", "1", "--png", frames}, dir / "output.txt");
    EXPECT_EQ(common.code, 1);
    EXPECT_EQ(common.output.rfind("[error] shaders: common.glsl:2:", 0), 0u) << common.output;
    EXPECT_NE(common.output.find(" (included from image.frag)\n"), std::string::npos) << common.output;

    // A piece without memory renders from anywhere: frame 60 from 1 s.
    const Outcome run =
        play({piece.string(), "--size", "32x18", "--capture", "--start", "1", "--frames", "1", "--png", frames},
             dir / "output.txt");
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_TRUE(fs::exists(fs::path(frames) / PngSequenceWriter::fileName(60))) << run.output;
}

// The folder's sound file, whatever its name, is what the capture's video
// carries, from the capture's first frame; a folder without one gives a
// silent video and says so.
TEST(PlayCommandEndToEnd, TheVideoCarriesTheFoldersMusic) {
    const auto dir = freshTestFolder("play-video");
    write(dir / "piece" / "image.frag", plain);
    fs::copy_file(FOGLINE_SOURCE_DIR "/tests/app/fixtures/chirp-20s.mp3", dir / "piece" / "chirp.mp3");
    const Outcome run = play({(dir / "piece").string(), "--size", "32x18", "--capture", "--start", "1", "--frames",
                              "12", "--video", (dir / "with.mp4").string(), "--quiet"},
                             dir / "output.txt");
    ASSERT_EQ(run.code, 0) << run.output;
    ofSoundPlayer music;
    ASSERT_TRUE(music.load((dir / "piece" / "chirp.mp3").string()));
    const auto& samples = music.getSamples();
    const auto channels = static_cast<std::size_t>(music.getChannels());
    std::vector<float> left(samples.size() / channels);
    for (std::size_t i = 0; i < left.size(); ++i) left[i] = static_cast<float>(samples[i * channels]) / 32768.0f;
    const DecodedAudio sound = decodeAudio(dir / "with.mp4");
    ASSERT_EQ(sound.sampleRate, music.getSampleRate()) << sound.error;
    const std::int64_t rate = sound.sampleRate;
    EXPECT_EQ(sound.samples, rate * 12 / 60) << "as long as the video, to the sample";
    const auto heard = static_cast<std::size_t>(sound.samples);
    EXPECT_EQ(bestOffset(sound.left, heard, left, rate - 2000, rate + 2000), rate) << "the music from 1 s";

    fs::remove(dir / "piece" / "chirp.mp3");
    const Outcome silent = play({(dir / "piece").string(), "--size", "32x18", "--capture", "--frames", "6", "--video",
                                 (dir / "without.mp4").string(), "--quiet"},
                                dir / "output.txt");
    ASSERT_EQ(silent.code, 0) << silent.output;
    EXPECT_NE(silent.output.find("fogline-play: the piece plays no music; the video will have no sound\n"),
              std::string::npos)
        << silent.output;
    EXPECT_EQ(decodeAudio(dir / "without.mp4").sampleRate, 0);
}

// A Shadertoy-style folder (two buffers, the image pass reading both, a PNG
// and the music) rendered by the farm in three segments is the straight
// capture, video and sound; so it is when a pass reads its own past.
TEST(PlayCommandEndToEnd, TheFarmRendersAFolderInSegmentsAsOneCapture) {
    const auto dir = freshTestFolder("play-farm");
    const fs::path piece = dir / "piece";
    write(piece / "buffer-a.frag",
          "void mainImage(out vec4 c, in vec2 p) { c = vec4(fract(p.x * 0.1 + iTime), fract(0.3 * float(iFrame)), "
          "0.5, 1.0); }\n");
    write(piece / "buffer-b.frag",
          "#pragma input iChannel0 buffer-a\n"
          "void mainImage(out vec4 c, in vec2 p) {\n"
          "    c = texture2D(iChannel0, p / iResolution.xy).gbra + vec4(iTimeDelta);\n"
          "}\n");
    write(piece / "image.frag",
          "#pragma input iChannel0 buffer-a\n"
          "#pragma input iChannel1 buffer-b\n"
          "#pragma input iChannel2 stone.png\n"
          "#pragma input iChannel3 music\n"
          "void mainImage(out vec4 c, in vec2 p) {\n"
          "    vec2 uv = p / iResolution.xy;\n"
          "    c = 0.4 * texture2D(iChannel0, uv) + 0.3 * texture2D(iChannel1, uv)\n"
          "      + 0.3 * texture2D(iChannel2, uv) + texture2D(iChannel3, vec2(uv.x, 0.25)).r;\n"
          "}\n");
    fs::copy_file(FOGLINE_SOURCE_DIR "/tests/platform/fixtures/rgb8.png", piece / "stone.png");
    fs::copy_file(FOGLINE_SOURCE_DIR "/tests/app/fixtures/chirp-20s.mp3", piece / "chirp.mp3");
    const std::vector<std::string> range = {"--first-frame",       "30", "--frames", "6",
                                            "--keyframe-interval", "2",  "--size",   "32x18"};
    auto farmEqualsStraight = [&](const std::string& name) {
        SCOPED_TRACE(name);
        std::vector<std::string> farm = {"render",    "--piece", piece.string(), "--segment-frames", "2", "--video",
                                         (dir / (name + "-farm.mp4")).string(), "--workdir",
                                         (dir / (name + ".farm")).string()};
        farm.insert(farm.end(), range.begin(), range.end());
        const FarmRun joined = runFarm(farm);
        ASSERT_EQ(joined.code, 0) << joined.output;
        EXPECT_NE(joined.output.find("joined 3 segments"), std::string::npos) << joined.output;
        std::vector<std::string> straight = {piece.string(), "--capture", "--video",
                                             (dir / (name + "-straight.mp4")).string(), "--quiet"};
        straight.insert(straight.end(), range.begin(), range.end());
        const Outcome capture = play(straight, dir / "output.txt");
        ASSERT_EQ(capture.code, 0) << capture.output;
        for (const char* stream : {"0:v:0", "0:a:0"}) {
            SCOPED_TRACE(stream);
            const auto frames = videoFrameMd5(dir / (name + "-farm.mp4"), stream);
            EXPECT_FALSE(frames.empty());
            EXPECT_EQ(frames, videoFrameMd5(dir / (name + "-straight.mp4"), stream));
        }
    };
    farmEqualsStraight("passes");

    // Reading itself, the first buffer carries the whole past: each
    // segment's capture runs every update before its first frame.
    write(piece / "buffer-a.frag",
          "#pragma input iChannel0 self\n"
          "void mainImage(out vec4 c, in vec2 p) { c = texture2D(iChannel0, p / "
          "iResolution.xy) + vec4(0.01); }\n");
    farmEqualsStraight("remembers");
}

// Every example folder (and file) under examples/play plays: its frames
// are made and none of its passes fails.
TEST(PlayCommandEndToEnd, TheExamplesPlay) {
    const auto dir = freshTestFolder("play-examples");
    int played = 0;
    for (const auto& entry : fs::directory_iterator(FOGLINE_SOURCE_DIR "/examples/play")) {
        SCOPED_TRACE(entry.path().string());
        const fs::path out = dir / entry.path().filename();
        const Outcome run = play(
            {entry.path().string(), "--size", "64x36", "--capture", "--frames", "2", "--png", out.string(), "--quiet"},
            dir / "output.txt");
        EXPECT_EQ(run.code, 0) << run.output;
        EXPECT_EQ(run.output.find("[error]"), std::string::npos) << run.output;
        EXPECT_TRUE(fs::exists(out / PngSequenceWriter::fileName(1))) << run.output;
        ++played;
    }
    EXPECT_GE(played, 6);
}

}  // namespace
