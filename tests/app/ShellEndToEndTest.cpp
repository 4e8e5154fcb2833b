// The piece's shell as a user meets it: the real executable on a private X
// server, its window, keys, closing, missing files and its sound.

#include "PieceProcess.h"
#include "WavRecording.h"
#include "XDisplayProbe.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <ostream>

namespace {

namespace fs = std::filesystem;

const fs::path fixtures = FOGLINE_SOURCE_DIR "/tests/platform/fixtures";
const fs::path data = FOGLINE_SOURCE_DIR "/data";

// Larger than the picture, so that the part of the screen the picture never
// covers shows the background whatever the effects draw.
constexpr int screenWidth = 2048;
constexpr int screenHeight = 1152;
constexpr int pictureWidth = 1920;
constexpr int pictureHeight = 1080;

// llvmpipe on a shared machine: start-up and each frame of the full chain
// take seconds, more under the sanitizers. The waits below follow the piece:
// they last as long as it keeps working (see TestProcess).

class ShellEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ok()) << server.error();
        probe.emplace(server.name());
        ASSERT_TRUE(probe->ok());
        ASSERT_EQ(probe->screenWidth(), screenWidth);
    }

    // Waits until the window covers the whole screen.
    std::optional<XDisplayProbe::WindowState> waitForFullScreen(PieceProcess& piece) {
        std::optional<XDisplayProbe::WindowState> found;
        piece.waitUntil([&] {
            auto window = probe->findWindow(piece.pid());
            if (window && window->viewable && window->x == 0 && window->y == 0 && window->width == screenWidth &&
                window->height == screenHeight) {
                found = window;
            }
            return found.has_value();
        });
        return found;
    }

    // Waits until a block of the picture (every row of it moves with the
    // time) has changed `count` times: that many more frames were presented.
    // Events are handled between frames, so after two changes the piece has
    // seen whatever was sent before the wait.
    bool waitForNewFrames(PieceProcess& piece, int count) {
        auto block = [&] { return probe->grab(pictureWidth / 2, pictureHeight / 2, 256, 256); };
        std::vector<std::uint8_t> last = block();
        int changes = 0;
        return piece.waitUntil([&] {
            std::vector<std::uint8_t> now = block();
            if (now != last) {
                ++changes;
                last = std::move(now);
            }
            return changes >= count;
        });
    }

    // The screen outside the picture: a strip on the right, one at the bottom.
    bool outsidePictureIsBlack() {
        auto right = probe->grab(pictureWidth, 0, screenWidth - pictureWidth, screenHeight);
        auto bottom = probe->grab(0, pictureHeight, screenWidth, screenHeight - pictureHeight);
        auto black = [](const std::vector<std::uint8_t>& rgb) {
            return !rgb.empty() && std::all_of(rgb.begin(), rgb.end(), [](std::uint8_t v) { return v == 0; });
        };
        return black(right) && black(bottom);
    }

    bool waitUntilOutsideIsBlack(PieceProcess& piece) {
        return piece.waitUntil([&] { return outsidePictureIsBlack(); });
    }

    int xdotool(const std::string& arguments) { return runWithDisplay(server.name(), "xdotool " + arguments); }

    XvfbServer server{screenWidth, screenHeight};
    std::optional<XDisplayProbe> probe;
};

TEST_F(ShellEndToEnd, FullScreenOverBlackAndOnlyEscapeEndsIt) {
    // Without noise.png: one error, and nothing else changes.
    PieceProcess piece({{"music.mp3", fixtures / "tone-1500ms.mp3"}});
    ASSERT_TRUE(piece.start(pieceEnvironment(server.name())));
    auto window = waitForFullScreen(piece);
    ASSERT_TRUE(window) << "no full-screen window; stderr:\n" << piece.stderrText();
    EXPECT_TRUE(window->overrideRedirect) << "borderless and above everything, with no window manager in between";
    EXPECT_TRUE(waitUntilOutsideIsBlack(piece));

    auto errors = piece.errorLines();
    ASSERT_EQ(errors.size(), 1u) << piece.stderrText();
    EXPECT_NE(errors[0].find("noise.png"), std::string::npos) << errors[0];

    // Keys other than Escape and the mouse do nothing.
    EXPECT_EQ(xdotool("mousemove 100 100"), 0);
    EXPECT_EQ(xdotool("mousemove 1500 900 click 1 click 3"), 0);
    EXPECT_EQ(xdotool("key a key space key Return key F1 key q"), 0);
    EXPECT_EQ(xdotool("mousemove 1000 600 mousedown 1 mousemove 1200 700 mouseup 1"), 0);
    EXPECT_TRUE(waitForNewFrames(piece, 2)) << piece.stderrText();
    EXPECT_TRUE(piece.running()) << piece.stderrText();
    auto after = probe->findWindow(piece.pid());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->width, screenWidth);
    EXPECT_EQ(after->height, screenHeight);
    EXPECT_TRUE(outsidePictureIsBlack());
    EXPECT_EQ(piece.errorLines().size(), 1u) << piece.stderrText();

    EXPECT_EQ(xdotool("key Escape"), 0);
    auto status = piece.waitExit();
    ASSERT_TRUE(status) << "Escape did not end it";
    EXPECT_EQ(*status, 0) << piece.stderrText();
}

TEST_F(ShellEndToEnd, ClosingTheWindowEndsItWithStatusZero) {
    // Without music.mp3: one error, and it runs on in silence.
    PieceProcess piece({{"noise.png", data / "noise.png"}});
    ASSERT_TRUE(piece.start(pieceEnvironment(server.name())));
    auto window = waitForFullScreen(piece);
    ASSERT_TRUE(window) << piece.stderrText();
    EXPECT_TRUE(waitForNewFrames(piece, 1)) << "it should run on; stderr:\n" << piece.stderrText();
    auto errors = piece.errorLines();
    ASSERT_EQ(errors.size(), 1u) << piece.stderrText();
    EXPECT_NE(errors[0].find("music.mp3"), std::string::npos) << errors[0];

    ASSERT_TRUE(probe->requestClose(window->id));
    auto status = piece.waitExit();
    ASSERT_TRUE(status) << "closing the window did not end it";
    EXPECT_EQ(*status, 0) << piece.stderrText();
}

TEST_F(ShellEndToEnd, WithoutAnAudioDeviceItRunsSilentWithOneError) {
    PieceProcess piece({{"noise.png", data / "noise.png"}, {"music.mp3", fixtures / "tone-1500ms.mp3"}});
    auto env = pieceEnvironment(server.name());
    env["ALSOFT_DRIVERS"] = "no-such-backend";
    ASSERT_TRUE(piece.start(env));
    ASSERT_TRUE(waitForFullScreen(piece)) << piece.stderrText();
    auto errors = piece.errorLines();
    ASSERT_EQ(errors.size(), 1u) << piece.stderrText();
    EXPECT_NE(errors[0].find("audio device"), std::string::npos) << errors[0];
    EXPECT_EQ(piece.stderrText(), errors[0] + "\n") << "nothing but the one line";
    EXPECT_EQ(xdotool("key Escape"), 0);
    auto status = piece.waitExit();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
}

// What the piece cannot do without: each missing piece is one line that
// names it, and a non-zero exit status. Mesa's overrides stand in for older
// or lesser drivers.
struct StartupCase {
    const char* what;
    std::map<std::string, std::string> env;  // an empty value removes the variable
    const char* named;
};

void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.what; }

class ShellStartupEndToEnd : public ::testing::TestWithParam<StartupCase> {};

TEST_P(ShellStartupEndToEnd, WithoutWhatItNeedsItFailsWithOneClearLine) {
    const StartupCase& c = GetParam();
    XvfbServer server(640, 480);
    ASSERT_TRUE(server.ok()) << server.error();
    PieceProcess piece({{"noise.png", data / "noise.png"}, {"music.mp3", fixtures / "tone-1500ms.mp3"}});
    auto env = pieceEnvironment(server.name());
    for (const auto& [key, value] : c.env) {
        if (value.empty()) {
            env.erase(key);
        } else {
            env[key] = value;
        }
    }
    ASSERT_TRUE(piece.start(env));
    auto status = piece.waitExit();
    ASSERT_TRUE(status) << "it did not give up";
    EXPECT_NE(*status, 0);
    std::string text = piece.stderrText();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find(c.named), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Missing, ShellStartupEndToEnd,
                         ::testing::Values(StartupCase{"NoDisplay", {{"DISPLAY", ""}}, "display"},
                                           StartupCase{"OpenGL20", {{"MESA_GL_VERSION_OVERRIDE", "2.0"}}, "OpenGL 2.1"},
                                           StartupCase{"NoFloatTextures",
                                                       {{"MESA_GL_VERSION_OVERRIDE", "2.1"},
                                                        {"MESA_EXTENSION_OVERRIDE", "-GL_ARB_texture_float"}},
                                                       "float"}),
                         [](const ::testing::TestParamInfo<StartupCase>& info) { return std::string(info.param.what); });

// OpenAL Soft's "wave" output writes exactly what it mixes to a file: the
// recording must hold the music once, from its first sample, then silence.
TEST_F(ShellEndToEnd, MusicPlaysOnceFromItsStart) {
    PieceProcess piece({{"noise.png", data / "noise.png"}, {"music.mp3", fixtures / "tone-1500ms.mp3"}});
    const fs::path recording = piece.folder() / "out.wav";
    const fs::path config = piece.folder() / "alsoft-test.conf";
    std::ofstream(config) << "[wave]\nfile = " << recording.string() << "\n";
    auto env = pieceEnvironment(server.name());
    env["ALSOFT_DRIVERS"] = "wave";
    env["ALSOFT_CONF"] = config.string();
    ASSERT_TRUE(piece.start(env));
    ASSERT_TRUE(waitForFullScreen(piece)) << piece.stderrText();

    // The writer keeps pace with real time, more or less: wait for enough
    // of it (the 1.5 s tone, its start-up latency and a second after it).
    constexpr double wanted = 3.5;
    std::error_code ec;
    piece.waitUntil([&] { return fs::file_size(recording, ec) >= static_cast<std::uintmax_t>(wanted * 44100 * 2 * 4); });
    EXPECT_EQ(xdotool("key Escape"), 0);
    auto status = piece.waitExit();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << piece.stderrText();
    EXPECT_TRUE(piece.errorLines().empty()) << piece.stderrText();

    Recording wav = readWav(recording);
    ASSERT_GT(wav.rate, 0) << "no readable recording";
    const auto& x = wav.left;
    const int rate = wav.rate;
    ASSERT_GE(x.size(), std::size_t(wanted * rate * 0.9));

    std::size_t onset = 0;
    while (onset < x.size() && std::abs(x[onset]) < 0.02f) {
        ++onset;
    }
    ASSERT_LT(onset, std::size_t(rate)) << "the music should start within a second";

    // From its start: the first 0.2 s follow the tone's own first cycles.
    double bestCorrelation = 0;
    for (std::size_t lag = onset > 40 ? onset - 40 : 0; lag <= onset; ++lag) {
        double sxy = 0, sxx = 0, syy = 0;
        for (std::size_t i = 0; i < std::size_t(rate / 5); ++i) {
            double a = x[lag + i];
            double b = std::sin(2.0 * M_PI * 440.0 * i / 44100.0);
            sxy += a * b;
            sxx += a * a;
            syy += b * b;
        }
        bestCorrelation = std::max(bestCorrelation, sxy / std::sqrt(sxx * syy + 1e-30));
    }
    EXPECT_GT(bestCorrelation, 0.95) << "the recording does not begin with the music's first cycles";

    // Once: loud for its 1.5 s, silent for everything recorded after.
    double energy = 0;
    for (std::size_t i = onset + rate / 10; i < onset + rate * 14 / 10; ++i) {
        energy += double(x[i]) * x[i];
    }
    EXPECT_GT(std::sqrt(energy / (rate * 13 / 10)), 0.2);
    const std::size_t silentFrom = onset + rate * 16 / 10;
    ASSERT_GT(x.size(), silentFrom + rate / 2) << "too little recorded after the music's end";
    float loudest = 0;
    for (std::size_t i = silentFrom; i < x.size(); ++i) {
        loudest = std::max(loudest, std::abs(x[i]));
    }
    EXPECT_LT(loudest, 1e-3f) << "sound after the music's end: it was looped or restarted";
}

} // namespace
