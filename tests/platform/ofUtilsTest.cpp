/*
 * Checks how data file names become paths: relative ones go under the data folder beside the
 * executable or under a root set by the caller, absolute ones pass through unchanged. The working
 * directory and the data root are both process-wide, so each test that changes one puts it back.
 */
#include "ofUtils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The test executable lives in <build>/tests, so its data folder is there.
const fs::path dataDir = fs::path(FOGLINE_BINARY_DIR) / "tests" / "data";

// Restores the working directory on scope exit, including when a failed assertion or an exception
// leaves the test early.
struct CwdGuard {
    fs::path saved = fs::current_path();
    ~CwdGuard() { fs::current_path(saved); }
};

TEST(ofToDataPath, RelativeNamesResolveBesideTheExecutableWhateverTheWorkingDirectory) {
    CwdGuard guard;
    for (const char* cwd : {"/", "/tmp"}) {
        fs::current_path(cwd);
        EXPECT_EQ(fs::path(ofToDataPath("noise.png")), dataDir / "noise.png") << "cwd " << cwd;
        EXPECT_EQ(fs::path(ofToDataPath("sub/dir/music.mp3")), dataDir / "sub/dir/music.mp3");
    }
    EXPECT_EQ(fs::canonical(ofGetExecutableDir()), fs::canonical(dataDir.parent_path()));
}

TEST(ofToDataPath, AbsolutePathsAndTheOverride) {
    EXPECT_EQ(ofToDataPath("/etc/hostname"), "/etc/hostname");
    ofSetDataPathRoot("/somewhere/else");
    EXPECT_EQ(ofToDataPath("noise.png"), "/somewhere/else/noise.png");
    EXPECT_EQ(ofToDataPath("/abs/x.png"), "/abs/x.png");
    ofSetDataPathRoot("");
    EXPECT_EQ(fs::path(ofToDataPath("noise.png")), dataDir / "noise.png");
}

// Beside the executable first (a build tree, a copy in its own folder),
// else where the install rules put the data relative to it.
TEST(ofToDataPath, DataFolderBesideTheExecutableElseTheInstalledOne) {
    const fs::path root = fs::path(FOGLINE_BINARY_DIR) / "test-data-folder";
    const fs::path bin = root / "bin";
    const fs::path beside = bin / "data";
    // Folds any dot-dot parts textually, since fs::path equality compares spelling, not the
    // folders reached.
    const fs::path installed = (bin / FOGLINE_INSTALLED_DATA).lexically_normal();
    const struct {
        const char* layout;
        bool hasBeside, hasInstalled;
        fs::path found;
    } cases[] = {
        {"both", true, true, beside},
        {"beside only", true, false, beside},
        {"installed only", false, true, installed},
        {"neither: the usual place, for the error lines", false, false, beside},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        // Start each layout from nothing: the installed folder left by the third case would
        // otherwise be found in the fourth, which expects the one beside the executable.
        fs::remove_all(root);
        fs::create_directories(bin);
        if (c.hasBeside) fs::create_directories(beside);
        if (c.hasInstalled) fs::create_directories(installed);
        EXPECT_EQ(fs::path(ofFindDataFolder(bin.string())), c.found);
    }
    fs::remove_all(root);
}

} // namespace
