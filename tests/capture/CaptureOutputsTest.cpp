// What a capture checks and clears before it writes anything, and what it
// says is on disk when it did not finish: no GL, no process.

#include "CaptureProcess.h"
#include "CaptureRunner.h"
#include "PngSequenceWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Asks for five frames from number 10, so a capture with these options covers 10 to 14; every
// option not set here keeps its default.
CaptureOptions optionsFor(const fs::path& png, const fs::path& video, bool overwrite) {
    CaptureOptions o;
    o.frames = 5;
    o.firstFrame = 10;
    o.pngDir = png.string();
    o.videoFile = video.string();
    o.overwrite = overwrite;
    return o;
}

TEST(CaptureOutputs, EarlierFramesAreRefusedOrWithOverwriteRemovedAndNothingElse) {
    const fs::path dir = freshTestFolder("outputs-earlier");
    const fs::path png = dir / "frames";
    fs::create_directories(png);
    // Six digits is the least a frame number has, and seven still count. The list is in the order
    // framesIn returns, because the comparison below is of whole vectors.
    const std::vector<std::string> frames = {"frame_000000.png", "frame_000011.png", "frame_1234567.png"};
    // Each is a near miss: too few digits, text after .png, an unrelated name, a letter among the
    // digits, a capital F.
    const std::vector<std::string> others = {"frame_12.png", "frame_000001.png.partial-x", "notes.txt",
                                             "frame_00000a.png", "Frame_000002.png"};
    for (const auto& name : frames) std::ofstream(png / name) << "earlier";
    for (const auto& name : others) std::ofstream(png / name) << "other";
    ASSERT_EQ(mkfifo((dir / "fifo.mp4").c_str(), 0600), 0);

    std::string error;
    // Of the numbers 0, 11 and 1234567 only 11 lies within 10 to 14, yet all three are counted:
    // any earlier frame in the folder blocks the capture, not just those it would replace.
    EXPECT_FALSE(CaptureRunner::prepareOutputs(optionsFor(png, dir / "v.mp4", false), &error));
    EXPECT_NE(error.find("already holds 3 frames (frame_000000.png to frame_1234567.png); give --overwrite"),
              std::string::npos)
        << error;
    // A refused video: nothing is removed either.
    EXPECT_FALSE(CaptureRunner::prepareOutputs(optionsFor(png, dir / "fifo.mp4", true), &error));
    EXPECT_NE(error.find("FIFO"), std::string::npos) << error;
    EXPECT_EQ(PngSequenceWriter::framesIn(png.string()), frames);

    // The same folder with a usable video path: now overwrite may clear the frames, which shows
    // that the FIFO alone caused the refusal above.
    ASSERT_TRUE(CaptureRunner::prepareOutputs(optionsFor(png, dir / "v.mp4", true), &error)) << error;
    EXPECT_TRUE(PngSequenceWriter::framesIn(png.string()).empty());
    for (const auto& name : others) EXPECT_TRUE(fs::exists(png / name)) << name;
}

TEST(CaptureOutputs, WhatIsKeptCountsTheFramesReallyOnDisk) {
    const fs::path dir = freshTestFolder("outputs-kept");
    const fs::path png = dir / "frames";
    fs::create_directories(png);
    const CaptureOptions o = optionsFor(png, dir / "v.mp4", false);  // frames 10 to 14
    EXPECT_EQ(CaptureRunner::keptText(o), "no frames in " + png.string() + "/; no video written to " +
                                              (dir / "v.mp4").string());
    // 10, 11 and 13 fall within 10 to 14, while 15 is one past the end, hence 3 of 5. The gap at
    // 12 shows that files are counted, not inferred from the highest number.
    for (int k : {10, 11, 13, 15}) std::ofstream(png / PngSequenceWriter::fileName(k)) << "frame";
    EXPECT_EQ(CaptureRunner::keptText(o), "kept 3 of 5 frames in " + png.string() + "/; no video written to " +
                                              (dir / "v.mp4").string());
}

} // namespace
