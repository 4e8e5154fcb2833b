// Fogline's command line, read by the entry point every piece shares: without
// options the piece as it always was, and its window, live and size options.
#include "FoglinePiece.h"
#include "PieceOptions.h"

#include "fogline_version.h"

#include <gtest/gtest.h>

namespace {

using Args = std::vector<std::string>;

// Fixes the piece and the flag, so a test gives only the arguments, without a program name in
// front. The error pointer may be null, as some tests below pass it, when only the result matters.
bool parse(const Args& args, PieceOptions& o, std::string* error) {
    return PieceOptions::parse(args, foglinePiece(), true, o, error);
}

TEST(FoglinePiece, NoArgumentsIsThePieceAsItWas) {
    const ofxPieceSettings piece = foglinePiece();
    PieceOptions o;
    std::string error;
    ASSERT_TRUE(parse({}, o, &error)) << error;
    EXPECT_FALSE(o.live());
    EXPECT_FALSE(o.windowed(piece));
    EXPECT_FALSE(o.ownScreen());
    EXPECT_EQ(o.renderSize.width, 1920);
    EXPECT_EQ(o.renderSize.height, 1080);
    // Without options the window has the render size, 1920 by 1080; the next test shows --live
    // alone bringing it down to 960 by 540.
    EXPECT_EQ(o.windowSize(piece).width, 1920);
    EXPECT_EQ(o.windowSize(piece).height, 1080);
    EXPECT_FALSE(o.capture) << "fogline-capture renders it";
}

TEST(FoglinePiece, ReadsLiveWindowAndSize) {
    const ofxPieceSettings piece = foglinePiece();
    // The rows mix the "--name value" and "--name=value" forms and both orders. Window and render
    // size move apart: --live with --size=192x108 still expects a 960x540 window, and --size
    // 320x180 alone leaves the window at 1920x1080 and not windowed. 4096x1 holds the largest side
    // accepted, against the 4097 refused in the last test.
    const struct {
        Args args;
        const char* folder;
        int windowWidth, windowHeight, renderWidth, renderHeight;
        bool windowed;
    } cases[] = {
        {{"--live", "shaders"}, "shaders", 960, 540, 1920, 1080, true},
        {{"--live=a b", "--window", "640x360"}, "a b", 640, 360, 1920, 1080, true},
        {{"--size=192x108", "--live", "x"}, "x", 960, 540, 192, 108, true},
        {{"--window", "4096x1"}, "", 4096, 1, 1920, 1080, true},
        {{"--size", "320x180"}, "", 1920, 1080, 320, 180, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        PieceOptions o;
        std::string error;
        if (!parse(c.args, o, &error)) {
            ADD_FAILURE() << error;  // and on to the next case
            continue;
        }
        EXPECT_EQ(o.liveFolder, c.folder);
        EXPECT_EQ(o.windowSize(piece).width, c.windowWidth);
        EXPECT_EQ(o.windowSize(piece).height, c.windowHeight);
        EXPECT_EQ(o.renderSize.width, c.renderWidth);
        EXPECT_EQ(o.renderSize.height, c.renderHeight);
        EXPECT_EQ(o.windowed(piece), c.windowed);
        // True in every row, even for --size alone, where windowed() is false: the two answers are
        // separate.
        EXPECT_TRUE(o.ownScreen());
        // No row gives --frame-limit, so this pins the default of 3 seconds, with or without
        // --live.
        EXPECT_EQ(o.frameLimitSeconds, 3.0);
    }
    PieceOptions o;
    ASSERT_TRUE(parse({"--live", "x", "--frame-limit=0.25", "--trial-memory", "64"}, o, nullptr));
    EXPECT_EQ(o.frameLimitSeconds, 0.25);
    EXPECT_EQ(o.trialMemoryMegabytes, 64);
}

TEST(FoglinePiece, HelpAndVersionWinOverEverythingElse) {
    PieceOptions o;
    // --bogus alone is refused in the test below; here --version comes after it and parsing still
    // succeeds.
    ASSERT_TRUE(parse({"--bogus", "--version"}, o, nullptr));
    EXPECT_TRUE(o.version);
    ASSERT_TRUE(parse({"--live", "x", "--help"}, o, nullptr));
    EXPECT_TRUE(o.help);
    // The folder given before --help must not count, although "--live x" was read correctly; the
    // same object also went through the --version parse above.
    EXPECT_FALSE(o.live());
    // The literals are joined at compile time, so FOGLINE_VERSION has to be a string literal, and
    // the expected line includes its newline.
    EXPECT_EQ(PieceOptions::versionLine("fogline", foglinePiece()), "fogline " FOGLINE_VERSION "\n");
}

TEST(FoglinePiece, RefusesWhatItCannotUseInOneLine) {
    // Each text is only a part of the message, so the wording around it may change. A value can be
    // in range and still be refused: --frame-limit 2 fails for want of --live.
    const struct {
        Args args;
        const char* said;
    } cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"shaders"}, "unexpected argument 'shaders'"},
        {{"--live"}, "--live needs a value"},
        {{"--live="}, "non-empty"},
        {{"--live", "a", "--live", "b"}, "more than once"},
        {{"--window", "960"}, "WIDTHxHEIGHT"},
        {{"--window", "0x540"}, "not '0x540'"},
        {{"--window", "960x540x2"}, "WIDTHxHEIGHT"},
        {{"--size", "4097x2"}, "4096"},
        {{"--size", "-4x3"}, "not '-4x3'"},
        {{"--size", "4 x3"}, "WIDTHxHEIGHT"},
        {{"--size", "99999999999x1"}, "WIDTHxHEIGHT"},
        {{"--frame-limit", "0"}, "from 0.1 to 3600, not '0'"},
        {{"--frame-limit", "2s"}, "not '2s'"},
        {{"--frame-limit", "nan"}, "not 'nan'"},
        {{"--frame-limit", "2"}, "--frame-limit is for live editing: give it with --live DIR"},
        {{"--size", "64x36", "--trial-memory", "64"}, "--trial-memory is for live editing"},
        {{"--live", "x", "--trial-memory", "8"}, "from 16 to"},
        // Its capture is a program of its own.
        {{"--capture", "--frames", "1"}, "unknown option '--capture'"},
        {{"--all-passes"}, "unknown option '--all-passes'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        PieceOptions o;
        std::string error;
        EXPECT_FALSE(parse(c.args, o, &error));
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
        // The message carries no line end of its own, not even a last one.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

}  // namespace
