// A piece's window as the framework's entry point opens it: --window and
// --size as fogline has them, and a named program that does not build said
// in one line while the piece runs on.

#include "PieceProcess.h"
#include "XDisplayProbe.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>


namespace {

namespace fs = std::filesystem;

// The tests' piece renders 64 x 36 by default, its red rising from left to
// right, its green from bottom to top.
TEST(PieceWindowEndToEnd, RendersAtItsSizeScaledToFitTheWindowItIsGiven) {
    XvfbServer server(320, 240);
    ASSERT_TRUE(server.ok()) << server.error();
    XDisplayProbe probe(server.name());
    ASSERT_TRUE(probe.ok());
    PieceProcess piece({}, "fogline-test-piece");
    ASSERT_TRUE(piece.start(pieceEnvironment(server.name()), {"--window", "200x100", "--size", "32x18"}));
    std::optional<XDisplayProbe::WindowState> window;
    ASSERT_TRUE(piece.waitUntil([&] {
        window = probe.findWindow(piece.pid());
        return window && window->viewable;
    })) << piece.stderrText();
    EXPECT_EQ(window->width, 200);
    EXPECT_EQ(window->height, 100);
    EXPECT_EQ(probe.title(window->id), "test-piece");
    // 32 x 18 scaled by 100 / 18 is 178 x 100, centred: 11 columns of
    // background each side, then the gradient across the rest.
    std::vector<std::uint8_t> row;
    ASSERT_TRUE(piece.waitUntil([&] {
        row = probe.grab(window->x, window->y + 50, 200, 1);
        return row.size() == 600 && row[3 * 150] > 0;
    })) << piece.stderrText();
    for (const int x : {0, 10, 189, 199}) EXPECT_EQ(row[3 * x], 0) << "column " << x;
    EXPECT_LT(row[3 * 14], 16);
    EXPECT_NEAR(row[3 * 100], 128, 8) << "the middle of the picture";
    EXPECT_GT(row[3 * 186], 240);
    EXPECT_EQ(runWithDisplay(server.name(), "xdotool mousemove " + std::to_string(window->x + 5) + " " +
                                                std::to_string(window->y + 5) + " key Escape"),
              0);
    EXPECT_EQ(piece.waitExit(), 0);
    // The app saw the render size, not the window's.
    EXPECT_EQ(readTextFile(piece.folder() / "stdout.txt").rfind("test-piece: set up at 32x18\n", 0), 0u);
}

// In the window and in a live session, whose file is then the same text.
TEST(PieceWindowEndToEnd, AProgramThatDoesNotBuildIsOneLineNamingItAndThePieceRunsOn) {
    XvfbServer server(320, 240);
    ASSERT_TRUE(server.ok()) << server.error();
    for (const bool live : {false, true}) {
        SCOPED_TRACE(live ? "live" : "window");
        PieceProcess piece({}, "fogline-test-piece");
        std::vector<std::string> args = {"--broken", "--exit-after", "5"};
        if (live) args.insert(args.end(), {"--live", (piece.folder() / "programs").string()});
        ASSERT_TRUE(piece.start(pieceEnvironment(server.name()), args));
        EXPECT_EQ(piece.waitExit(), 0) << piece.stderrText();
        const std::vector<std::string> errors = piece.errorLines();
        ASSERT_EQ(errors.size(), 1u) << piece.stderrText();
        EXPECT_EQ(
            errors[0].rfind("[error] test-piece: the program gradient.frag (Gradient) does not build: gradient.frag:3:", 0),
            0u)
            << errors[0];
        EXPECT_NE(readTextFile(piece.folder() / "stdout.txt").find("exit after 5 updates"), std::string::npos);
    }
}

}  // namespace
