#include "AllocationCounter.h"
#include "ChainGLTest.h"
#include "GLDrawing.h"
#include "ofApp.h"
#include "ofClock.h"
#include "ofGLConstants.h"
#include "ofGLObject.h"
#include "ofGraphics.h"
#include "ofTexture.h"
#include "ofUtils.h"
#include "ofWindowState.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 6;  // one column per stage of the chain
constexpr int kHeight = 2;

// What the tracing programs write into their own column: the uniforms the pass
// saw, and an alpha no buffer holds otherwise.
constexpr float kRecordAlpha = 2.0f;
// A 1 x 1 texture the test leaves on unit 0 before every update, so that
// whatever the first stage samples there can be recognised.
constexpr std::array<float, 4> kSentinel = {42.0f, 43.0f, 44.0f, 45.0f};

// Stage `column` (0 for the first of the chain) writes (time, resolution, 2)
// into its own column and passes every other column of its "tex0" on
// unchanged, so the last stage's buffer lists, column by column, which pass of
// every stage reached it. The first stage has no upstream; in row 1 of its
// column it keeps what it finds on unit 0.
std::string tracingProgram(int column) {
    return "uniform float time;\n"
           "uniform vec3 mouse;\n"
           "uniform vec2 resolution;\n"
           "uniform sampler2D tex0;\n"
           "const float column = " + std::to_string(column) + ".0;\n"
           "void main() {\n"
           "    vec2 cell = floor(gl_FragCoord.xy);\n"
           "    vec4 upstream = texture2D(tex0, gl_FragCoord.xy / vec2(" + std::to_string(kWidth) + ".0, " +
           std::to_string(kHeight) + ".0));\n"
           "    vec4 record = vec4(time, resolution, 2.0);\n"
           "    bool own = cell.x == column;\n"
           "    bool keepUnit0 = column == 0.0 && cell.y == 1.0;\n"
           "    gl_FragColor = own && !keepUnit0 ? record : upstream;\n"
           "}\n";
}

struct Texel {
    float r, g, b, a;
};

Texel texelAt(const std::vector<float>& rgba, int x, int y, int width) {
    const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

void expectTexel(const Texel& actual, const Texel& expected, const std::string& where) {
    EXPECT_FLOAT_EQ(actual.r, expected.r) << where;
    EXPECT_FLOAT_EQ(actual.g, expected.g) << where;
    EXPECT_FLOAT_EQ(actual.b, expected.b) << where;
    EXPECT_FLOAT_EQ(actual.a, expected.a) << where;
}

class PipelineTest : public ChainGLTest {
protected:
    void SetUp() override {
        ChainGLTest::SetUp();
        app = std::make_unique<ofApp>();
    }

    void TearDown() override {
        app.reset();
        ChainGLTest::TearDown();
    }

    void allocateAt(int width, int height) {
        app->width = width;
        app->height = height;
        app->allocateEffects();
    }

    // The effects in the order the frame runs them.
    std::array<ofxFXObject*, 6> chain() {
        return {&app->turingPatternA, &app->turingPatternB, &app->turingPatternC,
                &app->turingPatternD, &app->turingPattern,  &app->frontSide};
    }

    // Frame n runs at elapsed time n seconds.
    void runFrame(int n) {
        clock->set(static_cast<std::uint64_t>(n) * 1'000'000'000ull);
        app->update();
    }

    std::unique_ptr<ofApp> app;
};

TEST_F(PipelineTest, EffectsAreDeclaredLensGradeFirstAndChainedPatternFirst) {
    // Declaration order decides construction and destruction order.
    const auto address = [](const void* p) { return reinterpret_cast<std::uintptr_t>(p); };
    const std::array<std::uintptr_t, 6> declared = {
        address(&app->turingPattern),  address(&app->turingPatternA), address(&app->turingPatternB),
        address(&app->turingPatternC), address(&app->turingPatternD), address(&app->frontSide)};
    for (size_t i = 1; i < declared.size(); ++i) EXPECT_LT(declared[i - 1], declared[i]) << "member " << i;
}

TEST_F(PipelineTest, AllocateEffectsGivesEveryEffectTheRenderSize) {
    allocateAt(16, 8);
    for (ofxFXObject* effect : chain()) {
        EXPECT_EQ(effect->width, 16);
        EXPECT_EQ(effect->height, 8);
        EXPECT_EQ(effect->getTexture().getWidth(), 16.0f);
        EXPECT_EQ(effect->getTexture().getHeight(), 8.0f);
        EXPECT_EQ(effect->getTexture().getTextureTarget(), GL_TEXTURE_2D);
        EXPECT_EQ(effect->getTexture().getInternalFormat(), GL_RGBA32F);
        EXPECT_EQ(effect->pair.swapCount, 0);
        EXPECT_TRUE(effect->program.isLoaded());
    }
}

// Every stage's contribution to every effect's output, frame by frame: after
// update n, the effect at chain position p holds its own second pass of frame
// n, over its upstream's first pass of frame n, over the first pass of
// position p - 2 in frame n - 1, and so on; a stage whose turn would come
// before frame 2 contributes the opaque black of allocation. A record of time
// k is the pass that ran with the uniforms refreshed in frame k. So the
// overlay (position 6) over the first stage shows frame n - 5's time: the
// pattern first reaches the screen in frame 6, and no record with the unset
// resolution (0, 0) ever shows.
TEST_F(PipelineTest, EachStageReachesTheNextWithTheScheduledDelay) {
    allocateAt(kWidth, kHeight);
    const auto effects = chain();
    for (int column = 0; column < 6; ++column) {
        ASSERT_TRUE(effects[static_cast<size_t>(column)]->replaceCode(tracingProgram(column), ""));
    }
    ofTexture sentinel;
    sentinel.allocate(1, 1, GL_RGBA32F);
    sentinel.loadData(kSentinel.data(), 1, 1, GL_RGBA);

    const Texel black{0.0f, 0.0f, 0.0f, 1.0f};
    for (int n = 1; n <= 8; ++n) {
        sentinel.bind(0);
        runFrame(n);
        // "tex0" goes on unit 0, and stays there: the last pass bound the
        // lens grade's target of that moment, which the closing swap has
        // moved on since. A sampler that followed "tex0" to another unit
        // would render the same picture.
        EXPECT_EQ(ofGetBoundTexture(0, GL_TEXTURE_2D),
                  app->turingPattern.pair.buffers[(n - 1) % 2].getTexture().getTextureId())
            << "frame " << n;
        for (int p = 1; p <= 6; ++p) {
            ofxFXObject& effect = *effects[static_cast<size_t>(p - 1)];
            EXPECT_EQ(effect.pair.swapCount, 3 * n) << "position " << p << ", frame " << n;
            EXPECT_EQ(effect.pair.target, &effect.pair.buffers[n % 2]) << "position " << p << ", frame " << n;
            const std::vector<float> out = effect.getTexture().readPixelsRGBA();
            ASSERT_EQ(out.size(), static_cast<size_t>(kWidth * kHeight * 4));
            for (int q = 1; q <= p; ++q) {
                const int k = n - (p - q);
                const Texel expected = k >= 1 ? Texel{static_cast<float>(k), kWidth, kHeight, kRecordAlpha} : black;
                const std::string where = "frame " + std::to_string(n) + ", position " + std::to_string(p) +
                                          ", stage " + std::to_string(q);
                expectTexel(texelAt(out, q - 1, 0, kWidth), expected, where);
                if (q > 1) {
                    expectTexel(texelAt(out, q - 1, 1, kWidth), expected, where + ", row 1");
                } else if (p > 1 && k >= 1) {
                    // The first stage's first pass found the sentinel on unit 0:
                    // nothing was bound for it.
                    expectTexel(texelAt(out, 0, 1, kWidth), {kSentinel[0], kSentinel[1], kSentinel[2], kSentinel[3]},
                                where + ", unit 0");
                }
            }
        }
    }
}

// The overlay's output at the window's top-left corner, unscaled, row 0 at the
// top; the colour is opaque white afterwards, so the next frame is untinted.
TEST_F(PipelineTest, DrawShowsTheOverlayAtTopLeftAndLeavesWhite) {
    constexpr int w = 8;
    constexpr int h = 4;
    allocateAt(w, h);
    ASSERT_TRUE(app->frontSide.replaceCode(
        "uniform float time;\nuniform vec3 mouse;\nuniform vec2 resolution;\nuniform sampler2D tex0;\n"
        "void main() { gl_FragColor = vec4(gl_FragCoord.xy / vec2(8.0, 4.0), 0.25, 1.0); }\n",
        ""));
    runFrame(1);

    ofSetColor(10, 20, 30, 255);
    ofClear(0.0f, 255.0f);
    ofSetupScreen();
    app->draw();
    EXPECT_EQ(ofGetStyle().color, ofColor(255, 255, 255, 255));
    EXPECT_EQ(ofGetStyle().blendingMode, OF_BLENDMODE_DISABLED);

    ofClear(0.0f, 255.0f);
    app->draw();
    const int winW = windowWidth();
    const int winH = windowHeight();
    ASSERT_GT(winW, w);
    ASSERT_GT(winH, h);
    // Window rows counted from the top; glReadPixels counts from the bottom.
    const std::vector<float> shown = ofReadPixelsRGBA(0, winH - h - 1, w + 1, h + 1);
    for (int row = 0; row <= h; ++row) {
        for (int x = 0; x <= w; ++x) {
            const Texel t = texelAt(shown, x, h - row, w + 1);
            const std::string where = "window pixel (" + std::to_string(x) + ", " + std::to_string(row) + ")";
            if (x == w || row == h) {
                expectTexel(t, {0.0f, 0.0f, 0.0f, 1.0f}, where);
                continue;
            }
            EXPECT_NEAR(t.r, (x + 0.5f) / w, 1.0f / 255.0f) << where;
            EXPECT_NEAR(t.g, (row + 0.5f) / h, 1.0f / 255.0f) << where;
            EXPECT_NEAR(t.b, 0.25f, 1.0f / 255.0f) << where;
        }
    }
}

// setup() switches blending off for the whole chain. The blurs, the fade
// band and the overlay write alpha other than 1; with blending on their
// passes would mix with what their buffers held. So a chain run after
// setup() (from the platform's default, alpha blending) shows what a chain
// with blending switched off shows, and not what one with blending on shows.
TEST_F(PipelineTest, SetupLeavesBlendingOffForTheWholeChain) {
    constexpr int w = 8;
    constexpr int h = 4;
    app.reset();  // one app at a time in this context
    auto overlayAfterFrames = [&](ofApp& a) {
        a.width = w;
        a.height = h;
        a.allocateEffects();
        for (int n = 1; n <= 7; ++n) {
            clock->set(static_cast<std::uint64_t>(n) * 1'000'000'000ull);
            a.update();
        }
        return a.frontSide.getTexture().readPixelsRGBA();
    };
    std::vector<float> off;
    {
        ofApp reference;
        off = overlayAfterFrames(reference);
    }
    std::vector<float> on;
    {
        ofEnableAlphaBlending();
        ofApp blended;
        on = overlayAfterFrames(blended);
    }
    EXPECT_NE(on, off) << "blending would change the picture";

    std::vector<float> afterSetup;
    {
        ofResetGraphicsState();
        ASSERT_EQ(ofGetStyle().blendingMode, OF_BLENDMODE_ALPHA);
        setenv("ALSOFT_DRIVERS", "null", 1);
        // Without its files, so the music is not decoded: two error lines.
        ofSetDataPathRoot(FOGLINE_BINARY_DIR "/no-such-data");
        LogCapture quiet;
        ofApp piece;
        piece.setup();
        ofSetDataPathRoot("");
        afterSetup = overlayAfterFrames(piece);
    }
    EXPECT_TRUE(afterSetup == off) << "the chain after setup() blended";
}

// What setup() settles besides the chain, each from a platform state that
// would show the step missing or misplaced: the frame rate; rectangle
// textures off before the effects allocate (the platform starts with them
// on); the noise image re-sized to 1920 x 1080 colour, from a picture of
// another size and kind as from none at all.
TEST_F(PipelineTest, SetupSetsTheFrameRateTextureKindAndNoiseImage) {
    app.reset();  // one app at a time in this context
    setenv("ALSOFT_DRIVERS", "null", 1);
    const std::filesystem::path fixtures = FOGLINE_SOURCE_DIR "/tests/platform/fixtures";
    for (const char* noise : {"", "rgba8.png"}) {  // none, or 4 x 3 RGBA
        SCOPED_TRACE(*noise ? noise : "no noise.png");
        TestDirectory data;
        if (*noise) {
            std::filesystem::copy_file(fixtures / noise, data.path() / "noise.png");
        }
        ofResetGraphicsState();
        ASSERT_TRUE(ofGetUsingArbTex());
        ofSetFrameRate(25);
        ofSetDataPathRoot(data.path().string());
        LogCapture quiet;
        ofApp piece;
        piece.renderWidth = 8;
        piece.renderHeight = 4;
        piece.setup();
        ofSetDataPathRoot("");

        EXPECT_EQ(ofGetTargetFrameRate(), 60);
        for (ofxFXObject* effect : piece.effects()) {
            EXPECT_EQ(effect->getTexture().getTextureTarget(), GL_TEXTURE_2D);
            EXPECT_EQ(effect->width, 8);
        }
        EXPECT_EQ(quiet.count(OF_LOG_ERROR, "noise.png"), *noise ? 0 : 1) << quiet.dump();
        EXPECT_EQ(piece.noiseImage.getWidth(), 1920);
        EXPECT_EQ(piece.noiseImage.getHeight(), 1080);
        EXPECT_EQ(piece.noiseImage.getImageType(), OF_IMAGE_COLOR);
        EXPECT_EQ(piece.noiseImage.getPixels().size(), 1920u * 1080u * 3u);
        EXPECT_EQ(piece.noiseImage.getTexture().getWidth(), 1920.0f);
    }
}

// A frame creates and frees no GL object and resizes no buffer: the counts
// of live objects and every buffer's texture stay as allocation left them.
TEST_F(PipelineTest, FramesCreateNoGLObjects) {
    allocateAt(16, 8);
    constexpr std::array<ofGLKind, 7> kinds = {ofGLKind::Texture, ofGLKind::Framebuffer, ofGLKind::Renderbuffer,
                                               ofGLKind::Shader,  ofGLKind::Program,     ofGLKind::Buffer,
                                               ofGLKind::Query};
    std::array<int, 7> before{};
    for (size_t i = 0; i < kinds.size(); ++i) before[i] = ofGLLiveObjectCount(kinds[i]);
    std::vector<std::array<unsigned, 2>> textures;
    for (ofxFXObject* effect : chain()) {
        textures.push_back({effect->pair.buffers[0].getTexture().getTextureId(),
                            effect->pair.buffers[1].getTexture().getTextureId()});
    }

    for (int n = 1; n <= 3; ++n) {
        runFrame(n);
        ofSetupScreen();
        app->draw();
    }

    for (size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(ofGLLiveObjectCount(kinds[i]), before[i]) << "kind " << i;
    const auto effects = chain();
    for (size_t e = 0; e < effects.size(); ++e) {
        for (int b = 0; b < 2; ++b) {
            const ofTexture& t = effects[e]->pair.buffers[b].getTexture();
            EXPECT_EQ(t.getTextureId(), textures[e][static_cast<size_t>(b)]) << "effect " << e << ", buffer " << b;
            EXPECT_EQ(t.getWidth(), 16.0f);
            EXPECT_EQ(t.getHeight(), 8.0f);
        }
    }
}

// Past the first frames, which may fill caches, a frame takes no heap memory.
TEST_F(PipelineTest, FramesAllocateNoHeapMemory) {
    allocateAt(16, 8);
    for (int n = 1; n <= 2; ++n) {
        runFrame(n);
        ofSetupScreen();
        app->draw();
    }
    AllocationCounter counter;
    for (int n = 3; n <= 5; ++n) {
        runFrame(n);
        ofSetupScreen();
        app->draw();
    }
    EXPECT_EQ(counter.count(), 0);
}

}  // namespace
