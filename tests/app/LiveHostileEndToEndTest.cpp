// Texts written to break a live session: each is refused in one line that
// says why, the last good picture stays, and Escape still ends the piece.

#include "LiveFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <fstream>
#include <functional>
#include <thread>

#include <sys/stat.h>

namespace {

using namespace live_fixture;

class LiveHostileEndToEnd : public LiveFixture {};

// One long line whose expression nests a quarter of a million deep: the
// driver's compiler recurses through it until its stack runs out.
std::string deepExpression() {
    std::string text = "void main() {\n    float x = 1.0";
    for (int i = 0; i < 250'000; ++i) text += "+1.0";
    return text + ";\n    gl_FragColor = vec4(x);\n}\n";
}

// A loop without end, as llvmpipe runs one: it stops every loop after some
// 65 thousand rounds, so each round does much work and a 16 x 9 frame
// takes minutes.
std::string endlessLoop() {
    std::string body;
    for (int i = 0; i < 500; ++i) body += "a = sin(a * 1.7 + 0.3); ";
    return "uniform float time;\nvoid main() {\n    float a = time;\n    for (int i = 0; i < 1000000; ++i) { " + body +
           "}\n    gl_FragColor = vec4(a);\n}\n";
}

// Thirty macros, each twice the one before: 2^30 terms once expanded. A
// driver's preprocessor takes gigabytes of memory on it.
std::string doublingMacros() {
    std::string text = "#define A0 (gl_FragCoord.x)\n";
    for (int i = 1; i <= 30; ++i) {
        text +=
            "#define A" + std::to_string(i) + " (A" + std::to_string(i - 1) + " + A" + std::to_string(i - 1) + ")\n";
    }
    return text + "void main() { gl_FragColor = vec4(A30); }\n";
}

const std::string secret = "SECRET_OUTSIDE_TEXT\n";

TEST_F(LiveHostileEndToEnd, EachTextIsRefusedInOneLineAndTheLastGoodPictureStays) {
    PieceProcess piece({{"noise.png", data / "noise.png"}, {"music.mp3", platformFixtures / "tone-1500ms.mp3"}});
    const fs::path folder = piece.folder() / "shaders";
    const fs::path lens = folder / "lens.frag";
    const fs::path outside = piece.folder() / "outside.glsl";
    std::ofstream(outside) << secret;
    start(piece, folder);
    std::ofstream(lens) << solidLens(1, 1, 1);
    ASSERT_TRUE(waitFor([&] { return pictureIs(255, 255, 255); })) << piece.stderrText();

    const struct {
        const char* what;
        std::function<void()> prepare;  // what the text needs beside it
        std::string text;
        std::string said;  // in the one error line, after "lens.frag"
        std::function<void()> save = {};  // instead of writing the text
    } cases[] = {
        {"an expression nested too deep", {}, deepExpression(), ": the driver crashed while compiling it"},
        {"an endless loop", {}, endlessLoop(), ": one 16 x 9 frame took longer than 2 s"},
        {"an absolute include outside",
         {},
         "#pragma include \"" + outside.string() + "\"\n" + solidLens(1, 0, 0),
         "include \"" + outside.string() + "\" is outside the folder"},
        {"an include up and out",
         {},
         "#pragma include \"../outside.glsl\"\n" + solidLens(1, 0, 0),
         "include \"../outside.glsl\" is outside the folder"},
        {"an include through a link that leads out", [&] { fs::create_symlink(outside, folder / "link.glsl"); },
         "#pragma include \"link.glsl\"\n" + solidLens(1, 0, 0), "include \"link.glsl\" is outside the folder"},
        {"an include of a FIFO", [&] { ASSERT_EQ(mkfifo((folder / "pipe.glsl").c_str(), 0644), 0); },
         "#pragma include \"pipe.glsl\"\n" + solidLens(1, 0, 0), "couldn't load include"},
        {"a NUL byte", {}, solidLens(1, 0, 0) + std::string(1, '\0'), ": is not shader text"},
        {"a huge file", {}, solidLens(1, 0, 0) + "//" + std::string(17u << 20, 'x') + "\n", ": is not shader text"},
        {"macros that double thirty times", {}, doublingMacros(), ": used more than 512 MB compiling it"},
        {"the file itself a link that leads out",
         {},
         "",
         ": leads outside the folder",
         [&] {
             fs::remove(lens);
             fs::create_symlink(outside, lens);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.prepare) c.prepare();
        const std::size_t before = piece.errorLines().size();
        if (fs::is_symlink(lens)) fs::remove(lens);
        if (c.save) {
            c.save();
        } else {
            std::ofstream(lens, std::ios::binary) << c.text;
        }
        ASSERT_TRUE(waitFor([&] { return piece.errorLines().size() > before; })) << piece.stderrText();
        std::this_thread::sleep_for(300ms);  // a second line would come with the next frames
        const auto lines = piece.errorLines();
        ASSERT_EQ(lines.size(), before + 1) << piece.stderrText();
        EXPECT_NE(lines.back().find("lens.frag"), std::string::npos) << lines.back();
        EXPECT_NE(lines.back().find(c.said), std::string::npos) << lines.back();
        EXPECT_EQ(lines.back().find("SECRET"), std::string::npos) << "what is outside is never shown";
        EXPECT_LT(lines.back().size(), 400u) << "one short line";
        EXPECT_TRUE(waitFor([&] { return title().find("lens.frag") != std::string::npos; })) << title();
        EXPECT_EQ(title().find("SECRET"), std::string::npos) << title();
        EXPECT_TRUE(piece.running());
        EXPECT_TRUE(pictureIs(255, 255, 255)) << "the last good picture stays";
    }
    // A fix is picked up as ever.
    fs::remove(lens);
    std::ofstream(lens) << solidLens(0, 1, 0);
    EXPECT_TRUE(waitFor([&] { return pictureIs(0, 255, 0); })) << piece.stderrText();
    endWithEscape(piece);
}

// A folder that holds such a text still opens: that effect runs its
// built-in program, and the error is shown.
TEST_F(LiveHostileEndToEnd, AFolderHoldingACrashingTextStillOpens) {
    PieceProcess piece({{"noise.png", data / "noise.png"}, {"music.mp3", platformFixtures / "tone-1500ms.mp3"}});
    const fs::path folder = piece.folder() / "shaders";
    fs::create_directories(folder);
    std::ofstream(folder / "lens.frag") << deepExpression();
    std::ofstream(folder / "overlay.frag") << endlessLoop();
    start(piece, folder);
    EXPECT_TRUE(waitFor([&] { return piece.errorLines().size() >= 2; })) << piece.stderrText();
    EXPECT_EQ(countLines(piece.stderrText(), "lens.frag: the driver crashed while compiling it"), 1)
        << piece.stderrText();
    EXPECT_EQ(countLines(piece.stderrText(), "overlay.frag: one 16 x 9 frame took longer than"), 1)
        << piece.stderrText();
    EXPECT_TRUE(waitFor([&] { return title().find("lens.frag: the driver crashed") != std::string::npos; }))
        << title();
    endWithEscape(piece);
}

// A fade band that changes nothing but is a text of its own.
std::string harmlessFade(int variant) {
    return "uniform sampler2D tex0;\nuniform vec2 resolution;\nvoid main() {\n    gl_FragColor = texture2D(tex0, "
           "gl_FragCoord.xy / resolution) * " +
           std::to_string(variant) + ".0 / " + std::to_string(variant) + ".0;\n}\n";
}

// A slow program makes a slow frame: then its effect goes back to its last
// good program by itself and says so. Saved with another (a checkout, a
// save-all), the slow one is found and only it goes back; and its verdict is
// kept only while nothing else changes. Its time is that of its two slow
// frames, seconds each and more on a busy machine: 20 to 40 s.
TEST_F(LiveHostileEndToEnd, AFrameOverTheLimitBringsBackTheLastGoodProgramOfTheSlowOneOnly) {
    PieceProcess piece({{"noise.png", data / "noise.png"}, {"music.mp3", platformFixtures / "tone-1500ms.mp3"}});
    const fs::path folder = piece.folder() / "shaders";
    const fs::path lens = folder / "lens.frag";
    const fs::path fade = folder / "fade.frag";
    start(piece, folder, {}, {"--frame-limit", "0.5"});
    std::ofstream(lens) << solidLens(1, 1, 1);
    ASSERT_TRUE(waitFor([&] { return pictureIs(255, 255, 255); })) << piece.stderrText();

    std::ofstream(lens) << slowLens(0);
    std::ofstream(fade) << harmlessFade(2);
    ASSERT_TRUE(waitFor([&] { return piece.errorLines().size() == 1; })) << piece.stderrText();
    const std::string line = piece.errorLines()[0];
    EXPECT_NE(line.find("lens.frag: one 64 x 36 frame took"), std::string::npos) << line;
    EXPECT_NE(line.find("longer than 0.5 s; back to the last good program"), std::string::npos) << line;
    EXPECT_TRUE(waitFor([&] { return pictureIs(255, 255, 255); })) << "the last good program runs again";
    EXPECT_TRUE(waitFor([&] { return title().find("lens.frag: one 64 x 36 frame") != std::string::npos; })) << title();
    EXPECT_EQ(countLines(piece.stderrText(), "fade.frag: reloaded"), 1) << piece.stderrText();
    // Saved again as it is, the fade is unchanged, not refused.
    std::ofstream(fade) << harmlessFade(2);
    ASSERT_TRUE(piece.waitUntil([&] { return countLines(piece.stderrText(), "fade.frag: unchanged") == 1; }))
        << piece.stderrText();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(piece.errorLines().size(), 1u) << "neither is taken up again: " << piece.stderrText();

    // With another program changed, the slow text is tried again.
    std::ofstream(fade) << harmlessFade(3);
    ASSERT_TRUE(piece.waitUntil([&] { return countLines(piece.stderrText(), "fade.frag: reloaded") == 2; }))
        << piece.stderrText();
    std::ofstream(lens) << slowLens(0);
    ASSERT_TRUE(piece.waitUntil([&] { return piece.errorLines().size() == 2; })) << piece.stderrText();
    EXPECT_EQ(countLines(piece.stderrText(), "lens.frag: reloaded"), 3) << piece.stderrText();
    EXPECT_NE(piece.errorLines()[1].find("lens.frag: one 64 x 36 frame took"), std::string::npos) << piece.stderrText();
    endWithEscape(piece);
}

// A program llvmpipe takes seconds to compile (at its first draw) but that
// draws a frame in milliseconds is taken up: neither the trial's frame nor
// the session's frame limit counts the compile.
TEST_F(LiveHostileEndToEnd, AProgramSlowOnlyToCompileIsTakenUp) {
    PieceProcess piece({{"noise.png", data / "noise.png"}, {"music.mp3", platformFixtures / "tone-1500ms.mp3"}});
    const fs::path folder = piece.folder() / "shaders";
    start(piece, folder, {}, {"--frame-limit", "0.5"});
    const std::string text = slowToCompileLens(1, 0, 0);
    std::ofstream(folder / "lens.frag") << text;
    ASSERT_TRUE(piece.waitUntil([&] { return countLines(piece.stderrText(), "lens.frag: reloaded") == 1; }))
        << piece.stderrText();
    EXPECT_TRUE(waitFor([&] { return pictureIs(255, 0, 0); })) << piece.stderrText();
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(piece.errorLines().empty()) << piece.stderrText();
    EXPECT_TRUE(pictureIs(255, 0, 0));
    endWithEscape(piece);
}

// A trial runs beside the picture: the window goes on showing frames, the
// child is stopped at its memory limit, and Escape during a trial ends the
// session and the child at once.
TEST_F(LiveHostileEndToEnd, TrialsRunBesideThePictureWithinTheirMemory) {
    PieceProcess piece({{"noise.png", data / "noise.png"}, {"music.mp3", platformFixtures / "tone-1500ms.mp3"}});
    const fs::path folder = piece.folder() / "shaders";
    fs::create_directories(folder);
    std::ofstream(folder / "lens.frag") << movingLens();
    start(piece, folder, {}, {"--trial-memory", "128"});
    ASSERT_TRUE(piece.waitUntil([&] { return countLines(piece.stderrText(), "lens.frag: reloaded") == 1; }))
        << piece.stderrText();

    // Watches the window (and the trial's child) until the line comes: how
    // long the picture stood still at most, and the child's peak memory.
    struct Watched {
        std::chrono::milliseconds still{};
        std::chrono::milliseconds took{};
        long long peakKilobytes = 0;
        bool said = false;
    };
    // An empty line: for the time given.
    auto watch = [&](const std::string& line, std::chrono::milliseconds span = timeout) {
        Watched w;
        auto last = picture();
        const auto from = std::chrono::steady_clock::now();
        auto changed = from;
        while (std::chrono::steady_clock::now() - from < span) {
            w.said = !line.empty() && countLines(piece.stderrText(), line) > 0;
            if (w.said) break;
            for (pid_t child : childrenOf(piece.pid()))
                w.peakKilobytes = std::max(w.peakKilobytes, residentKilobytes(child));
            const auto now = picture();
            const auto at = std::chrono::steady_clock::now();
            if (now != last) {
                last = now;
                changed = at;
            }
            w.still = std::max(w.still, std::chrono::duration_cast<std::chrono::milliseconds>(at - changed));
            std::this_thread::sleep_for(10ms);
        }
        w.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from);
        return w;
    };
    // The frames' pace on this machine now, as the standard to hold to.
    const Watched pace = watch("", 2s);
    const std::chrono::milliseconds allowed = std::max<std::chrono::milliseconds>(1s, 3 * pace.still);

    std::ofstream(folder / "fade.frag") << doublingMacros();
    const Watched bomb = watch("fade.frag: used more than 128 MB compiling it");
    ASSERT_TRUE(bomb.said) << piece.stderrText();
    // Its context and driver take some 70 MB before it compiles; without
    // the limit it grew to gigabytes.
    EXPECT_LT(bomb.peakKilobytes, (128 + 256) * 1024) << "kilobytes at most";
    EXPECT_GT(bomb.peakKilobytes, 0) << "the child was seen";
    EXPECT_LT(bomb.still, allowed) << "frames went on during the trial";

    // A trial of seconds (2 s of the child's processor time).
    std::ofstream(folder / "fade.frag") << endlessLoop();
    const Watched loop = watch("fade.frag: one 16 x 9 frame took longer than 2 s");
    ASSERT_TRUE(loop.said) << piece.stderrText();
    EXPECT_LT(loop.still, allowed) << "frames went on during the trial of " << loop.took.count() << " ms";

    // Escape while one runs.
    std::ofstream(folder / "fade.frag") << endlessLoop() << "// again\n";
    ASSERT_TRUE(waitFor([&] { return !childrenOf(piece.pid()).empty(); })) << piece.stderrText();
    const std::vector<pid_t> trial = childrenOf(piece.pid());
    const auto pressed = std::chrono::steady_clock::now();
    ASSERT_EQ(key("key Escape"), 0);
    const auto status = piece.waitExit(5s);
    ASSERT_TRUE(status) << "Escape did not end it";
    EXPECT_EQ(*status, 0) << piece.stderrText();
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, 2s);
    for (pid_t child : trial) EXPECT_NE(::kill(child, 0), 0) << "the trial's child is gone";
}

// Where the child gets no EGL, it tries the texts in a hidden window on the
// session's display: a text that crashes the driver still costs only it.
TEST_F(LiveHostileEndToEnd, WithoutEGLTheTrialsUseAWindowAndACrashStillCostsOnlyTheChild) {
    PieceProcess piece({{"noise.png", data / "noise.png"}, {"music.mp3", platformFixtures / "tone-1500ms.mp3"}});
    const fs::path folder = piece.folder() / "shaders";
    const fs::path lens = folder / "lens.frag";
    start(piece, folder, {{"__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent/egl.json"}});
    std::ofstream(lens) << solidLens(1, 1, 1);
    ASSERT_TRUE(waitFor([&] { return pictureIs(255, 255, 255); })) << piece.stderrText();
    std::ofstream(lens) << deepExpression();
    ASSERT_TRUE(piece.waitUntil([&] { return !piece.errorLines().empty(); })) << piece.stderrText();
    EXPECT_NE(piece.errorLines()[0].find("lens.frag: the driver crashed while compiling it"), std::string::npos)
        << piece.stderrText();
    EXPECT_EQ(piece.stderrText().find("cannot be tried apart"), std::string::npos) << piece.stderrText();
    EXPECT_TRUE(piece.running());
    EXPECT_TRUE(pictureIs(255, 255, 255));
    endWithEscape(piece);
}

// Texts whose lines the include expansion once read wrongly: each is taken
// up, or refused with the place of its error in the file where it is.
TEST_F(LiveHostileEndToEnd, CommentsConditionsLineDirectivesAndMarksAreReadAsTheDriverReadsThem) {
    PieceProcess piece({{"noise.png", data / "noise.png"}, {"music.mp3", platformFixtures / "tone-1500ms.mp3"}});
    const fs::path folder = piece.folder() / "shaders";
    const fs::path lens = folder / "lens.frag";
    fs::create_directories(folder);
    std::ofstream(folder / "common.glsl") << "vec4 colour() {\n    return nothing;\n}\n";
    start(piece, folder);
    const std::string missing = "#pragma include \"missing.glsl\"\n";
    const struct {
        const char* what;
        std::string text;
        std::array<std::uint8_t, 3> shows;  // when it is taken up
        std::string said;                   // else: the start of its one error line
    } cases[] = {
        {"an include commented out", "// " + missing + "/*\n" + missing + "*/\n" + solidLens(1, 0, 0), {255, 0, 0}, ""},
        {"an include in #if 0", "#if 0\n" + missing + "#endif\n" + solidLens(0, 1, 0), {0, 255, 0}, ""},
        {"a byte-order mark", "\xEF\xBB\xBF" + solidLens(0, 0, 1), {0, 0, 255}, ""},
        {"#line, then an error in an included file",
         "#line 50\n#pragma include \"common.glsl\"\nvoid main() { gl_FragColor = colour(); }\n",
         {},
         "[error] shaders: common.glsl:2:"},
        {"#line, then an error in the file",
         "#line 50\nvoid main() {\n    gl_FragColor = nothing;\n}\n",
         {},
         "[error] shaders: lens.frag:3:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t errors = piece.errorLines().size();
        const int reloads = countLines(piece.stderrText(), "lens.frag: reloaded");
        std::ofstream(lens, std::ios::binary) << c.text;
        if (c.said.empty()) {
            EXPECT_TRUE(piece.waitUntil([&] {
                return countLines(piece.stderrText(), "lens.frag: reloaded") > reloads;
            })) << piece.stderrText();
            EXPECT_TRUE(waitFor([&] { return pictureIs(c.shows[0], c.shows[1], c.shows[2]); })) << piece.stderrText();
            EXPECT_EQ(piece.errorLines().size(), errors) << piece.stderrText();
        } else {
            ASSERT_TRUE(piece.waitUntil([&] { return piece.errorLines().size() > errors; })) << piece.stderrText();
            EXPECT_EQ(piece.errorLines().back().rfind(c.said, 0), 0u) << piece.errorLines().back();
        }
    }
    // A uniform of another type than the piece sets is named, once.
    std::ofstream(lens)
        << "uniform vec4 time;\nvoid main() { gl_FragColor = vec4(1000.0, 1000.0, -1000.0, 1000.0) + time; }\n";
    EXPECT_TRUE(waitFor([&] { return pictureIs(255, 255, 0); })) << piece.stderrText();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(countLines(piece.stderrText(),
                         "[warning] shaders: lens.frag: uniform vec4 time, which is set as a float: the program never "
                         "receives it"),
              1)
        << piece.stderrText();
    endWithEscape(piece);
}

} // namespace
