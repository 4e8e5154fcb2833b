// fogline-capture --shaders DIR: what was edited is what is exported.

#include "CaptureProcess.h"
#include "PictureCompare.h"
#include "PngSequenceWriter.h"
#include "FoglinePiece.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace fs = std::filesystem;

namespace {

TEST(CaptureShadersEndToEnd, RendersTheEditedProgramsOrFailsWithoutWritingAFrame) {
    const fs::path dir = freshTestFolder("shaders");
    const fs::path programs = dir / "programs";
    std::string error;
    ofApp app;
    ASSERT_TRUE(foglineProgramFolder(app, programs.string()).writeMissing(&error)) << error;
    // The overlay is last in the chain and what the window shows: a flat
    // colour there is the whole frame.
    std::ofstream(programs / "overlay.frag") << "void main() { gl_FragColor = vec4(0.25, 0.5, 0.75, 1.0); }\n";

    auto run = runCapture({"--frames", "1", "--shaders", programs.string(), "--png", (dir / "edited").string()});
    ASSERT_EQ(run.code, 0) << run.output;
    const RgbPicture frame = loadRgb(dir / "edited" / PngSequenceWriter::fileName(0));
    ASSERT_EQ(frame.width, 1920) << run.output;
    for (std::size_t i = 0; i + 2 < frame.pixels.size(); i += 3) {
        ASSERT_EQ(frame.pixels[i], 64) << "pixel " << i / 3;
        ASSERT_EQ(frame.pixels[i + 1], 128) << "pixel " << i / 3;
        ASSERT_EQ(frame.pixels[i + 2], 191) << "pixel " << i / 3;
    }

    // A program that does not build fails the capture, named, before any frame.
    std::ofstream(programs / "overlay.frag") << "void main() {\n    gl_FragColor = vec4(1.0) +;\n}\n";
    run = runCapture({"--frames", "1", "--shaders", programs.string(), "--png", (dir / "broken").string()});
    EXPECT_EQ(run.code, 1) << run.output;
    EXPECT_NE(run.output.find("overlay.frag:2:"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(dir / "broken")) << "the PNG folder it made, empty, goes again";
    EXPECT_FALSE(fs::exists(dir / "broken" / PngSequenceWriter::fileName(0)));

    // So does an include that leads out of the folder; what it names is
    // never read into the message.
    std::ofstream(dir / "outside.glsl") << "SECRET\n";
    std::ofstream(programs / "overlay.frag") << "#pragma include \"../outside.glsl\"\nvoid main() {}\n";
    run = runCapture({"--frames", "1", "--shaders", programs.string(), "--png", (dir / "outside").string()});
    EXPECT_EQ(run.code, 1) << run.output;
    EXPECT_NE(run.output.find("overlay.frag: include \"../outside.glsl\" is outside the folder"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("SECRET"), std::string::npos) << run.output;

    run = runCapture({"--frames", "1", "--shaders", (dir / "none").string(), "--png", (dir / "none-out").string()});
    EXPECT_EQ(run.code, 2) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    EXPECT_NE(run.output.find("not a folder"), std::string::npos) << run.output;
}

} // namespace
