// Texts written to break a live session: each is refused in one line that
// says why, the last good picture stays, and Escape still ends the piece.

#include "LiveFixture.h"

#include <gtest/gtest.h>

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
    } cases[] = {
        {"an expression nested too deep", {}, deepExpression(), ": the driver crashed while compiling it"},
        {"an endless loop", {}, endlessLoop(), ": one 16 x 9 frame took longer than 2 s"},
        {"an absolute include outside", {}, "#pragma include \"" + outside.string() + "\"\n" + solidLens(1, 0, 0),
         "include \"" + outside.string() + "\" is outside the folder"},
        {"an include up and out", {}, "#pragma include \"../outside.glsl\"\n" + solidLens(1, 0, 0),
         "include \"../outside.glsl\" is outside the folder"},
        {"an include through a link that leads out",
         [&] { fs::create_symlink(outside, folder / "link.glsl"); },
         "#pragma include \"link.glsl\"\n" + solidLens(1, 0, 0), "include \"link.glsl\" is outside the folder"},
        {"an include of a FIFO", [&] { ASSERT_EQ(mkfifo((folder / "pipe.glsl").c_str(), 0644), 0); },
         "#pragma include \"pipe.glsl\"\n" + solidLens(1, 0, 0), "couldn't load include"},
        {"a NUL byte", {}, solidLens(1, 0, 0) + std::string(1, '\0'), ": is not shader text"},
        {"a huge file", {}, solidLens(1, 0, 0) + "//" + std::string(17u << 20, 'x') + "\n", ": is not shader text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.prepare) c.prepare();
        const std::size_t before = piece.errorLines().size();
        std::ofstream(lens, std::ios::binary) << c.text;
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

// A program that is quick on the trial's 16 x 9 frame and slow at the
// session's size (all its work lies right of x = 20) makes one slow frame:
// then the effect goes back to its last good program by itself and says so.
TEST_F(LiveHostileEndToEnd, AFrameOverTheLimitBringsBackTheLastGoodProgram) {
    PieceProcess piece({{"noise.png", data / "noise.png"}, {"music.mp3", platformFixtures / "tone-1500ms.mp3"}});
    const fs::path folder = piece.folder() / "shaders";
    const fs::path lens = folder / "lens.frag";
    start(piece, folder, {}, {"--frame-limit", "0.5"});
    std::ofstream(lens) << solidLens(1, 1, 1);
    ASSERT_TRUE(waitFor([&] { return pictureIs(255, 255, 255); })) << piece.stderrText();

    std::string body;
    for (int i = 0; i < 50; ++i) body += "a = sin(a * 1.7 + 0.3); ";
    std::ofstream(lens) << "uniform float time;\nvoid main() {\n    float a = time;\n"
                           "    if (gl_FragCoord.x > 20.0) {\n        for (int i = 0; i < 6000; ++i) { "
                        << body << "}\n    }\n    gl_FragColor = vec4(1000.0, -1000.0, -1000.0, 1000.0) + a;\n}\n";
    ASSERT_TRUE(waitFor([&] { return piece.errorLines().size() == 1; })) << piece.stderrText();
    const std::string line = piece.errorLines()[0];
    EXPECT_NE(line.find("lens.frag: one 64 x 36 frame took"), std::string::npos) << line;
    EXPECT_NE(line.find("longer than 0.5 s; back to the last good program"), std::string::npos) << line;
    EXPECT_TRUE(waitFor([&] { return pictureIs(255, 255, 255); })) << "the last good program runs again";
    EXPECT_TRUE(waitFor([&] { return title().find("lens.frag: one 64 x 36 frame") != std::string::npos; })) << title();
    EXPECT_EQ(piece.errorLines().size(), 1u) << "it is not taken up again: " << piece.stderrText();
    endWithEscape(piece);
}

} // namespace
