/*
 * Makes real changes in a test folder and checks which names the watcher then reports. The fixture
 * starts the watch on a folder that already holds lens.frag; the tests write, rename or remove
 * files and ask takeChanges(). A write comes out at the next call, while a removal is held back
 * until settleNanos has passed, so that a file deleted and made anew counts as one change. Time is
 * a manual clock installed before the watch begins, so settled() gets past that wait without
 * sleeping.
 */
#include "GLDrawing.h"
#include "GLTestContext.h"
#include "ofClock.h"
#include "ofFileWatcher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

class FileWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock = std::make_shared<ofManualClock>();
        ofSetClock(clock);
        // Written before the watch starts, so that its creation is not among the changes a test
        // sees.
        dir.write("lens.frag", "first\n");
        std::string error;
        ASSERT_TRUE(watcher.watch(dir.path().string(), &error)) << error;
    }
    void TearDown() override { ofSetClock(nullptr); }

    fs::path file(const std::string& name) const { return dir.path() / name; }
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the next takeChanges().
    void write(const std::string& name, const std::string& text) const { std::ofstream(file(name)) << text; }
    // What the watcher says once every held-back removal is due.
    Names settled() {
        clock->advance(ofFileWatcher::settleNanos);
        return watcher.takeChanges();
    }

    std::shared_ptr<ofManualClock> clock;
    TestDirectory dir;
    // Declared after dir, so it is destroyed first and does not outlive the folder object it
    // watches.
    ofFileWatcher watcher;
};

// How editors save: each must come out as one change of the file itself,
// whatever else they do in the folder on the way.
TEST_F(FileWatcherTest, EverySaveStyleIsOneChange) {
    const struct {
        const char* style;
        std::function<void()> save;
    } styles[] = {
        {"in place", [this] { write("lens.frag", "in place\n"); }},
        {"in place, three times in a burst",
         [this] {
             for (int i = 0; i < 3; ++i) write("lens.frag", "burst " + std::to_string(i) + "\n");
         }},
        {"temporary file renamed over",
         [this] {
             write(".lens.frag.tmp", "renamed\n");
             fs::rename(file(".lens.frag.tmp"), file("lens.frag"));
         }},
        {"deleted and made anew",
         [this] {
             fs::remove(file("lens.frag"));
             write("lens.frag", "anew\n");
         }},
        {"renamed away as a backup, written anew, backup deleted",
         [this] {
             fs::rename(file("lens.frag"), file("lens.frag~"));
             write("lens.frag", "with backup\n");
             fs::remove(file("lens.frag~"));
         }},
    };
    for (const auto& s : styles) {
        SCOPED_TRACE(s.style);
        s.save();
        Names changes = watcher.takeChanges();
        // Temporary and backup names may be reported too and are dropped here. Repeats of
        // lens.frag stay in the list, so a burst reported three times would fail the comparison.
        std::erase_if(changes, [](const std::string& name) { return name != "lens.frag"; });
        EXPECT_EQ(changes, Names{"lens.frag"}) << "seen at once, not after a settle time";
        // Asking again after the settle time catches a removal that was held back and not
        // cancelled when the file returned.
        Names later = settled();
        std::erase_if(later, [](const std::string& name) { return name != "lens.frag"; });
        EXPECT_EQ(later, Names{}) << "and only once";
    }
}

TEST_F(FileWatcherTest, ARemovalIsReportedWhenTheFileStaysAway) {
    fs::remove(file("lens.frag"));
    EXPECT_EQ(watcher.takeChanges(), Names{});
    clock->advance(ofFileWatcher::settleNanos - 1);
    EXPECT_EQ(watcher.takeChanges(), Names{}) << "it may yet come back";
    // settled() adds a full settleNanos to the settleNanos - 1 already passed, so the removal is
    // certainly due.
    EXPECT_EQ(settled(), Names{"lens.frag"});
    EXPECT_EQ(settled(), Names{});

    // Written and removed before anyone asked: only the removal counts.
    write("fade.frag", "x\n");
    fs::remove(file("fade.frag"));
    EXPECT_EQ(watcher.takeChanges(), Names{});
    EXPECT_EQ(settled(), Names{"fade.frag"});
}

// Included files may sit in subfolders, those there at the start and those
// made later; a change of permissions is a change too.
TEST_F(FileWatcherTest, SubfoldersAndPermissionChangesAreSeen) {
    fs::create_directories(file("lib/deep"));
    // Watching again makes lib/deep a folder that was there at the start; the first watch began
    // before it existed.
    ASSERT_TRUE(watcher.watch(dir.path().string(), nullptr));
    write("lib/deep/common.glsl", "x\n");
    EXPECT_EQ(watcher.takeChanges(), Names{"lib/deep/common.glsl"});

    fs::create_directory(file("later"));
    // The folder's own name is not reported; a caller learns of it only through takeOverflow().
    EXPECT_EQ(watcher.takeChanges(), Names{});
    EXPECT_TRUE(watcher.takeOverflow()) << "a new folder may hold what is included";
    write("later/common.glsl", "y\n");
    EXPECT_EQ(watcher.takeChanges(), Names{"later/common.glsl"});

    // Moved away, a subfolder's files are no longer reported under its old name.
    fs::rename(file("lib"), dir.path().parent_path() / (dir.path().filename().string() + "-lib"));
    // The result is dropped: this only clears the flag, and whether a move raises it is left open.
    watcher.takeOverflow();
    // The folder now lies beside the watched one, but it is the same directory on disk. A watch
    // still attached to it would report this write as lib/deep/common.glsl.
    std::ofstream(dir.path().parent_path() / (dir.path().filename().string() + "-lib") / "deep" / "common.glsl") << "z\n";
    EXPECT_EQ(watcher.takeChanges(), Names{});
    // It is outside the test folder, so it has to be removed by hand.
    fs::remove_all(dir.path().parent_path() / (dir.path().filename().string() + "-lib"));

    fs::permissions(file("lens.frag"), fs::perms::none);
    EXPECT_EQ(watcher.takeChanges(), Names{"lens.frag"});
    fs::permissions(file("lens.frag"), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(watcher.takeChanges(), Names{"lens.frag"});
    EXPECT_TRUE(watcher.isWatching());
}

TEST_F(FileWatcherTest, TheFolderGoingAwayEndsTheWatchWithOneError) {
    write("other.glsl", "y\n");
    // Takes the pending change first, so that the empty list after the removal is about the folder
    // alone.
    EXPECT_EQ(watcher.takeChanges(), Names{"other.glsl"});
    LogCapture log;
    fs::remove_all(dir.path());
    EXPECT_EQ(watcher.takeChanges(), Names{});
    EXPECT_FALSE(watcher.isWatching());
    EXPECT_EQ(log.count(OF_LOG_ERROR, "no longer seen"), 1) << log.dump();
    EXPECT_EQ(watcher.takeChanges(), Names{});
    // Counts errors of any text, so a second message in other words would fail too.
    EXPECT_EQ(log.count(OF_LOG_ERROR), 1) << log.dump();

    // A new watcher on the folder just removed: the start itself must fail, with the path named in
    // the error.
    ofFileWatcher missing;
    std::string error;
    EXPECT_FALSE(missing.watch(dir.path().string(), &error));
    EXPECT_NE(error.find(dir.path().string()), std::string::npos) << error;
}

} // namespace
