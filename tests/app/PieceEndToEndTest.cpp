// The complete piece as a viewer meets it: the real executable with its real
// data on a private X server shows a picture, not black, and Escape ends it.

#include "PieceProcess.h"
#include "XDisplayProbe.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int pictureWidth = 1920;
constexpr int pictureHeight = 1080;

struct PictureStats {
    double litFraction = 0.0;  // pixels with a channel clearly above black
    size_t colours = 0;        // distinct 24-bit colours
};

PictureStats measure(const std::vector<std::uint8_t>& rgb) {
    PictureStats stats;
    if (rgb.empty()) return stats;
    size_t lit = 0;
    std::unordered_set<std::uint32_t> colours;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        if (rgb[i] > 12 || rgb[i + 1] > 12 || rgb[i + 2] > 12) ++lit;
        colours.insert((std::uint32_t{rgb[i]} << 16) | (std::uint32_t{rgb[i + 1]} << 8) | rgb[i + 2]);
    }
    stats.litFraction = static_cast<double>(lit) / static_cast<double>(rgb.size() / 3);
    stats.colours = colours.size();
    return stats;
}

// The overlay alone over black, as in the first frames, is a few hundred
// shades of grey; with the pattern behind it the screen is lit nearly all
// over in well over a hundred thousand colours.
bool showsThePiece(const PictureStats& s) { return s.litFraction > 0.5 && s.colours > 20000; }

// The pattern is on the screen from the sixth frame on; the rest is margin
// for changes that are no frame of their own (the window appearing).
constexpr int framesToShowThePiece = 12;

TEST(PieceEndToEnd, ShowsThePictureAndEndsOnEscape) {
    XvfbServer server(pictureWidth, pictureHeight);
    ASSERT_TRUE(server.ok()) << server.error();
    XDisplayProbe probe(server.name());
    ASSERT_TRUE(probe.ok());

    const fs::path data = FOGLINE_SOURCE_DIR "/data";
    PieceProcess piece({{"noise.png", data / "noise.png"}, {"music.mp3", data / "music.mp3"}});
    ASSERT_TRUE(piece.start(pieceEnvironment(server.name())));

    // llvmpipe on a shared machine needs seconds per frame, and the pattern
    // reaches the screen only in the sixth: wait as long as the piece works,
    // but no longer than it takes to present a few frames more than that. A
    // block of the picture changes with every frame (the overlay moves with
    // the time), so its changes count them.
    const auto block = [&] { return probe.grab(pictureWidth / 2, pictureHeight / 2, 128, 128); };
    std::vector<std::uint8_t> shown = block();
    int frames = 0;
    PictureStats last;
    auto lastLook = std::chrono::steady_clock::now();
    piece.waitUntil([&] {
        if (std::vector<std::uint8_t> now = block(); now != shown) {
            ++frames;
            shown = std::move(now);
        }
        // Measuring a whole screen costs time the piece could use: every 2 s.
        if (std::chrono::steady_clock::now() - lastLook < 2s && frames < framesToShowThePiece) return false;
        lastLook = std::chrono::steady_clock::now();
        last = measure(probe.grab(0, 0, pictureWidth, pictureHeight));
        return showsThePiece(last) || frames >= framesToShowThePiece;
    });
    ASSERT_TRUE(piece.running()) << "the piece ended by itself:\n" << piece.stderrText();
    EXPECT_TRUE(showsThePiece(last)) << "lit fraction " << last.litFraction << ", colours " << last.colours
                                     << ", after " << frames << " frames";

    EXPECT_EQ(runWithDisplay(server.name(), "xdotool key Escape"), 0);
    const auto status = piece.waitExit();
    ASSERT_TRUE(status) << "still running after Escape:\n" << piece.stderrText();
    EXPECT_EQ(*status, 0) << piece.stderrText();
}

}  // namespace
