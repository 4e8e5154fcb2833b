// fogline --live as a user meets it: the real executable in a window on a
// private X server, its programs as real files edited the ways editors save
// them, real key presses, and the music as OpenAL Soft wrote it out.

#include "LiveFixture.h"
#include "WavRecording.h"
#include "ofApp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <sys/mount.h>

namespace {

using namespace live_fixture;

class LiveEndToEnd : public LiveFixture {};

TEST_F(LiveEndToEnd, SavesReloadBeforeTheNextFrameAndFailuresKeepThePicture) {
    PieceProcess piece({{"noise.png", data / "noise.png"}, {"music.mp3", platformFixtures / "tone-1500ms.mp3"}});
    const fs::path folder = piece.folder() / "new folder";
    start(piece, folder);

    // The six programs, with exactly the effects' own texts.
    const ofApp builtIn{};
    const std::pair<const char*, const std::string&> files[] = {
        {"pattern.frag", builtIn.turingPatternA.fragmentCode}, {"hblur.frag", builtIn.turingPatternB.fragmentCode},
        {"vblur.frag", builtIn.turingPatternC.fragmentCode},   {"fade.frag", builtIn.turingPatternD.fragmentCode},
        {"lens.frag", builtIn.turingPattern.fragmentCode},     {"overlay.frag", builtIn.frontSide.fragmentCode}};
    for (const auto& [name, text] : files) {
        EXPECT_EQ(readTextFile(folder / name), text) << name;
    }
    const fs::path lens = folder / "lens.frag";
    auto reloads = [&] { return countLines(piece.stderrText(), "lens.frag: reloaded"); };

    std::ofstream(lens) << solidLens(1, 1, 1);
    ASSERT_TRUE(waitFor([&] { return pictureIs(255, 255, 255); })) << piece.stderrText();
    EXPECT_EQ(reloads(), 1);

    // Line 2 does not compile: one line naming file and line, in the log and
    // the title, and the picture goes on as it was.
    std::ofstream(lens) << "void main() {\n    gl_FragColor = vec4(1.0) +;\n}\n";
    ASSERT_TRUE(waitFor([&] { return !piece.errorLines().empty(); })) << piece.stderrText();
    ASSERT_EQ(piece.errorLines().size(), 1u) << piece.stderrText();
    EXPECT_NE(piece.errorLines()[0].find("lens.frag:2:"), std::string::npos) << piece.stderrText();
    EXPECT_TRUE(waitFor([&] { return title().find("lens.frag:2:") != std::string::npos; })) << title();
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(pictureIs(255, 255, 255)) << "the last good picture stays";
    }
    EXPECT_NE(title().find("lens.frag:2:"), std::string::npos) << "until the file compiles again: " << title();

    std::ofstream(lens) << solidLens(0, 1, 0);
    ASSERT_TRUE(waitFor([&] { return pictureIs(0, 255, 0); })) << piece.stderrText();
    EXPECT_TRUE(waitFor([&] { return title().find("lens.frag") == std::string::npos; })) << title();
    EXPECT_EQ(reloads(), 2);

    // The three ways editors save: each is one reload.
    const struct {
        const char* style;
        std::function<void(const std::string&)> save;
        std::array<std::uint8_t, 3> shows;
        std::string text;
    } saves[] = {
        {"in place", [&](const std::string& text) { std::ofstream(lens) << text; }, {255, 0, 0}, solidLens(1, 0, 0)},
        {"temporary file renamed over",
         [&](const std::string& text) {
             std::ofstream(folder / ".lens.frag.swp") << text;
             fs::rename(folder / ".lens.frag.swp", lens);
         },
         {0, 0, 255}, solidLens(0, 0, 1)},
        {"deleted and made anew",
         [&](const std::string& text) {
             fs::remove(lens);
             std::ofstream(lens) << text;
         },
         {255, 255, 255}, solidLens(1, 1, 1)},
    };
    for (const auto& s : saves) {
        SCOPED_TRACE(s.style);
        const int before = reloads();
        s.save(s.text);
        EXPECT_TRUE(waitFor([&] { return pictureIs(s.shows[0], s.shows[1], s.shows[2]); })) << piece.stderrText();
        // Past the watcher's settle time for removals.
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(reloads(), before + 1) << piece.stderrText();
    }
    EXPECT_EQ(piece.errorLines().size(), 1u) << piece.stderrText();
    endWithEscape(piece);
}

// The frequency over a tenth of a second from `from`, by the interpolated
// times of its rising zero crossings.
double frequencyAt(const std::vector<float>& x, std::size_t from, int rate) {
    const std::size_t end = std::min(x.size(), from + static_cast<std::size_t>(rate / 10));
    double first = -1.0, last = -1.0;
    int cycles = -1;
    for (std::size_t i = from + 1; i < end; ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            last = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0.0) first = last;
            ++cycles;
        }
    }
    return cycles > 0 ? cycles * rate / (last - first) : 0.0;
}

TEST_F(LiveEndToEnd, PauseAndSeekMoveTheTimeAndTheMusicTogether) {
    // chirp-20s.mp3 sweeps from 200 Hz by a factor of 6 in 20 s (sox synth
    // 20 sine 200-1200, LAME at 32 kbit/s): its frequency tells the position.
    PieceProcess piece({{"noise.png", data / "noise.png"}, {"music.mp3", appFixtures / "chirp-20s.mp3"}});
    const fs::path folder = piece.folder() / "shaders";
    fs::create_directories(folder);
    // The overlay writes the time it sees: whole seconds in red, the
    // fraction in green. An existing file is used, not overwritten.
    const std::string clockOverlay =
        "uniform float time;\nvoid main() { gl_FragColor = vec4(floor(time) / 255.0, fract(time), 0.0, 1.0); }\n";
    std::ofstream(folder / "overlay.frag") << clockOverlay;

    const fs::path recording = piece.folder() / "out.wav";
    const fs::path config = piece.folder() / "alsoft.conf";
    std::ofstream(config) << "[wave]\nfile = " << recording.string() << "\n";
    start(piece, folder, {{"ALSOFT_DRIVERS", "wave"}, {"ALSOFT_CONF", config.string()}});
    EXPECT_EQ(readTextFile(folder / "overlay.frag"), clockOverlay);
    // The piece starts, at 0 s, once the folder's programs are tried; the
    // window shows the effects' own programs until then.
    ASSERT_TRUE(piece.waitUntil([&] { return countLines(piece.stderrText(), "overlay.frag: reloaded") == 1; }))
        << piece.stderrText();

    auto shownTime = [&] {
        auto rgb = picture();
        return rgb.size() < 3 ? -1.0 : rgb[0] + rgb[1] / 255.0;
    };
    ASSERT_TRUE(waitFor([&] { return shownTime() >= 0.0 && shownTime() < 1.0; })) << piece.stderrText();
    ASSERT_TRUE(waitFor([&] { return shownTime() > 2.0; })) << piece.stderrText();

    // Paused: the picture stands still; the chain settles within a few frames.
    ASSERT_EQ(key("key space"), 0);
    ASSERT_TRUE(waitFor([&] { return title().find("paused") != std::string::npos; })) << title();
    std::this_thread::sleep_for(500ms);
    const auto still = picture();
    const double paused = shownTime();
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(picture() == still) << "two screenshots two seconds apart differ";

    // Seeks while paused are exact once the chain has caught up.
    auto shows = [&](double t) { return waitFor([&] { return std::abs(shownTime() - t) < 0.01; }, 20s); };
    ASSERT_EQ(key("key Right"), 0);
    EXPECT_TRUE(shows(paused + 5.0)) << shownTime() << " after Right from " << paused;
    ASSERT_EQ(key("key Left"), 0);
    EXPECT_TRUE(shows(paused)) << shownTime();
    ASSERT_EQ(key("key Right"), 0);
    EXPECT_TRUE(shows(paused + 5.0)) << shownTime();
    const std::string titleAtSeek = title();

    ASSERT_EQ(key("key space"), 0);
    EXPECT_TRUE(waitFor([&] { return shownTime() > paused + 6.0; })) << shownTime();
    EXPECT_EQ(title().find("paused"), std::string::npos) << title();
    EXPECT_NE(titleAtSeek.find("paused"), std::string::npos) << titleAtSeek;

    ASSERT_EQ(key("key Home"), 0);
    EXPECT_TRUE(waitFor([&] { return shownTime() >= 0.0 && shownTime() < 2.0; }, 20s)) << shownTime();

    // F: full screen and back.
    ASSERT_EQ(key("key f"), 0);
    EXPECT_TRUE(waitFor([&] {
        auto w = probe->findWindow(piece.pid());
        return w && w->width == screenWidth && w->height == screenHeight;
    }));
    ASSERT_EQ(key("key f"), 0);
    EXPECT_TRUE(waitFor([&] {
        auto w = probe->findWindow(piece.pid());
        return w && w->width == pictureWidth && w->height == pictureHeight;
    }));
    endWithEscape(piece);
    EXPECT_TRUE(piece.errorLines().empty()) << piece.stderrText();

    // The music: on, silent while paused, then on from 5 s later.
    const Recording wav = readWav(recording);
    const std::vector<float>& x = wav.left;
    const int rate = wav.rate;
    ASSERT_GT(rate, 0) << "no readable recording";
    std::size_t onset = 0;
    while (onset < x.size() && std::abs(x[onset]) < 0.02f) ++onset;
    std::size_t gapStart = 0, gapEnd = 0;
    for (std::size_t i = onset, quiet = 0; i < x.size(); ++i) {
        quiet = std::abs(x[i]) < 1e-3f ? quiet + 1 : 0;
        if (quiet == static_cast<std::size_t>(rate)) gapStart = i + 1 - quiet;
        if (gapStart && quiet == 0) {
            gapEnd = i;
            break;
        }
    }
    ASSERT_GT(gapStart, onset) << "no silence of a second or more: the music did not pause";
    ASSERT_GT(gapEnd, gapStart) << "the music did not come back";
    EXPECT_GT(gapEnd - gapStart, static_cast<std::size_t>(2 * rate)) << "paused for more than two seconds";
    // Measured a little away from the edges of the silence, where the mixer
    // fades; the two windows' middles lie 0.14 s apart in the music besides
    // the seek.
    const std::size_t margin = static_cast<std::size_t>(rate / 50);
    const double before = frequencyAt(x, gapStart - margin - static_cast<std::size_t>(rate / 10), rate);
    const double after = frequencyAt(x, gapEnd + margin, rate);
    const double moved = 20.0 * std::log(after / before) / std::log(6.0) - 0.14;
    EXPECT_NEAR(moved, 5.0, 0.1) << before << " Hz before the pause, " << after << " Hz after";
}

// What cannot be used stops it before any window, with one line.
TEST(LiveBadInputEndToEnd, AFolderOrOptionItCannotUseIsOneLineAndAnExitStatus) {
    PieceProcess piece({});
    const fs::path plain = piece.folder() / "plain";
    std::ofstream(plain) << "x";
    const fs::path deep = piece.folder() / "no" / "such";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string said;
    } cases[] = {
        {{"--live", (plain / "sub").string()}, 1, (plain / "sub").string()},
        {{"--live", plain.string()}, 1, "not a folder"},
        // A mistyped path makes no tree of folders.
        {{"--live", deep.string()}, 1, (piece.folder() / "no").string() + ", is not there"},
        {{"--live"}, 2, "--live needs a value"},
        {{"--window", "0x0"}, 2, "WIDTHxHEIGHT"},
        {{"--bogus"}, 2, "--bogus"},
        {{"--frame-limit", "2"}, 2, "--frame-limit is for live editing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        PieceProcess run({});
        // Every case reports, so no ASSERT in the loop.
        EXPECT_TRUE(run.start(pieceEnvironment(""), c.args));
        auto status = run.waitExit();
        EXPECT_EQ(status, std::optional<int>(c.status));
        const std::string text = run.stderrText();
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        EXPECT_NE(text.find(c.said), std::string::npos) << text;
        EXPECT_EQ(readTextFile(plain), "x");
    }
    EXPECT_FALSE(fs::exists(piece.folder() / "no"));
}

// A file system with a few kilobytes: it mounts one of its own (a tmpfs),
// which needs the privilege tests run with; without it, it is skipped.
class TinyDisk {
public:
    explicit TinyDisk(const fs::path& where) : path(where) {
        fs::create_directories(path);
        mounted = ::mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k") == 0;
    }
    ~TinyDisk() {
        if (mounted) ::umount2(path.c_str(), MNT_DETACH);
    }
    bool ok() const { return mounted; }
    // Takes every byte left.
    void fill() {
        std::ofstream out(path / "filler", std::ios::binary | std::ios::app);
        const std::string block(4096, 'x');
        for (int i = 0; i < 1000 && out; ++i) out << block << std::flush;
    }
    void empty() { fs::remove(path / "filler"); }
    const fs::path path;

private:
    bool mounted = false;
};

// A full disk is said in words, and leaves nothing behind: not the folder a
// start could not fill, nor a snapshot's part.
TEST_F(LiveEndToEnd, AFullDiskIsSaidInWordsAndLeavesNothingBehind) {
    PieceProcess piece({{"noise.png", data / "noise.png"}, {"music.mp3", platformFixtures / "tone-1500ms.mp3"}});
    TinyDisk disk(piece.folder() / "disk");
    if (!disk.ok()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    const fs::path folder = disk.path / "shaders";
    disk.fill();
    {
        PieceProcess run({});
        // With a display: the files are written once the window is there.
        ASSERT_TRUE(run.start(pieceEnvironment(server.name()), {"--live", folder.string()}));
        EXPECT_EQ(run.waitExit(), std::optional<int>(1));
        EXPECT_NE(run.stderrText().find("No space left on device"), std::string::npos) << run.stderrText();
        EXPECT_FALSE(fs::exists(folder)) << "the folder it made is gone again";
    }
    disk.empty();
    start(piece, folder);
    disk.fill();
    ASSERT_EQ(key("key s"), 0);
    ASSERT_TRUE(piece.waitUntil([&] { return !piece.errorLines().empty(); })) << piece.stderrText();
    EXPECT_NE(piece.errorLines()[0].find("no snapshot: "), std::string::npos) << piece.stderrText();
    EXPECT_NE(piece.errorLines()[0].find("No space left on device"), std::string::npos) << piece.stderrText();
    int files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(disk.path)) ++files;
    EXPECT_EQ(files, 2) << "the programs' folder and the filler only";
    endWithEscape(piece);
}

} // namespace
