#pragma once
// A live session as a user meets it: the real fogline executable in a window
// on a private X server, looked at and typed into as an X client does.

#include "PieceProcess.h"
#include "XDisplayProbe.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace live_fixture {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const fs::path platformFixtures = FOGLINE_SOURCE_DIR "/tests/platform/fixtures";
inline const fs::path appFixtures = FOGLINE_SOURCE_DIR "/tests/app/fixtures";
inline const fs::path data = FOGLINE_SOURCE_DIR "/data";

constexpr int screenWidth = 320;
constexpr int screenHeight = 180;
// The chain at this size costs little even on llvmpipe.
constexpr int pictureWidth = 64;
constexpr int pictureHeight = 36;
constexpr auto timeout = 90s;

// Lines of text holding part.
int countLines(const std::string& text, const std::string& part);
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = timeout);
// A lens grade that writes one colour everywhere, far beyond 0..1, so that
// whatever the overlay adds the window shows it saturated.
std::string solidLens(int r, int g, int b);

// A snapshot key's "wrote PATH; the same frame: COMMAND" line.
struct Snapshot {
    fs::path picture;
    std::string command;
};
// Those in a log, in order.
std::vector<Snapshot> snapshots(const std::string& log);

class LiveFixture : public ::testing::Test {
protected:
    LiveFixture() = default;
    // A screen of another size, for a piece whose window is larger.
    LiveFixture(int width, int height) : server(width, height) {}
    void SetUp() override;

    // Starts it on `folder` and waits for its window.
    void start(PieceProcess& piece, const fs::path& folder, std::map<std::string, std::string> env = {},
               std::vector<std::string> extraArguments = {});
    // Starts it with these arguments and waits for its window, whose title
    // starts with titleStart.
    void open(PieceProcess& piece, const std::vector<std::string>& arguments, const std::string& titleStart,
              const std::map<std::string, std::string>& env = {});
    int key(const std::string& arguments);
    // Presses S until a snapshot's line carries no note that a program
    // changed during its frames (as one may on a slow machine); nothing
    // after 20 tries.
    std::optional<Snapshot> takeSnapshot(PieceProcess& piece);
    // Runs the snapshot's command and compares the one frame it writes with
    // the snapshot's picture: "" when they are the same bytes, else what
    // differs.
    std::string renderAgain(const Snapshot& snapshot);
    std::vector<std::uint8_t> picture();
    bool pictureIs(std::uint8_t r, std::uint8_t g, std::uint8_t b);
    std::string title();
    void endWithEscape(PieceProcess& piece);

    XvfbServer server{screenWidth, screenHeight};
    std::optional<XDisplayProbe> probe;
    XDisplayProbe::WindowState window;
};

} // namespace live_fixture
