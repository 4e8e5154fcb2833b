// Ending the piece: every GL object it made is gone before the context, and
// the process says nothing more than what went wrong on the way.

#include "GLTestContext.h"
#include "PieceProcess.h"
#include "XDisplayProbe.h"
#include "XvfbServer.h"
#include "ofApp.h"
#include "ofGLObject.h"
#include "ofGraphics.h"

#include <gtest/gtest.h>

#include <array>

namespace {

namespace fs = std::filesystem;

std::array<int, ofGLKindCount> liveObjects() {
    std::array<int, ofGLKindCount> n{};
    for (int k = 0; k < ofGLKindCount; ++k) n[k] = ofGLLiveObjectCount(static_cast<ofGLKind>(k));
    return n;
}

class Shutdown : public GLTest {};

TEST_F(Shutdown, TheAppLeavesNoGLObjectBehind) {
    const auto before = liveObjects();
    {
        ofDisableBlendMode();
        ofDisableArbTex();
        ofApp app;
        app.width = 8;
        app.height = 4;
        app.allocateEffects();
        app.update();
        app.draw();
        // Re-allocating swaps every buffer for new ones; the old ones must go.
        app.width = 6;
        app.allocateEffects();
        app.update();
        EXPECT_NE(liveObjects(), before);
    }
    EXPECT_EQ(liveObjects(), before);
    EXPECT_EQ(ofGetGLError(), 0u);
}

// Without its data folder the piece runs on, says so once per file, and
// ends cleanly: no GL object outlives the app (ofRunApp would report it),
// the audio device is let go, and the status is 0.
TEST(ShutdownEndToEnd, WithoutDataFolderItRunsAndEndsWithStatusZero) {
    XvfbServer server(640, 480);
    ASSERT_TRUE(server.ok()) << server.error();
    XDisplayProbe probe(server.name());
    ASSERT_TRUE(probe.ok());
    PieceProcess piece({});
    fs::remove_all(piece.folder() / "data");
    ASSERT_TRUE(piece.start(pieceEnvironment(server.name())));

    std::optional<XDisplayProbe::WindowState> window;
    piece.waitUntil([&] {
        window = probe.findWindow(piece.pid());
        return window && window->viewable;
    });
    ASSERT_TRUE(window && window->viewable) << piece.stderrText();
    // It runs on: the picture moves.
    const auto first = probe.grab(0, 0, 640, 480);
    EXPECT_TRUE(piece.waitUntil([&] { return probe.grab(0, 0, 640, 480) != first; })) << piece.stderrText();
    ASSERT_TRUE(piece.running()) << piece.stderrText();

    EXPECT_EQ(runWithDisplay(server.name(), "xdotool key Escape"), 0);
    const auto status = piece.waitExit();
    ASSERT_TRUE(status) << "still running after Escape:\n" << piece.stderrText();
    EXPECT_EQ(*status, 0) << piece.stderrText();
    const auto errors = piece.errorLines();
    ASSERT_EQ(errors.size(), 2u) << piece.stderrText();
    EXPECT_NE(errors[0].find("noise.png"), std::string::npos) << errors[0];
    EXPECT_NE(errors[1].find("music.mp3"), std::string::npos) << errors[1];
    EXPECT_EQ(piece.stderrText(), errors[0] + "\n" + errors[1] + "\n") << "nothing but the two lines";
}

} // namespace
