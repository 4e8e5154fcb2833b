#include "GLDrawing.h"
#include "ChainGLTest.h"
#include "TestProcess.h"
#include "ShaderFolder.h"
#include "FoglinePiece.h"
#include "ofClock.h"
#include "ofGraphics.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

namespace {

namespace fs = std::filesystem;

constexpr int width = 32;
constexpr int height = 18;
const char* const programNames[] = {"pattern.frag", "hblur.frag", "vblur.frag", "fade.frag", "lens.frag", "overlay.frag"};

std::unique_ptr<ofApp> makeApp() {
    auto app = std::make_unique<ofApp>();
    app->width = width;
    app->height = height;
    app->allocateEffects();
    return app;
}

class ShaderFolderTest : public ChainGLTest {
protected:
    void SetUp() override {
        // llvmpipe (Mesa 22.3) with rasterizer threads now and then loses a
        // pass drawn in the frames just after a relink: in about one run in
        // forty on a busy machine, with GL call streams identical to those of
        // the runs that pass. These tests check pictures frame by frame after
        // relinks, so the rasterizer works on the calling thread here (read
        // when the process makes its GL context, as it does first thing under
        // ctest, which runs each test in a process of its own).
        ::setenv("LP_NUM_THREADS", "0", 1);
        ChainGLTest::SetUp();
    }
    TestDirectory dir;
};

TEST(ShaderFolder, DriverErrorsReadLikeACompilersWithTheFileAndLine) {
    const struct {
        const char* driver;
        const char* want;
    } cases[] = {
        {"0:5(12): error: syntax error, unexpected '}'", "lens.frag:5:12: error: syntax error, unexpected '}'"},
        {"0(7) : error C0000: syntax error", "lens.frag:7: error C0000: syntax error"},
        {"ERROR: 0:3: 'x' : undeclared identifier", "lens.frag:3: error: 'x' : undeclared identifier"},
        {"error: fragment shader lacks `main'", "lens.frag: error: fragment shader lacks `main'"},
        {"0:x(1): odd", "lens.frag: 0:x(1): odd"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ShaderFolder::describeDriverError("lens.frag", c.driver), c.want);
    }
}

// An error is given in the file and line the user edits, through includes;
// an include that leads out of the folder is refused by name.
TEST_F(ShaderFolderTest, ErrorsPointIntoTheFileTheUserEditsAndIncludesStayInTheFolder) {
    auto app = makeApp();
    std::string error;
    ASSERT_TRUE(foglineProgramFolder(*app, dir.path().string()).writeMissing(&error)) << error;
    ShaderFolder files = foglineProgramFolder(*app, dir.path().string());
    const std::size_t lens = files.indexOf("lens.frag");
    fs::create_directories(dir.path() / "lib");
    dir.write("good.glsl", "vec4 colour() { return vec4(0.5); }\n");
    dir.write("bad.glsl", "vec4 colour() {\n    return nothing;\n}\n");
    dir.write("lib/inner.glsl", "\n\nvec4 colour() { return nothing; }\n");
    dir.write("lib/outer.glsl", "// the inner part\n#pragma include \"inner.glsl\"\n");
    std::ofstream(dir.path().parent_path() / "outside.glsl") << "SECRET\n";
    fs::create_symlink(dir.path().parent_path() / "outside.glsl", dir.path() / "link.glsl");

    const struct {
        const char* what;
        std::string text;
        std::string said;  // the whole line from its start, or the part after "lens.frag: "
    } cases[] = {
        {"an error after an include", "#pragma include \"good.glsl\"\nvoid main() {\n    gl_FragColor = nothing;\n}\n",
         "lens.frag:3:"},
        {"an error inside an included file",
         "// colour\n#pragma include \"bad.glsl\"\nvoid main() { gl_FragColor = colour(); }\n", "bad.glsl:2:"},
        {"an error in a nested include in a subfolder",
         "#pragma include \"lib/outer.glsl\"\nvoid main() { gl_FragColor = colour(); }\n", "lib/inner.glsl:3:"},
        {"an absolute include outside",
         "#pragma include \"" + (dir.path().parent_path() / "outside.glsl").string() + "\"\n",
         "lens.frag: include \"" + (dir.path().parent_path() / "outside.glsl").string() + "\" is outside the folder"},
        {"an include up and out", "#pragma include \"../outside.glsl\"\n",
         "lens.frag: include \"../outside.glsl\" is outside the folder"},
        {"an include through a link that leads out", "#pragma include \"link.glsl\"\n",
         "lens.frag: include \"link.glsl\" is outside the folder"},
        // The driver sees none of these includes, and the lines are the file's.
        {"an error after a commented-out include",
         "/* #pragma include \"gone.glsl\" */\nvoid main() {\n    gl_FragColor = nothing;\n}\n", "lens.frag:3:"},
        {"an error after an include in #if 0",
         "#if 0\n#pragma include \"gone.glsl\"\n#endif\nvoid main() { gl_FragColor = nothing; }\n", "lens.frag:4:"},
        {"an error after a byte-order mark", "\xEF\xBB\xBFvoid main() {\n    gl_FragColor = nothing;\n}\n",
         "lens.frag:2:"},
        // #line renumbers what the driver says; the error is still placed in
        // the file and line where it is.
        {"an error after #line", "#line 50\nvoid main() {\n    gl_FragColor = nothing;\n}\n", "lens.frag:3:"},
        {"an error in an include after #line",
         "#line 50\n#pragma include \"bad.glsl\"\nvoid main() { gl_FragColor = colour(); }\n", "bad.glsl:2:"},
    };
    const char* const from[] = {"",
                                " (included from lens.frag:2)",
                                " (included from lib/outer.glsl:2, from lens.frag:1)",
                                "",
                                "",
                                "",
                                "",
                                "",
                                "",
                                "",
                                " (included from lens.frag:2)"};
    static_assert(std::size(from) == std::size(cases));
    for (std::size_t c = 0; c < std::size(cases); ++c) {
        SCOPED_TRACE(cases[c].what);
        dir.write("lens.frag", cases[c].text);
        LogCapture log;
        EXPECT_EQ(files.load(lens, ShaderFolder::Report::Always), ShaderFolder::Outcome::Failed);
        const std::string line = files.failure(lens);
        EXPECT_EQ(line.rfind(cases[c].said, 0), 0u) << line;
        const std::string suffix = from[c];
        EXPECT_TRUE(line.size() >= suffix.size() && line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0)
            << line;
        EXPECT_EQ(line.find("included from") == std::string::npos, suffix.empty()) << line;
        EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
    }
    // Where it is fixed, the line numbers the driver sees are the files' own.
    dir.write("lens.frag", "#pragma include \"good.glsl\"\nvoid main() { gl_FragColor = colour(); }\n");
    EXPECT_EQ(files.load(lens, ShaderFolder::Report::Always), ShaderFolder::Outcome::Loaded);
}

TEST_F(ShaderFolderTest, WritesTheBuiltInTextsAndNeverReplacesWhatIsThere) {
    auto app = makeApp();
    const fs::path folder = dir.path() / "new" / "programs";
    fs::create_directories(folder / "pattern.frag");  // a folder named like a program
    std::ofstream(folder / "lens.frag") << "mine";
    std::string error;
    ASSERT_TRUE(foglineProgramFolder(*app, folder.string()).writeMissing(&error)) << error;
    EXPECT_EQ(readTextFile(folder / "hblur.frag"), app->turingPatternB.fragmentCode);
    EXPECT_EQ(readTextFile(folder / "vblur.frag"), app->turingPatternC.fragmentCode);
    EXPECT_EQ(readTextFile(folder / "fade.frag"), app->turingPatternD.fragmentCode);
    EXPECT_EQ(readTextFile(folder / "overlay.frag"), app->frontSide.fragmentCode);
    EXPECT_EQ(readTextFile(folder / "lens.frag"), "mine");
    EXPECT_TRUE(fs::is_directory(folder / "pattern.frag"));

    // A folder that cannot be made, and a file where the folder should be.
    const std::string plain = dir.write("plain", "x");
    for (const std::string& bad : {plain + "/sub", plain}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(foglineProgramFolder(*app, bad).writeMissing(&error));
        EXPECT_NE(error.find(bad), std::string::npos) << error;
        EXPECT_EQ(readTextFile(plain), "x");
    }
}

// The piece itself, the piece running its unedited files, and the piece
// running files that differ only by a comment (so that every program really
// is rebuilt from its file): the same pictures, bit for bit, frame by frame.
TEST_F(ShaderFolderTest, UneditedFilesRenderThePiecePixelForPixel) {
    auto piece = makeApp();
    auto unedited = makeApp();
    auto commented = makeApp();
    std::string error;
    const fs::path plainFolder = dir.path() / "unedited";
    const fs::path commentedFolder = dir.path() / "commented";
    ASSERT_TRUE(foglineProgramFolder(*unedited, plainFolder.string()).writeMissing(&error)) << error;
    ASSERT_TRUE(foglineProgramFolder(*commented, commentedFolder.string()).writeMissing(&error)) << error;
    for (const char* name : programNames) {
        std::ofstream(commentedFolder / name, std::ios::app) << "// edited\n";
    }

    LogCapture log;
    ShaderFolder plainFiles = foglineProgramFolder(*unedited, plainFolder.string());
    ShaderFolder commentedFiles = foglineProgramFolder(*commented, commentedFolder.string());
    EXPECT_TRUE(plainFiles.loadAll());
    EXPECT_TRUE(commentedFiles.loadAll());
    EXPECT_EQ(log.count(OF_LOG_ERROR), 0) << log.dump();
    EXPECT_EQ(log.count(OF_LOG_NOTICE, "reloaded"), 6) << "the commented files are adopted\n" << log.dump();
    EXPECT_NE(commented->frontSide.fragmentCode, piece->frontSide.fragmentCode);

    // Frame 6 is the first to show the pattern; the time moves by odd steps.
    for (int frame = 1; frame <= 9; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        clock->set(static_cast<std::uint64_t>(frame) * 733'000'000ull);
        piece->update();
        unedited->update();
        commented->update();
        const std::vector<float> expected = piece->frontSide.getTexture().readPixelsRGBA();
        ASSERT_EQ(expected.size(), std::size_t(width) * height * 4);
        EXPECT_TRUE(unedited->frontSide.getTexture().readPixelsRGBA() == expected);
        EXPECT_TRUE(commented->frontSide.getTexture().readPixelsRGBA() == expected);
    }
}

// Reloads of the lens grade: edits, includes from other files, and every
// kind of file that cannot be a program. A failure is one error line naming
// the file and leaves the effect with its last good program.
TEST_F(ShaderFolderTest, ReloadsKeepTheLastGoodProgramAndSayWhyInOneLine) {
    auto app = makeApp();
    std::string error;
    // Named as a user would, relative to the working folder.
    const std::string relative = fs::relative(dir.path()).string();
    ASSERT_TRUE(foglineProgramFolder(*app, relative).writeMissing(&error)) << error;
    ShaderFolder files = foglineProgramFolder(*app, relative);
    const std::size_t lens = files.indexOf("lens.frag");
    ASSERT_EQ(files.indexOf("lens.vert"), lens);
    ASSERT_EQ(files.indexOf("flat.glsl"), ShaderFolder::npos);

    auto lensColour = [&] {
        app->update();
        return rgbaAt(app->turingPattern.getTexture().readPixelsRGBA(), width, width / 2, height / 2);
    };

    LogCapture log;
    dir.write("flat.glsl", "vec4 flat_colour() { return vec4(0.25, 0.5, 0.75, 1.0); }\n");
    dir.write("lens.frag", "#pragma include \"flat.glsl\"\nvoid main() { gl_FragColor = flat_colour(); }\n");
    ASSERT_EQ(files.load(lens, ShaderFolder::Report::Always), ShaderFolder::Outcome::Loaded) << log.dump();
    EXPECT_NE(app->turingPattern.fragmentCode.find("vec4(0.25, 0.5, 0.75, 1.0)"), std::string::npos);
    expectRGBANear(lensColour(), {0.25f, 0.5f, 0.75f, 1.0f});
    const std::string good = app->turingPattern.fragmentCode;
    EXPECT_EQ(files.load(lens, ShaderFolder::Report::Always), ShaderFolder::Outcome::Unchanged);
    EXPECT_EQ(log.count(OF_LOG_ERROR), 0) << log.dump();

    // An included file changes: the effect that includes it follows.
    dir.write("flat.glsl", "vec4 flat_colour() { return vec4(0.5, 0.5, 0.5, 1.0); }\n");
    ASSERT_EQ(files.load(lens, ShaderFolder::Report::IfFailing), ShaderFolder::Outcome::Loaded);
    EXPECT_NE(app->turingPattern.fragmentCode.find("vec4(0.5, 0.5, 0.5, 1.0)"), std::string::npos);
    expectRGBANear(lensColour(), {0.5f, 0.5f, 0.5f, 1.0f});
    const std::string included = app->turingPattern.fragmentCode;

    const std::string notText("void main() {}\0\1\2", 17);
    const struct {
        const char* what;
        std::function<void()> make;
        const char* said;
    } failures[] = {
        {"a syntax error on line 3", [&] { dir.write("lens.frag", "void main() {\n    gl_FragColor = vec4(1.0)\n}\n"); },
         "lens.frag:3:"},
        {"an unknown name on line 2", [&] { dir.write("lens.frag", "void main() {\n    gl_FragColor = nothing;\n}\n"); },
         "lens.frag:2:"},
        {"an include loop", [&] {
             dir.write("loop.glsl", "#pragma include \"lens.frag\"\n");
             dir.write("lens.frag", "#pragma include \"loop.glsl\"\nvoid main() {}\n");
         }, "include loop"},
        {"a missing include", [&] { dir.write("lens.frag", "#pragma include \"gone.glsl\"\nvoid main() {}\n"); },
         "gone.glsl"},
        {"a binary file", [&] { dir.write("lens.frag", notText); }, "lens.frag: is not shader text"},
        {"a 100 MB file", [&] {
             fs::remove(dir.path() / "lens.frag");
             std::ofstream(dir.path() / "lens.frag") << "void main() {}\n";
             fs::resize_file(dir.path() / "lens.frag", 100u << 20);
         }, "lens.frag: is not shader text"},
        {"a folder named like the program", [&] {
             fs::remove(dir.path() / "lens.frag");
             fs::create_directory(dir.path() / "lens.frag");
         }, "lens.frag: is not a file"},
        {"a deleted file", [&] { fs::remove_all(dir.path() / "lens.frag"); }, "lens.frag: is missing"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.what);
        fs::remove_all(dir.path() / "lens.frag");
        f.make();
        log.clear();
        EXPECT_EQ(files.load(lens, ShaderFolder::Report::Always), ShaderFolder::Outcome::Failed);
        ASSERT_EQ(log.count(OF_LOG_ERROR), 1) << log.dump();
        EXPECT_EQ(log.lines().size(), 1u) << log.dump();
        EXPECT_NE(log.lines()[0].message.find(f.said), std::string::npos) << log.dump();
        EXPECT_EQ(log.lines()[0].message.find('\n'), std::string::npos) << log.dump();
        EXPECT_EQ(files.failure(lens), log.lines()[0].message);
        EXPECT_EQ(files.firstFailure(), files.failure(lens));
        EXPECT_EQ(app->turingPattern.fragmentCode, included) << "the last good program stays";
        expectRGBANear(lensColour(), {0.5f, 0.5f, 0.5f, 1.0f});
        // Another file's change brings no second line for the same failure.
        EXPECT_EQ(files.load(lens, ShaderFolder::Report::IfFailing), ShaderFolder::Outcome::Failed);
        EXPECT_EQ(log.lines().size(), 1u) << log.dump();
    }

    fs::remove_all(dir.path() / "lens.frag");
    dir.write("lens.frag", good);
    dir.write("flat.glsl", "vec4 flat_colour() { return vec4(0.25, 0.5, 0.75, 1.0); }\n");
    EXPECT_EQ(files.load(lens, ShaderFolder::Report::Always), ShaderFolder::Outcome::Loaded);
    EXPECT_EQ(files.firstFailure(), "");
    EXPECT_EQ(app->turingPattern.fragmentCode, good);
    expectRGBANear(lensColour(), {0.25f, 0.5f, 0.75f, 1.0f});
}

// A vertex file beside a program replaces the effect's own vertex stage
// while it is there; removed, the effect's own stage is back, as in a
// capture of the folder.
TEST_F(ShaderFolderTest, AVertexFileReplacesTheEffectsOwnStageUntilItIsRemoved) {
    auto app = makeApp();
    std::string error;
    ASSERT_TRUE(foglineProgramFolder(*app, dir.path().string()).writeMissing(&error)) << error;
    ShaderFolder files = foglineProgramFolder(*app, dir.path().string());
    const std::size_t lens = files.indexOf("lens.frag");
    const std::string own = app->turingPattern.vertexCode;
    // The quad moved out of the buffer: nothing drawn.
    const std::string away = "void main() { gl_Position = vec4(5.0, 5.0, 0.0, 1.0); }\n";
    dir.write("lens.frag", "void main() { gl_FragColor = vec4(0.25, 0.5, 0.75, 1.0); }\n");
    LogCapture log;
    ASSERT_EQ(files.load(lens, ShaderFolder::Report::Always), ShaderFolder::Outcome::Loaded) << log.dump();
    dir.write("lens.vert", away);
    ASSERT_EQ(files.load(lens, ShaderFolder::Report::Always), ShaderFolder::Outcome::Loaded) << log.dump();
    EXPECT_EQ(app->turingPattern.vertexCode, away);
    EXPECT_EQ(files.keepsPixels(lens), "its own vertex stage may leave pixels undrawn");

    fs::remove(dir.path() / "lens.vert");
    log.clear();
    ASSERT_EQ(files.load(lens, ShaderFolder::Report::Always), ShaderFolder::Outcome::Loaded) << log.dump();
    EXPECT_EQ(log.count(OF_LOG_NOTICE, "lens.frag: reloaded, with the effect's own vertex stage"), 1) << log.dump();
    EXPECT_EQ(app->turingPattern.vertexCode, own);
    EXPECT_EQ(files.keepsPixels(lens), "");
    // Read again by another event of the same save (at once: a draw's
    // compile between could take longer than a save): nothing more to say.
    log.clear();
    EXPECT_EQ(files.load(lens, ShaderFolder::Report::Always), ShaderFolder::Outcome::Unchanged);
    EXPECT_TRUE(log.lines().empty()) << log.dump();
    app->update();
    expectRGBANear(rgbaAt(app->turingPattern.getTexture().readPixelsRGBA(), width, width / 2, height / 2),
                   {0.25f, 0.5f, 0.75f, 1.0f});
}

} // namespace
