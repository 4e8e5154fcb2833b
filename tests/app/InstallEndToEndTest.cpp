// The standard install as a packager makes it: `cmake --install` into a
// prefix, the tree then moved elsewhere (nothing may depend on where it was
// installed), and its programs run from another working directory, where
// they must find the installed data.

#include "TestProcess.h"
#include "PieceProcess.h"
#include "XDisplayProbe.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>

#include <random>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class InstallEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        scratch = fs::temp_directory_path() /
                  ("fogline-install-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
        fs::create_directories(scratch);
        const fs::path staged = scratch / "staged";
        TestProcess::Options install;
        install.argv = {CMAKE_COMMAND, "--install", FOGLINE_BINARY_DIR, "--prefix", staged.string()};
        install.stdoutFile = scratch / "install.log";
        install.stderrFile = install.stdoutFile;
        TestProcess cmake(install);
        ASSERT_EQ(cmake.waitExit(), 0) << readTextFile(install.stdoutFile);
        prefix = scratch / "moved";
        fs::rename(staged, prefix);
    }

    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }

    fs::path scratch;
    fs::path prefix;
};

TEST_F(InstallEndToEnd, TreeHoldsTheProgramsTheDataAndTheManPages) {
    for (const char* program : {"fogline", "fogline-capture", "fogline-farm"}) {
        SCOPED_TRACE(program);
        const fs::path path = prefix / "bin" / program;
        EXPECT_TRUE(fs::is_regular_file(path));
        EXPECT_EQ(::access(path.c_str(), X_OK), 0);
#ifdef FOGLINE_MAN_PAGES
        const fs::path page = prefix / "share/man/man1" / (std::string(program) + ".1");
        EXPECT_NE(readTextFile(page).find(".TH"), std::string::npos) << page;
#endif
    }
    for (const char* file : {"noise.png", "music.mp3"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(fs::file_size(prefix / "share/fogline" / file), fs::file_size(fs::path(FOGLINE_SOURCE_DIR) / "data" / file));
    }
    EXPECT_FALSE(fs::exists(prefix / "bin/data")) << "the data belongs under share";
}

// The piece finds the installed data: no error line, and Escape ends it.
TEST_F(InstallEndToEnd, InstalledPieceRunsFromAnotherFolder) {
    XvfbServer server(640, 480);
    ASSERT_TRUE(server.ok()) << server.error();
    XDisplayProbe probe(server.name());
    ASSERT_TRUE(probe.ok());
    TestProcess::Options options;
    options.argv = {(prefix / "bin/fogline").string()};
    options.inheritEnvironment = false;
    for (const auto& [key, value] : pieceEnvironment(server.name())) options.environment[key] = value;
    options.workingDirectory = scratch;
    options.stderrFile = scratch / "stderr.txt";
    TestProcess piece(options);
    ASSERT_TRUE(piece.started());
    std::optional<XDisplayProbe::WindowState> window;
    EXPECT_TRUE(piece.waitUntil([&] {
        window = probe.findWindow(piece.pid());
        return window && window->viewable;
    })) << readTextFile(options.stderrFile);
    EXPECT_EQ(runWithDisplay(server.name(), "xdotool key Escape"), 0);
    EXPECT_EQ(piece.waitExit(), 0);
    EXPECT_EQ(readTextFile(options.stderrFile), "") << "the data was not found";
}

// The capture, without a display, renders a frame with the installed data.
TEST_F(InstallEndToEnd, InstalledCaptureRendersFromAnotherFolder) {
    const fs::path frames = scratch / "frames";
    TestProcess::Options options;
    options.argv = {(prefix / "bin/fogline-capture").string(), "--frames", "1", "--png", frames.string(), "--quiet"};
    options.environment["DISPLAY"] = std::nullopt;
    options.workingDirectory = scratch;
    options.stdoutFile = scratch / "capture.log";
    options.stderrFile = options.stdoutFile;
    TestProcess capture(options);
    EXPECT_EQ(capture.waitExit(), 0) << readTextFile(options.stdoutFile);
    EXPECT_EQ(readTextFile(options.stdoutFile).find("[error]"), std::string::npos) << readTextFile(options.stdoutFile);
    EXPECT_TRUE(fs::is_regular_file(frames / "frame_000000.png"));
}

}  // namespace
