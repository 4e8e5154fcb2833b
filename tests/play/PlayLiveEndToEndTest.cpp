// fogline-play --live on a folder, as a user meets it: hostile edits of its
// files refused in one line each that names the file, the session going on
// with its last good picture; and a snapshot of a Shadertoy-style folder
// (two buffers and the image pass, a PNG and the music as inputs) equal to
// what its printed command renders, byte for byte; a scaled window.

#include "LiveFixture.h"
#include "ofPngWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

namespace {

using namespace live_fixture;

class PlayLiveEndToEnd : public LiveFixture {
protected:
    // The piece's window, 64 x 36, whole on the screen.
    void play(PieceProcess& piece, const fs::path& folder) {
        open(piece,
             {folder.string(), "--live", "--size", std::to_string(pictureWidth) + "x" + std::to_string(pictureHeight)},
             "fogline-play - ");
    }
};

constexpr auto npos = std::string::npos;

std::string solid(const char* colour) {
    return std::string("void mainImage(out vec4 c, in vec2 p) { c = vec4(") + colour + ", 1.0); }\n";
}

TEST_F(PlayLiveEndToEnd, EachHostileEditIsOneLineNamingItsFileAndTheSessionGoesOn) {
    PieceProcess piece({}, "fogline-play");
    const fs::path folder = piece.folder() / "piece";
    fs::create_directories(folder);
    std::ofstream(folder / "buffer-a.frag") << solid("0.0, 0.0, 1.0");
    std::ofstream(folder / "image.frag") << solid("1.0, 0.0, 0.0");
    play(piece, folder);
    ASSERT_TRUE(waitFor([&] { return pictureIs(255, 0, 0); })) << piece.stderrText();

    const struct {
        const char* what;
        const char* file;  // what is written
        std::string text;
        std::string said;  // in the one error line
    } cases[] = {
        {"a huge manifest", "play.json", std::string(100'000, ' '), "play.json: holds 100000 bytes"},
        {"a binary manifest", "play.json", std::string("{\0}", 3), "play.json: not text"},
        {"a missing pass", "image.frag", "#pragma input iChannel0 buffer-c\n" + solid("0.0, 1.0, 0.0"),
         "image.frag:1: iChannel0 reads buffer-c, and the folder has no buffer-c.frag"},
        {"a cycle of includes", "image.frag", "#pragma include \"image.frag\"\n" + solid("0.0, 1.0, 0.0"),
         "image.frag: include loop: image.frag -> image.frag"},
        {"an unknown input", "image.frag", "#pragma input iChannel0 camera\n" + solid("0.0, 1.0, 0.0"),
         "image.frag:1: iChannel0 reads 'camera', which is no input"},
        {"a binary file", "image.frag", solid("0.0, 1.0, 0.0") + std::string(1, '\0'),
         "image.frag: is not shader text"},
        {"a file that is not GLSL", "image.frag", "Dear reader,\nthis is no program.\n",
         "image.frag: defines neither mainImage() nor main()"},
        // No driver has it; the driver's line names the version.
        {"a #version the driver lacks", "image.frag", "#version 470\n" + solid("0.0, 1.0, 0.0"),
         "image.frag:1:10: error: GLSL 4.70 is not supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = piece.errorLines().size();
        std::ofstream(folder / c.file, std::ios::binary) << c.text;
        ASSERT_TRUE(waitFor([&] { return piece.errorLines().size() > before; })) << piece.stderrText();
        std::this_thread::sleep_for(300ms);  // a second line would come with the next frames
        const auto lines = piece.errorLines();
        ASSERT_EQ(lines.size(), before + 1) << piece.stderrText();
        EXPECT_NE(lines.back().find(c.said), npos) << lines.back();
        EXPECT_LT(lines.back().size(), 400u) << "one short line";
        EXPECT_TRUE(piece.running());
        EXPECT_TRUE(pictureIs(255, 0, 0)) << "the last good picture stays";
        if (std::string(c.file) == "play.json") fs::remove(folder / c.file);
    }
    // Passes that read each other are no cycle: each reads the other's
    // last frame or this one, as they run.
    std::ofstream(folder / "buffer-a.frag") << "#pragma input iChannel0 image\n" << solid("0.0, 0.0, 1.0");
    std::ofstream(folder / "image.frag")
        << "#pragma input iChannel0 buffer-a\n"
        << "void mainImage(out vec4 c, in vec2 p) { c = texture2D(iChannel0, p / iResolution.xy); }\n";
    EXPECT_TRUE(waitFor([&] { return pictureIs(0, 0, 255); })) << piece.stderrText();
    endWithEscape(piece);
}

TEST_F(PlayLiveEndToEnd, TheSnapshotOfAShadertoyFolderIsWhatItsCommandRenders) {
    PieceProcess piece({}, "fogline-play");
    const fs::path folder = piece.folder() / "my piece";
    fs::create_directories(folder);
    std::ofstream(folder / "buffer-a.frag") << R"(void mainImage(out vec4 c, in vec2 p) {
    c = vec4(0.5 + 0.5 * sin(0.2 * p.x + 3.0 * iTime), 0.5 + 0.5 * cos(0.3 * p.y - iTime), fract(0.1 * iTime), 1.0);
}
)";
    std::ofstream(folder / "buffer-b.frag") << R"(#pragma input iChannel0 buffer-a
void mainImage(out vec4 c, in vec2 p) {
    c = 0.8 * texture2D(iChannel0, p / iResolution.xy).gbra + vec4(0.1 * float(iFrame - 60 * (iFrame / 60)) / 60.0);
}
)";
    std::ofstream(folder / "image.frag") << R"(#version 300 es
#pragma input iChannel0 buffer-a
#pragma input iChannel1 buffer-b
#pragma input iChannel2 stone.png
#pragma input iChannel3 music
void mainImage(out vec4 c, in vec2 p) {
    vec2 uv = p / iResolution.xy;
    vec3 col = mix(texture(iChannel0, uv).rgb, texture(iChannel1, uv).rgb, 0.5);
    col *= texture(iChannel2, uv).rgb;
    col += vec3(texture(iChannel3, vec2(uv.x, 0.25)).r, texture(iChannel3, vec2(uv.x, 0.75)).r, 0.0) * 0.5;
    c = vec4(col, 1.0);
}
)";
    fs::copy_file(platformFixtures / "rgb8.png", folder / "stone.png");
    fs::copy_file(appFixtures / "chirp-20s.mp3", folder / "tone.mp3");
    play(piece, folder);
    // Some time on, so that the snapshot's updates all ran these programs;
    // on a slow machine the line says when they did not, and S again.
    ASSERT_TRUE(waitFor([&] { return std::atof(title().c_str() + std::string("fogline-play - ").size()) >= 1.0; }))
        << title();
    const std::optional<Snapshot> taken = takeSnapshot(piece);
    ASSERT_TRUE(taken) << piece.stderrText();
    endWithEscape(piece);
    EXPECT_EQ(piece.stderrText().find("that command"), npos) << "no note: the picture depends on nothing it leaves out";

    SCOPED_TRACE(taken->command);
    // The piece's own command: the program, the folder and its capture.
    const std::string quoted = "'" + folder.string() + "'";
    const std::string own = (piece.folder() / "fogline-play").string() + " --capture --shaders " + quoted;
    EXPECT_EQ(taken->command.rfind(own, 0), 0u);
    EXPECT_EQ(renderAgain(*taken), "");
}

// In a window twice the render size the picture fills it, and the pointer
// is where the picture shows it, in render pixels: the window's mouse and
// the snapshot's command agree. The piece is one file, in a folder with
// another program beside it: the command names the file, not the folder.
TEST_F(PlayLiveEndToEnd, AScaledWindowPlacesThePointerOnThePicture) {
    PieceProcess piece({}, "fogline-play");
    const fs::path file = piece.folder() / "pointer" / "pointer.frag";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "uniform vec2 u_mouse;\n"
                           "void main() { gl_FragColor = vec4(u_mouse / 255.0, 0.0, 1.0); }\n";
    std::ofstream(file.parent_path() / "image.frag") << solid("1.0, 0.0, 1.0");
    open(piece,
         {file.string(), "--live", "--size",
          std::to_string(pictureWidth / 2) + "x" + std::to_string(pictureHeight / 2), "--window",
          std::to_string(pictureWidth) + "x" + std::to_string(pictureHeight)},
         "fogline-play - ");
    // Window pixel (40, 12) is render pixel (20, 6), row 11 from the bottom.
    ASSERT_EQ(key("mousemove " + std::to_string(window.x + 40) + " " + std::to_string(window.y + 12)), 0);
    ASSERT_TRUE(waitFor([&] { return pictureIs(20, 11, 0); })) << piece.stderrText();
    const std::optional<Snapshot> taken = takeSnapshot(piece);
    ASSERT_TRUE(taken) << piece.stderrText();
    endWithEscape(piece);
    SCOPED_TRACE(taken->command);
    EXPECT_NE(taken->command.find(":6,20:6 --png "), npos) << "the last update's pointer, in render pixels";
    EXPECT_NE(taken->command.find(" --capture --pass pointer.frag --shaders "), npos);
    EXPECT_EQ(renderAgain(*taken), "");
}

}  // namespace
