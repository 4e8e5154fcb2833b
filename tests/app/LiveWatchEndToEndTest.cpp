// A live session follows its folder through what checkouts, stashes and
// generators do to it, and says in the title when it cannot.

#include "LiveFixture.h"
#include "ofFileWatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

namespace {

using namespace live_fixture;

class LiveWatchEndToEnd : public LiveFixture {};

// A lens grade whose colour comes from an included file in a subfolder.
const std::string includingLens = "#pragma include \"lib/colour.glsl\"\nvoid main() { gl_FragColor = colour(); }\n";

std::string colour(int r, int g, int b) {
    auto v = [](int c) { return c ? "1000.0" : "-1000.0"; };
    return std::string("vec4 colour() { return vec4(") + v(r) + ", " + v(g) + ", " + v(b) + ", 1000.0); }\n";
}

TEST_F(LiveWatchEndToEnd, WatchingSurvivesTheFolderGoingAndComingBack) {
    PieceProcess piece({{"noise.png", data / "noise.png"}, {"music.mp3", platformFixtures / "tone-1500ms.mp3"}});
    const fs::path folder = piece.folder() / "shaders";
    const fs::path aside = piece.folder() / "shaders.moved";
    fs::create_directories(folder / "lib");
    std::ofstream(folder / "lib" / "colour.glsl") << colour(1, 1, 1);
    std::ofstream(folder / "lens.frag") << includingLens;
    start(piece, folder);
    ASSERT_TRUE(waitFor([&] { return pictureIs(255, 255, 255); })) << piece.stderrText();

    // An included file in a subfolder is watched.
    std::ofstream(folder / "lib" / "colour.glsl") << colour(1, 0, 0);
    ASSERT_TRUE(waitFor([&] { return pictureIs(255, 0, 0); })) << piece.stderrText();

    auto notWatching = [&] { return title().find("not watching") != std::string::npos; };
    // Deleted and made anew, as a checkout does, with another colour.
    const fs::path backup = piece.folder() / "backup";
    fs::copy(folder, backup, fs::copy_options::recursive);
    const std::size_t errorsBefore = piece.errorLines().size();
    fs::remove_all(folder);
    ASSERT_TRUE(waitFor(notWatching)) << title();
    EXPECT_TRUE(pictureIs(255, 0, 0)) << "the picture stays";
    fs::copy(backup, folder, fs::copy_options::recursive);
    std::ofstream(folder / "lib" / "colour.glsl") << colour(0, 1, 0);
    ASSERT_TRUE(waitFor([&] { return pictureIs(0, 255, 0); })) << piece.stderrText();
    // The one line that it went; none for files not yet back.
    EXPECT_EQ(piece.errorLines().size(), errorsBefore + 1) << piece.stderrText();
    EXPECT_TRUE(waitFor([&] { return !notWatching(); })) << title();

    // Renamed away, edited there (not seen), renamed back (seen).
    fs::rename(folder, aside);
    ASSERT_TRUE(waitFor(notWatching)) << title();
    std::ofstream(aside / "lib" / "colour.glsl") << colour(0, 0, 1);
    fs::rename(aside, folder);
    ASSERT_TRUE(waitFor([&] { return pictureIs(0, 0, 255); })) << piece.stderrText();
    EXPECT_TRUE(waitFor([&] { return !notWatching(); })) << title();

    // An error as long as a line can be is cut in the title.
    std::ofstream(folder / "lens.frag") << "void main() { gl_FragColor = " << std::string(3'000, 'x') << "; }\n";
    ASSERT_TRUE(waitFor([&] { return title().find("lens.frag") != std::string::npos; })) << title();
    EXPECT_LE(title().size(), 200u);
    EXPECT_EQ(title().find('\n'), std::string::npos);
    EXPECT_TRUE(pictureIs(0, 0, 255));
    endWithEscape(piece);
}

// Tests run as root, who reads any file: the piece runs without the
// capabilities that allow it, as a user's session would.
TEST_F(LiveWatchEndToEnd, AFileThatCannotBeReadIsSaidSoAndTheLastGoodProgramStays) {
    PieceProcess piece({{"noise.png", data / "noise.png"}, {"music.mp3", platformFixtures / "tone-1500ms.mp3"}});
    piece.setLauncher({"/usr/bin/setpriv", "--bounding-set", "-dac_override,-dac_read_search"});
    const fs::path folder = piece.folder() / "shaders";
    fs::create_directories(folder);
    std::ofstream(folder / "lens.frag") << solidLens(1, 1, 1);
    start(piece, folder);
    ASSERT_TRUE(waitFor([&] { return pictureIs(255, 255, 255); })) << piece.stderrText();

    const std::size_t errorsBefore = piece.errorLines().size();
    fs::permissions(folder / "lens.frag", fs::perms::none);
    ASSERT_TRUE(waitFor([&] { return piece.errorLines().size() > errorsBefore; })) << piece.stderrText();
    const std::string line = piece.errorLines().back();
    EXPECT_NE(line.find("lens.frag"), std::string::npos) << line;
    EXPECT_NE(line.find("cannot be read"), std::string::npos) << line;
    EXPECT_NE(title().find("cannot be read"), std::string::npos) << title();
    EXPECT_TRUE(pictureIs(255, 255, 255)) << "the last good program stays";

    // Readable again with a new text: taken.
    fs::permissions(folder / "lens.frag", fs::perms::owner_read | fs::perms::owner_write);
    std::ofstream(folder / "lens.frag") << solidLens(1, 0, 0);
    ASSERT_TRUE(waitFor([&] { return pictureIs(255, 0, 0); })) << piece.stderrText();
    endWithEscape(piece);
}

// The folder given as a link that is moved on to another (`ln -sfn B cur`):
// the session follows it, says "not watching" while it leads nowhere, and
// what the folder it leads to holds is loaded.
TEST_F(LiveWatchEndToEnd, AFolderGivenAsALinkIsFollowedWhenTheLinkChanges) {
    PieceProcess piece({{"noise.png", data / "noise.png"}, {"music.mp3", platformFixtures / "tone-1500ms.mp3"}});
    const fs::path a = piece.folder() / "a";
    const fs::path b = piece.folder() / "b";
    const fs::path current = piece.folder() / "current";
    fs::create_directories(a);
    std::ofstream(a / "lens.frag") << solidLens(1, 0, 0);
    fs::create_directory_symlink("a", current);
    start(piece, current);
    ASSERT_TRUE(waitFor([&] { return pictureIs(255, 0, 0); })) << piece.stderrText();
    // The other folder holds all six, as a checkout of another branch would.
    fs::copy(a, b);
    std::ofstream(b / "lens.frag") << solidLens(0, 1, 0);

    // As ln -sfn does it: a new link renamed over the old.
    auto point = [&](const std::string& to) {
        fs::create_directory_symlink(to, piece.folder() / "current.new");
        fs::rename(piece.folder() / "current.new", current);
    };
    auto notWatching = [&] { return title().find("not watching") != std::string::npos; };
    point("b");
    ASSERT_TRUE(waitFor([&] { return pictureIs(0, 255, 0); })) << piece.stderrText();
    // A save in the folder it leads to now is seen; one in the old is not.
    std::ofstream(a / "lens.frag") << solidLens(1, 1, 0);
    std::ofstream(b / "lens.frag") << solidLens(0, 0, 1);
    ASSERT_TRUE(waitFor([&] { return pictureIs(0, 0, 255); })) << piece.stderrText();

    point("nowhere");
    ASSERT_TRUE(waitFor(notWatching)) << title();
    EXPECT_TRUE(pictureIs(0, 0, 255)) << "the picture stays";
    point("a");
    ASSERT_TRUE(waitFor([&] { return pictureIs(255, 255, 0); })) << piece.stderrText();
    EXPECT_TRUE(waitFor([&] { return !notWatching(); })) << title();
    EXPECT_TRUE(piece.errorLines().size() == 1) << "only that it leads nowhere: " << piece.stderrText();
    endWithEscape(piece);
}

// Editors that move the file aside before they write it anew: every save
// is one reload, never an "is missing" or "unchanged" on the way. Fifty
// saves each, as the rare interleaving of their events with a frame is what
// went wrong; 15 to 30 s in all.
TEST_F(LiveWatchEndToEnd, EditorsThatMoveTheFileAsideMakeOneReloadASave) {
    PieceProcess piece({{"noise.png", data / "noise.png"}, {"music.mp3", platformFixtures / "tone-1500ms.mp3"}});
    const fs::path folder = piece.folder() / "shaders";
    const fs::path lens = folder / "lens.frag";
    start(piece, folder);
    // An editor's steps come some milliseconds apart (it writes, syncs,
    // sets permissions): long enough for a frame to fall between them.
    auto step = [] { std::this_thread::sleep_for(15ms); };
    const struct {
        const char* editor;
        std::function<void(const std::string&)> save;
    } editors[] = {
        {"vim with its backup beside the file",
         [&](const std::string& text) {
             fs::rename(lens, folder / "lens.frag~");
             step();
             std::ofstream(lens) << text;
             step();
             fs::permissions(lens, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
             fs::remove(folder / "lens.frag~");
         }},
        {"a safe write that renames the old aside",
         [&](const std::string& text) {
             std::ofstream(folder / "lens.frag___jb_tmp___") << text;
             step();
             fs::rename(lens, folder / "lens.frag___jb_old___");
             step();
             fs::rename(folder / "lens.frag___jb_tmp___", lens);
             fs::remove(folder / "lens.frag___jb_old___");
         }},
        {"mv f f~, then f written",
         [&](const std::string& text) {
             fs::rename(lens, folder / "lens.frag~");
             step();
             std::ofstream(lens) << text;
         }},
    };
    auto reloads = [&] { return countLines(piece.stderrText(), "lens.frag: reloaded"); };
    int saves = 0;
    // A save the busy machine stretched past the settle time of removals
    // left the file away that long: its removal is rightly reported.
    int slowSaves = 0;
    for (const auto& e : editors) {
        SCOPED_TRACE(e.editor);
        for (int n = 0; n < 50; ++n) {
            const int before = reloads();
            const auto began = std::chrono::steady_clock::now();
            e.save(solidLens(n % 2, 1, 0));
            if (std::chrono::steady_clock::now() - began >= std::chrono::nanoseconds(ofFileWatcher::settleNanos)) {
                ++slowSaves;
            }
            ++saves;
            ASSERT_TRUE(piece.waitUntil([&] { return reloads() > before; })) << piece.stderrText();
            // A text seen before is taken up at once, maybe before the save's
            // last steps (its chmod) are read; a person does not save again
            // within those milliseconds: two frames go by first, so that the
            // next save's moves do not meet this one's late events (the
            // test takes some 40 s so).
            for (int frame = 0; frame < 2; ++frame) {
                const std::string shown = title();
                ASSERT_TRUE(waitFor([&] { return title() != shown; })) << shown;
            }
        }
    }
    std::this_thread::sleep_for(1s);  // past the settle time of removals
    const std::string log = piece.stderrText();
    EXPECT_EQ(reloads(), saves) << log;
    EXPECT_LE(countLines(log, "is missing"), slowSaves) << log;
    EXPECT_EQ(countLines(log, "unchanged"), 0) << log;
    for (const std::string& line : piece.errorLines()) {
        EXPECT_NE(line.find("is missing"), std::string::npos) << log;
    }
    EXPECT_TRUE(pictureIs(255, 255, 0));
    endWithEscape(piece);
}

} // namespace
