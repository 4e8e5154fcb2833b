#include "ofUtils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The test executable lives in <build>/tests, so its data folder is there.
const fs::path dataDir = fs::path(FOGLINE_BINARY_DIR) / "tests" / "data";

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

} // namespace
