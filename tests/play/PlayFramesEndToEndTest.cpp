// For each kind of input a pass reads, a tiny piece and the formulas of its
// passes computed here on the CPU: the frame of a window in this process (on
// a driven clock, with the events a window would deliver) and the frame of
// fogline-play's own capture both equal the reference within single
// precision, at two updates or more.

#include "CaptureProcess.h"
#include "PictureCompare.h"
#include "PlayApp.h"
#include "PngSequenceWriter.h"

#include "ofAppRunner.h"
#include "ofClock.h"
#include "ofFrameStep.h"
#include "ofGraphics.h"
#include "ofPngWriter.h"
#include "ofWindowState.h"
#include "ofxMusicInput.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>

namespace {

namespace fs = std::filesystem;

// Every piece here renders at this size: 512 columns put each texel of the
// music's rows under one pixel.
constexpr int W = 512;
constexpr int H = 8;
constexpr int fps = 60;

using Files = std::map<std::string, std::string>;
using Colour = std::array<double, 3>;
// The reference: pixel (x, y), y counted from the bottom as fragCoord is,
// after update u (from 1) at time t.
using Reference = std::function<Colour(int u, double t, int x, int y)>;

double timeOf(int u) { return static_cast<double>(std::llround((u - 1) * 1e9 / fps)) * 1e-9; }

void write(const fs::path& folder, const Files& files) {
    for (const auto& [name, text] : files) std::ofstream(folder / name) << text;
}

// The one window of this process, of the render size.
void openWindow() {
    static bool open = false;
    if (open) return;
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs an X server (DISPLAY)";
    setenv("ALSOFT_DRIVERS", "null", 1);
    ofGLWindowSettings settings;
    settings.width = W;
    settings.height = H;
    settings.setGLVersion(2, 1);
    ASSERT_TRUE(ofCreateWindow(settings));
    ASSERT_EQ(ofGetWidth(), W);
    ASSERT_EQ(ofGetHeight(), H);
    open = true;
}

RgbPicture readBackBuffer() {
    std::vector<float> rgba = ofReadPixelsRGBA(0, 0, W, H);  // bottom row first
    RgbPicture picture{W, H, std::vector<std::uint8_t>(static_cast<std::size_t>(W) * H * 3)};
    for (int row = 0; row < H; ++row) {
        for (int x = 0; x < W; ++x) {
            const float* src = &rgba[(static_cast<std::size_t>(H - 1 - row) * W + x) * 4];
            for (int c = 0; c < 3; ++c) {
                picture.pixels[(static_cast<std::size_t>(row) * W + x) * 3 + c] =
                    static_cast<std::uint8_t>(std::lround(src[c] * 255.0f));
            }
        }
    }
    return picture;
}

// "" when every byte is a rounding of its reference value; a byte may go
// either way only where single precision puts the value at the rounding
// boundary.
std::string compare(const RgbPicture& picture, const Reference& reference, int u) {
    if (picture.width != W || picture.height != H)
        return "no picture of " + std::to_string(W) + "x" + std::to_string(H);
    constexpr double slack = 0.5 + 0.02;
    int wrong = 0;
    std::string first;
    for (int row = 0; row < H; ++row) {
        for (int x = 0; x < W; ++x) {
            const Colour want = reference(u, timeOf(u), x, H - 1 - row);
            for (int c = 0; c < 3; ++c) {
                const double expected = std::clamp(want[static_cast<std::size_t>(c)], 0.0, 1.0) * 255.0;
                const int got = picture.pixels[(static_cast<std::size_t>(row) * W + x) * 3 + c];
                if (std::abs(got - expected) > slack && wrong++ == 0) {
                    first = "pixel (" + std::to_string(x) + ", " + std::to_string(H - 1 - row) + ") channel " +
                            std::to_string(c) + ": " + std::to_string(got) + " for " + std::to_string(expected);
                }
            }
        }
    }
    return wrong == 0 ? "" : std::to_string(wrong) + " values off, the first at " + first;
}

struct Piece {
    std::string name;
    std::string path;  // the folder, or a file in it
    fs::path folder;
};

Piece makePiece(const std::string& name, const Files& files, const std::string& file = "") {
    const fs::path folder = freshTestFolder("play-frames-" + name);
    write(folder, files);
    return {name, file.empty() ? folder.string() : (folder / file).string(), folder};
}

// fogline-play's capture of the first frames of the piece, from frame 0.
fs::path capture(const Piece& piece, int frames, std::string* log, const std::vector<std::string>& more = {}) {
    const std::string name = "play-frames-" + piece.name + (more.empty() ? "" : "-" + more.back());
    const fs::path out = piece.folder.parent_path() / (name + "-captured");
    fs::remove_all(out);
    std::vector<std::string> args = {FOGLINE_BINARY_DIR "/fogline-play",
                                     piece.path,
                                     "--size",
                                     std::to_string(W) + "x" + std::to_string(H),
                                     "--capture",
                                     "--frames",
                                     std::to_string(frames),
                                     "--png",
                                     out.string(),
                                     "--quiet"};
    args.insert(args.end(), more.begin(), more.end());
    CaptureProcess play(args, {}, piece.folder.parent_path() / (name + ".log"));
    const auto status = play.waitWhileRunning();
    *log = play.output();
    EXPECT_EQ(status, 0) << *log;
    return out;
}

// Runs the piece in this process's window on the capture's clock, checking
// the updates asked for; events(app, u) delivers what comes before update u.
void checkWindow(const Piece& piece, int updates, const std::vector<int>& checked, const Reference& reference,
                 const std::function<void(PlayApp&, int)>& events = {}) {
    ASSERT_NO_FATAL_FAILURE(openWindow());
    PlayPiece files;
    std::string error;
    ASSERT_TRUE(PlayPiece::find(piece.path, files, &error)) << error;
    auto clock = std::make_shared<ofManualClock>();
    ofSetClock(clock);
    std::string failure;
    PlayApp::Settings settings;
    settings.fps = fps;
    settings.failure = &failure;
    auto app = std::make_unique<PlayApp>(files, settings);
    app->setup();
    ASSERT_EQ(failure, "");
    ofFrameScreen window;
    for (int u = 1; u <= updates; ++u) {
        clock->set(static_cast<std::uint64_t>(std::llround((u - 1) * 1e9 / fps)));
        if (events) events(*app, u);
        ofRunFrame(*app, window);
        if (std::find(checked.begin(), checked.end(), u) != checked.end()) {
            EXPECT_EQ(compare(readBackBuffer(), reference, u), "") << "window, update " << u;
        }
    }
    app.reset();
    ofSetClock(nullptr);
    ofSetMousePosition(0, 0);
}

void checkCapture(const Piece& piece, int updates, const std::vector<int>& checked, const Reference& reference) {
    std::string log;
    const fs::path out = capture(piece, updates, &log);
    for (const int u : checked) {
        EXPECT_EQ(compare(loadRgb(out / PngSequenceWriter::fileName(u - 1)), reference, u), "")
            << "capture, update " << u << "\n"
            << log;
    }
}

double fract(double v) { return v - std::floor(v); }

// A pass reads one that runs before it as it is this frame, one that runs
// after it as it was the frame before, and nothing before the first frame.
TEST(PlayFramesEndToEnd, APassReadsThoseBeforeItThisFrameAndThoseAfterItTheFrameBefore) {
    const Piece piece = makePiece("passes", {{"buffer-a.frag", R"(#pragma input iChannel0 buffer-b
void mainImage(out vec4 c, in vec2 p) {
    float a = 0.5 * fract(p.x / 64.0 + 0.25 * iTime);
    c = vec4(a, 0.5 * texture2D(iChannel0, p / iResolution.xy).r, 0.0, 1.0);
}
)"},
                                             {"buffer-b.frag", R"(#pragma input iChannel0 buffer-a
void mainImage(out vec4 c, in vec2 p) {
    c = vec4(texture2D(iChannel0, p / iResolution.xy).r + 0.25 + p.y / 64.0, 0.0, 0.0, 1.0);
}
)"},
                                             {"image.frag", R"(#pragma input iChannel0 buffer-a
#pragma input iChannel1 buffer-b
void mainImage(out vec4 c, in vec2 p) {
    vec2 uv = p / iResolution.xy;
    c = vec4(texture2D(iChannel0, uv).rg, texture2D(iChannel1, uv).r, 1.0);
}
)"}});
    auto a = [](int u, int x) { return u < 1 ? 0.0 : 0.5 * fract((x + 0.5) / 64.0 + 0.25 * timeOf(u)); };
    auto b = [a](int u, int x, int y) { return u < 1 ? 0.0 : a(u, x) + 0.25 + (y + 0.5) / 64.0; };
    const Reference reference = [a, b](int u, double, int x, int y) -> Colour {
        return {a(u, x), 0.5 * b(u - 1, x, y), b(u, x, y)};
    };
    checkWindow(piece, 3, {1, 3}, reference);
    checkCapture(piece, 3, {1, 3}, reference);
}

// A counter that adds one to its own previous frame shows the number of
// updates exactly, and iFrame the number before it.
TEST(PlayFramesEndToEnd, ASelfReadingCounterShowsTheFrameNumberExactly) {
    const Piece piece = makePiece("counter", {{"buffer-a.frag", R"(#pragma input iChannel0 self
void mainImage(out vec4 c, in vec2 p) {
    c = vec4(texture2D(iChannel0, p / iResolution.xy).r + 1.0, float(iFrame), 0.0, 1.0);
}
)"},
                                              {"image.frag", R"(#pragma input iChannel0 buffer-a
void mainImage(out vec4 c, in vec2 p) {
    vec4 a = texture2D(iChannel0, p / iResolution.xy);
    c = vec4(mod(a.r, 256.0), floor(a.r / 256.0), mod(a.g, 256.0), 255.0) / 255.0;
}
)"}});
    const Reference reference = [](int u, double, int, int) -> Colour {
        return {(u % 256) / 255.0, (u / 256) / 255.0, ((u - 1) % 256) / 255.0};
    };
    checkWindow(piece, 100, {1, 2, 100}, reference);
    checkCapture(piece, 100, {1, 2, 100}, reference);
    // A capture of a later frame alone runs every update before it first.
    std::string log;
    const fs::path later = capture(piece, 1, &log, {"--first-frame", "99"});
    EXPECT_EQ(compare(loadRgb(later / PngSequenceWriter::fileName(99)), reference, 100), "") << log;
}

// An image of the folder stands upright at the coordinates of the pass, in
// a GLSL 3.30 text, and its channel's resolution is its size.
TEST(PlayFramesEndToEnd, AnImageIsReadUprightWithItsResolution) {
    const Piece piece = makePiece("image", {{"image.frag", R"(#version 330
#pragma input iChannel0 picture.png
void mainImage(out vec4 c, in vec2 p) {
    c = vec4(texture(iChannel0, p / iResolution.xy).rgb * (0.75 + 0.25 * cos(iTime)), 1.0);
    if (p.y < 1.0) c.rgb = vec3(iChannelResolution[0].xy / 1024.0, 0.5 * iChannelResolution[0].z);
}
)"}});
    // Top row first, as in the file.
    std::vector<unsigned char> picture(static_cast<std::size_t>(W) * H * 3);
    auto texel = [](int x, int row, int c) {
        return c == 0 ? (x / 2) % 256 : c == 1 ? row * 32 : (x * 7 + row * 13) % 256;
    };
    for (int row = 0; row < H; ++row)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 3; ++c)
                picture[(static_cast<std::size_t>(row) * W + x) * 3 + c] = static_cast<unsigned char>(texel(x, row, c));
    std::string error;
    ASSERT_TRUE(ofSavePng((piece.folder / "picture.png").string(), picture.data(), W, H, 3, &error)) << error;
    const Reference reference = [texel](int, double t, int x, int y) -> Colour {
        if (y == 0) return {W / 1024.0, H / 1024.0, 0.5};
        const int row = H - 1 - y;  // upright: the file's top row at the top
        const double f = 0.75 + 0.25 * std::cos(t);
        return {texel(x, row, 0) / 255.0 * f, texel(x, row, 1) / 255.0 * f, texel(x, row, 2) / 255.0 * f};
    };
    checkWindow(piece, 31, {1, 31}, reference);
    checkCapture(piece, 31, {1, 31}, reference);
}

// The folder's sound file, whatever its name, is the music: a channel shows
// its spectrum at y 0.25 and its waveform at 0.75, bin for bin, as the
// music input computes them at the piece's time (whose own formulas the
// framework's suite checks against a direct DFT).
TEST(PlayFramesEndToEnd, TheMusicChannelShowsTheSpectrumAndWaveformAtThePiecesTime) {
    const Piece piece = makePiece("music", {{"image.frag", R"(#pragma input iChannel0 music
void mainImage(out vec4 c, in vec2 p) {
    vec2 uv = p / iResolution.xy;
    c = vec4(texture2D(iChannel0, vec2(uv.x, 0.25)).r, texture2D(iChannel0, vec2(uv.x, 0.75)).r, 0.0, 1.0);
}
)"}});
    fs::copy_file(FOGLINE_SOURCE_DIR "/tests/app/fixtures/chirp-20s.mp3", piece.folder / "chirp.mp3");
    auto input = std::make_shared<ofxMusicInput>();
    ASSERT_TRUE(input->load((piece.folder / "chirp.mp3").string()));
    auto analysed = std::make_shared<std::map<int, std::pair<std::vector<float>, std::vector<float>>>>();
    const Reference reference = [input, analysed](int u, double t, int x, int) -> Colour {
        auto& rows = (*analysed)[u];
        if (rows.first.empty()) {
            input->analyse(t);
            rows = {input->getSpectrum(), input->getWaveform()};
        }
        return {rows.first[static_cast<std::size_t>(x)], rows.second[static_cast<std::size_t>(x)], 0.0};
    };
    checkWindow(piece, 121, {61, 121}, reference);
    checkCapture(piece, 121, {61, 121}, reference);
    // Some sound at 2 s: the test sees music, not silence.
    input->analyse(timeOf(121));
    EXPECT_GT(*std::max_element(input->getSpectrum().begin(), input->getSpectrum().end()), 0.3f);
}

// The keyboard texture, in a GLSL ES 3.00 text read with texelFetch: the key
// down, pressed since the frame before (a repeat is no press), toggled. A
// capture presses no key.
TEST(PlayFramesEndToEnd, TheKeyboardTextureHoldsDownPressedAndToggled) {
    const Piece piece = makePiece("keyboard", {{"image.frag", R"(#version 300 es
#pragma input iChannel0 keyboard
void mainImage(out vec4 c, in vec2 p) {
    int key = p.x < 256.0 ? 65 : 37;  // A on the left, the Left arrow on the right
    c = vec4(texelFetch(iChannel0, ivec2(key, 0), 0).x, texelFetch(iChannel0, ivec2(key, 1), 0).x,
             texelFetch(iChannel0, ivec2(key, 2), 0).x, 1.0);
}
)"}});
    // What each key's three rows hold after update u, as the events below
    // make them.
    const std::map<int, std::pair<Colour, Colour>> rows = {
        {1, {{0, 0, 0}, {0, 0, 0}}}, {2, {{1, 1, 1}, {0, 0, 0}}}, {3, {{1, 0, 1}, {0, 0, 0}}},
        {4, {{0, 0, 1}, {1, 1, 1}}}, {5, {{0, 1, 0}, {0, 0, 1}}},
    };
    const Reference pressed = [&rows](int u, double, int x, int) -> Colour {
        const auto& [a, left] = rows.at(u);
        return x < 256 ? a : left;
    };
    checkWindow(piece, 5, {1, 2, 3, 4, 5}, pressed, [](PlayApp& app, int u) {
        if (u == 2) app.keyPressed('a');
        if (u == 3) app.keyPressed('A');  // held: the window repeats it
        if (u == 4) {
            app.keyReleased('A');
            app.keyPressed(OF_KEY_LEFT);
        }
        if (u == 5) {
            app.keyPressed('A');
            app.keyReleased('A');
            app.keyReleased(OF_KEY_LEFT);
        }
    });
    checkCapture(piece, 5, {1, 5}, [](int, double, int, int) -> Colour { return {0, 0, 0}; });
}

// iMouse from the button, in render pixels from the bottom-left: xy where the
// pointer is while it is held, zw where it went down, z's sign telling that
// it is held and w's that it went down this frame. A capture has no button.
TEST(PlayFramesEndToEnd, IMouseFollowsTheButton) {
    const Piece piece = makePiece("mouse", {{"image.frag", R"(void mainImage(out vec4 c, in vec2 p) {
    vec4 m = iMouse;
    c = p.x < 256.0 ? vec4(m.x / 511.0, m.y / 7.0, 0.0, 1.0)
                    : vec4(abs(m.z) / 511.0, abs(m.w) / 7.0, (m.z > 0.0 ? 0.5 : 0.0) + (m.w > 0.0 ? 0.25 : 0.0), 1.0);
}
)"}});
    // After update u: xy, then |z|, |w| and the signs' code.
    const std::map<int, std::pair<std::array<double, 2>, Colour>> shown = {
        {1, {{0, 0}, {0, 0, 0}}},       {2, {{100, 5}, {100, 5, 0.75}}}, {3, {{200, 1}, {100, 5, 0.5}}},
        {4, {{300, 6}, {100, 5, 0.0}}}, {5, {{300, 6}, {100, 5, 0.0}}},
    };
    const Reference reference = [&shown](int u, double, int x, int) -> Colour {
        const auto& [xy, zw] = shown.at(u);
        return x < 256 ? Colour{xy[0] / 511.0, xy[1] / 7.0, 0.0} : Colour{zw[0] / 511.0, zw[1] / 7.0, zw[2]};
    };
    // Window pixels, y from the top.
    checkWindow(piece, 5, {1, 2, 3, 4, 5}, reference, [](PlayApp& app, int u) {
        if (u == 2) app.mousePressed(100, 2, 0);
        if (u == 3) app.mouseDragged(200, 6, 0);
        if (u == 4) app.mouseReleased(300, 1, 0);
    });
    checkCapture(piece, 5, {1, 5}, [](int, double, int, int) -> Colour { return {0, 0, 0}; });
}

// One file alone, in the u_ convention: its time, frame, step, resolution
// and pointer (pixels from the bottom-left), the capture's pointer at (0, 0).
TEST(PlayFramesEndToEnd, AProgramFileAloneGetsTheUniformsOfItsConvention) {
    const Piece piece = makePiece("uniforms", {{"wave.frag", R"(uniform float u_time;
uniform float u_delta;
uniform int u_frame;
uniform vec2 u_resolution;
uniform vec2 u_mouse;
void main() {
    vec2 p = gl_FragCoord.xy;
    float near = length(p - u_mouse) < 1.0 ? 1.0 : 0.0;
    gl_FragColor = vec4(fract(0.7 * u_time) * u_resolution.x / 512.0, float(u_frame) / 255.0,
                        p.x < 256.0 ? near : 30.0 * u_delta, 1.0);
}
)"}},
                                  "wave.frag");
    auto reference = [](int mouseX, int mouseY) -> Reference {
        return [=](int u, double t, int x, int y) -> Colour {
            const double dx = x + 0.5 - mouseX, dy = y + 0.5 - (H - 1 - mouseY);
            const double near = std::sqrt(dx * dx + dy * dy) < 1.0 ? 1.0 : 0.0;
            return {fract(0.7 * t), (u - 1) / 255.0, x < 256 ? near : (u == 1 ? 0.0 : 0.5)};
        };
    };
    checkWindow(piece, 45, {1, 45}, reference(100, 2), [](PlayApp&, int) { ofSetMousePosition(100, 2); });
    checkCapture(piece, 45, {1, 45}, reference(0, 0));
}

}  // namespace
