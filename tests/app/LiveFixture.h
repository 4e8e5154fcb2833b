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

// A lens grade that is quick on a trial's 16 x 9 frame and slow at the
// fixture's size (all its work lies right of x = 20); variants differ in
// text only.
std::string slowLens(int variant);
// A lens grade of one colour that llvmpipe takes seconds to compile (at its
// first draw) and draws in milliseconds; its constants are new each call,
// so that no shader cache knows it.
std::string slowToCompileLens(int r, int g, int b);
// A lens grade whose red follows the time: the picture changes at every
// frame, so a frame that does not come shows.
std::string movingLens();

// The live children of a process (its program trials).
std::vector<pid_t> childrenOf(pid_t parent);
// A process's resident memory in kilobytes; -1 once it is gone.
long long residentKilobytes(pid_t pid);

// A snapshot key's "wrote PATH; the same frame: COMMAND[ (NOTE)]" line.
struct Snapshot {
    fs::path picture;
    std::string command;
    std::string note;  // empty when there is none
};
// Those in a log, in order.
std::vector<Snapshot> snapshots(const std::string& log);
// The command's picture: run (with the display), its one PNG read back;
// empty when it fails or writes other than one frame.
std::string commandPicture(const std::string& display, const Snapshot& snapshot);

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
    // Presses S until a snapshot's line carries no note (a program changed
    // during its frames, as one may on a slow machine); nothing after 20
    // tries.
    std::optional<Snapshot> takeSnapshot(PieceProcess& piece);
    // Runs the snapshot's command and compares the one frame it writes with
    // the snapshot's picture: "" when they are the same bytes, else what
    // differs.
    std::string renderAgain(const Snapshot& snapshot);
    std::vector<std::uint8_t> picture();
    bool pictureIs(std::uint8_t r, std::uint8_t g, std::uint8_t b);
    std::string title();
    void endWithEscape(PieceProcess& piece);
    // Puts fogline-capture beside the piece's executable, where the
    // commands its snapshots print find it.
    static void captureBeside(const PieceProcess& piece);

    XvfbServer server{screenWidth, screenHeight};
    std::optional<XDisplayProbe> probe;
    XDisplayProbe::WindowState window;
};

} // namespace live_fixture
