// Each bad input: one clear line naming the problem, a non-zero exit, and no
// file left behind that could pass for a finished video.

#include "CaptureProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Stands in for ffmpeg: leaves a partial output file, takes a little of the
// first frame and dies.
void writeDyingFfmpeg(const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path script = folder / "ffmpeg";
    std::ofstream(script) << "#!/bin/sh\n"
                             "for last; do :; done\n"
                             "printf partial > \"${last#file:}\"\n"
                             "head -c 100000 > /dev/null\n"
                             "echo 'fake ffmpeg: simulated crash' >&2\n"
                             "exit 3\n";
    fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

TEST(CaptureBadInputEndToEnd, FailsWithOneClearLineAndLeavesNoFinishedLookingFile) {
    const fs::path dir = freshTestFolder("bad");
    const std::string video = (dir / "out.mp4").string();
    std::ofstream(dir / "plain-file") << "not a folder";
    writeDyingFfmpeg(dir / "fakebin");

    struct Case {
        std::string name;
        std::vector<std::string> args;
        CaptureProcess::Environment env;
        int code;
        std::vector<std::string> mentions;
    };
    const std::string pathWithoutFfmpeg = (dir / "empty-bin").string();
    const std::string pathWithDyingFfmpeg = (dir / "fakebin").string() + ":/usr/bin:/bin";
    const std::vector<Case> cases = {
        {"unknown option", {"--frames", "1", "--video", video, "--colour", "red"}, {}, 2, {"unknown option '--colour'"}},
        {"negative start", {"--start", "-1", "--frames", "1", "--video", video}, {}, 2, {"--start", "'-1'"}},
        {"non-numeric frames", {"--frames", "ten", "--video", video}, {}, 2, {"--frames", "'ten'"}},
        {"non-numeric fps", {"--frames", "1", "--fps", "fast", "--video", video}, {}, 2, {"--fps", "'fast'"}},
        {"zero frames", {"--frames", "0", "--video", video}, {}, 2, {"nothing to capture"}},
        {"zero duration", {"--duration", "0.001", "--video", video}, {}, 2, {"zero frames"}},
        {"no output", {"--frames", "1"}, {}, 2, {"nothing to write"}},
        {"folder cannot be created", {"--frames", "1", "--png", (dir / "plain-file" / "frames").string()}, {}, 1,
         {"cannot create the PNG folder", "plain-file"}},
        {"folder cannot be written", {"--frames", "1", "--png", "/proc/1"}, {}, 1,
         {"cannot write into the PNG folder /proc/1"}},
        {"video folder cannot be written", {"--frames", "1", "--video", "/proc/1/out.mp4"}, {}, 1,
         {"cannot write into the video folder /proc/1"}},
        {"video is a folder", {"--frames", "1", "--video", dir.string()}, {}, 1, {"is a folder"}},
        {"ffmpeg missing", {"--frames", "1", "--video", video}, {{"PATH", pathWithoutFfmpeg}}, 1,
         {"ffmpeg program was not found"}},
        {"ffmpeg dies", {"--frames", "1", "--video", video}, {{"PATH", pathWithDyingFfmpeg}}, 1,
         {"ffmpeg stopped taking frames", "exit status 3", "fake ffmpeg: simulated crash", "0 of 1 frames"}},
    };
    for (const auto& c : cases) {
        auto run = runCapture(c.args, c.env);
        EXPECT_EQ(run.code, c.code) << c.name << ": " << run.output;
        for (const auto& text : c.mentions) {
            EXPECT_NE(run.output.find(text), std::string::npos) << c.name << ": " << run.output;
        }
        // The problem is said once: one line from fogline-capture itself.
        std::size_t lines = 0;
        for (std::size_t at = 0; (at = run.output.find("fogline-capture:", at)) != std::string::npos; ++at) ++lines;
        EXPECT_EQ(lines, 1u) << c.name << ": " << run.output;
        EXPECT_FALSE(fs::exists(video)) << c.name;
        EXPECT_FALSE(fs::exists(dir / "out.partial.mp4")) << c.name;
    }
}

} // namespace
