#include "FxTestSupport.h"
#include "ofClock.h"
#include "ofGLConstants.h"
#include "ofxFXObject.h"
#include "ofWindowState.h"
#include <memory>
#include <string>
#include <vector>

namespace {

using FXObjectPassesTest = FxTest;

const RGBA transparentBlack{0, 0, 0, 0};

// Every pass writes its own running number, so a read-back tells which pass
// wrote which buffer.
class NumberedPasses : public ofxFXObject {
public:
    NumberedPasses() {
        fragmentCode = "uniform float pass_number; void main() { gl_FragColor = vec4(pass_number, 0.0, 0.0, 1.0); }";
    }
    void onPassUniforms() override { program.setUniform1f("pass_number", static_cast<float>(++number)); }
    int number = 0;
};

unsigned textureOf(const ofFbo& fbo) {
    return fbo.getTexture().getTextureId();
}

TEST_F(FXObjectPassesTest, RunsWriteReadAndPublishTheBuffersOfTheSwapRule) {
    struct Run {
        int32_t passes;
        int run;
        float buffer0;       // red of buffer 0 afterwards (0: still the black of allocate)
        float buffer1;
        int published;       // the buffer `target` and getTexture name afterwards
        int lastBackbuffer;  // the buffer bound as "backbuffer" in the last pass
    };
    const Run runs[] = {
        // First run: the pass's swap is the first after allocate and exchanges nothing.
        {1, 1, 0, 1, 0, 0},
        {1, 2, 2, 1, 0, 1},
        // Both passes of the first run write buffer 1, the second reading black buffer 0.
        {2, 1, 0, 2, 1, 0},
        // Steady state: pass 1 reads pass 0's result and is published.
        {2, 2, 4, 3, 0, 1},
    };
    std::unique_ptr<NumberedPasses> fx;
    for (const Run& r : runs) {
        SCOPED_TRACE("passes " + std::to_string(r.passes) + ", run " + std::to_string(r.run));
        if (r.run == 1) {
            fx = std::make_unique<NumberedPasses>();
            fx->passes = r.passes;
            fx->allocate(4, 3, GL_RGBA32F);
        }
        fx->runPasses();
        expectFilled(fx->pair.buffers[0], RGBA{r.buffer0, 0, 0, 1}, "buffer 0");
        expectFilled(fx->pair.buffers[1], RGBA{r.buffer1, 0, 0, 1}, "buffer 1");
        EXPECT_EQ(fx->pair.target, &fx->pair.buffers[r.published]);
        EXPECT_EQ(fx->getTexture().getTextureId(), textureOf(fx->pair.buffers[r.published]));
        EXPECT_EQ(ofGetBoundTexture(0, GL_TEXTURE_2D), textureOf(fx->pair.buffers[r.lastBackbuffer]));
        EXPECT_EQ(fx->pair.swapCount, r.run * (r.passes + 1));
    }
    EXPECT_EQ(ofGetGLError(), 0u);
}

// Pass n writes n into columns 0 to passes - n and leaves the rest alone,
// so a column the pass leaves shows what the pass's target held before it.
class ShrinkingPasses : public NumberedPasses {
public:
    ShrinkingPasses() {
        fragmentCode =
            "uniform float pass_number; uniform float passes_total;"
            "void main() {"
            "  if (gl_FragCoord.x > passes_total - pass_number + 0.5) discard;"
            "  gl_FragColor = vec4(pass_number, 0.0, 0.0, 1.0);"
            "}";
    }
    void onPassUniforms() override {
        NumberedPasses::onPassUniforms();
        program.setUniform1f("passes_total", static_cast<float>(passes));
    }
};

// Every pass starts from opaque black, whatever its buffer held: what it
// leaves undrawn is black, not an earlier pass's result or older contents.
TEST_F(FXObjectPassesTest, EveryPassClearsItsTargetToOpaqueBlackFirst) {
    ShrinkingPasses fx;
    fx.passes = 2;
    fx.allocate(4, 1, GL_RGBA32F);
    fill(fx.pair.buffers[0], 0, 255, 0, 128);
    fill(fx.pair.buffers[1], 0, 255, 0, 128);
    // The first run draws both passes into buffer 1 and publishes it: pass 1
    // writes columns 0 and 1, pass 2 column 0 only.
    fx.runPasses();
    ASSERT_EQ(fx.pair.target, &fx.pair.buffers[1]);
    const std::vector<float> pixels = fx.pair.buffers[1].readPixelsRGBA();
    expectPixel(pixelAt(pixels, 4, 0, 0), RGBA{2, 0, 0, 1}, 0, "column 0: pass 2");
    for (int x = 1; x < 4; ++x) {
        expectPixel(pixelAt(pixels, 4, x, 0), RGBA{0, 0, 0, 1}, 0, x == 1 ? "column 1: pass 1's result cleared" : "undrawn");
    }
}

// The hook runs after the standard uniforms, so a derived effect can
// replace any of them.
TEST_F(FXObjectPassesTest, OnPassUniformsCanOverrideTheStandardUniforms) {
    class OwnTimeAndResolution : public ofxFXObject {
    public:
        OwnTimeAndResolution() {
            fragmentCode =
                "uniform float time; uniform vec2 resolution;"
                "void main() { gl_FragColor = vec4(time, resolution, 1.0); }";
        }
        void onPassUniforms() override {
            program.setUniform1f("time", 123.0f);
            program.setUniform2f("resolution", 7.0f, 9.0f);
        }
    };
    auto clock = std::make_shared<ofManualClock>();
    ofSetClock(clock);
    clock->advance(2'500'000'000);
    OwnTimeAndResolution fx;
    fx.allocate(4, 3, GL_RGBA32F);
    fx.runPasses();
    ofSetClock(nullptr);
    expectFilled(fx.pair.buffers[1], RGBA{123, 7, 9, 1}, "the hook's values");
}

TEST_F(FXObjectPassesTest, ZeroPassesOnlySwapAndRestoreTheStyle) {
    for (int32_t passes : {0, -3}) {
        SCOPED_TRACE(passes);
        NumberedPasses fx;
        fx.passes = passes;
        fx.allocate(4, 3, GL_RGBA32F);
        fill(fx.pair.buffers[0], 0, 255, 0, 255);
        fx.inputsChanged = true;
        ofSetColor(1, 2, 3, 4);
        ofEnableBlendMode(OF_BLENDMODE_ADD);
        fx.runPasses();
        EXPECT_EQ(fx.number, 0);
        EXPECT_EQ(fx.pair.swapCount, 1);
        EXPECT_EQ(fx.pair.target, &fx.pair.buffers[1]);
        fx.runPasses();
        EXPECT_EQ(fx.pair.target, &fx.pair.buffers[0]);
        EXPECT_FALSE(fx.inputsChanged);
        expectFilled(fx.pair.buffers[0], RGBA{0, 1, 0, 1}, "untouched");
        EXPECT_EQ(ofGetStyle().color, (ofColor{1, 2, 3, 4}));
        EXPECT_EQ(ofGetStyle().blendingMode, OF_BLENDMODE_ADD);
    }
}

TEST_F(FXObjectPassesTest, PassesGetTheStandardUniformsAndInputs) {
    auto clock = std::make_shared<ofManualClock>();
    ofSetClock(clock);
    clock->advance(2'500'000'000);
    // Components that differ, in pixels and relative to the size.
    ofSetMousePosition(2, 3);

    ofxFXObject fx;
    fx.fragmentCode = R"(
        uniform sampler2D backbuffer;
        uniform sampler2D tex0;
        uniform sampler2D tex1;
        uniform vec2 size0;
        uniform vec2 size1;
        uniform float time;
        uniform vec2 size;
        uniform vec2 resolution;
        uniform vec2 mouse;
        void main() {
            vec2 p = gl_FragCoord.xy / resolution;
            float x = gl_FragCoord.x;
            if (x < 1.0) gl_FragColor = vec4(time, mouse, 1.0);
            else if (x < 2.0) gl_FragColor = vec4(size, resolution);
            else if (x < 3.0) gl_FragColor = vec4(size0, size1);
            else if (x < 4.0) gl_FragColor = texture2D(tex0, p);
            else if (x < 5.0) gl_FragColor = texture2D(tex1, p);
            else gl_FragColor = texture2D(backbuffer, p);
        })";
    fx.allocate(8, 6, GL_RGBA32F);
    ASSERT_EQ(fx.inputCount, 2);
    fill(fx.inputs[0], 51, 0, 0, 255);
    fill(fx.inputs[1], 0, 102, 0, 255);
    fx.runPasses();
    ofSetClock(nullptr);

    const std::vector<float> pixels = fx.pair.buffers[1].readPixelsRGBA();
    const float t = 1e-5f;
    for (int y = 0; y < 6; ++y) {
        expectPixel(pixelAt(pixels, 8, 0, y), RGBA{2.5f, 0.25f, 0.5f, 1}, t, "time, mouse");
        expectPixel(pixelAt(pixels, 8, 1, y), RGBA{8, 6, 8, 6}, t, "size, resolution");
        expectPixel(pixelAt(pixels, 8, 2, y), RGBA{8, 6, 8, 6}, t, "size0, size1");
        expectPixel(pixelAt(pixels, 8, 3, y), RGBA{0.2f, 0, 0, 1}, t, "tex0");
        expectPixel(pixelAt(pixels, 8, 4, y), RGBA{0, 0.4f, 0, 1}, t, "tex1");
        expectPixel(pixelAt(pixels, 8, 5, y), RGBA{0.2f, 0, 0, 1}, t, "backbuffer in pass 0 is input 0");
    }
    EXPECT_EQ(ofGetBoundTexture(1, GL_TEXTURE_2D), textureOf(fx.inputs[0]));
    EXPECT_EQ(ofGetBoundTexture(2, GL_TEXTURE_2D), textureOf(fx.inputs[1]));
}

// Naming only "backbuffer" gives one input: pass 0 reads it (also bound as
// "tex0" on unit 1), later passes read the pair's source.
TEST_F(FXObjectPassesTest, BackbufferOnlyProgramReadsItsInputFirstThenTheEarlierPass) {
    ofxFXObject fx;
    fx.fragmentCode =
        "uniform sampler2D backbuffer;"
        "void main() { vec4 b = texture2D(backbuffer, gl_FragCoord.xy / vec2(4.0, 3.0));"
        " gl_FragColor = vec4(b.r + 1.0, b.g, b.b, 1.0); }";
    fx.passes = 2;
    fx.allocate(4, 3, GL_RGBA32F);
    ASSERT_EQ(fx.inputCount, 1);
    fill(fx.inputs[0], 51, 0, 0, 255);

    fx.runPasses();
    // Pass 1 of the first run reads the black buffer 0 (the first swap exchanged nothing).
    expectFilled(*fx.pair.target, RGBA{1.0f, 0, 0, 1}, "first run", 1e-5f);
    EXPECT_EQ(ofGetBoundTexture(1, GL_TEXTURE_2D), textureOf(fx.inputs[0]));

    fx.runPasses();
    expectFilled(*fx.pair.target, RGBA{2.2f, 0, 0, 1}, "second run: input + 1 + 1", 1e-5f);
    EXPECT_EQ(fx.pair.target, &fx.pair.buffers[0]);
    EXPECT_EQ(ofGetBoundTexture(0, GL_TEXTURE_2D), textureOf(fx.pair.buffers[1])) << "pass 1 read pass 0's buffer";
}

TEST_F(FXObjectPassesTest, BeginAndEndInputDrawIntoACleanedInputAndRestoreTheStyle) {
    ofxFXObject fx;
    fx.fragmentCode = "uniform sampler2D tex0, tex1; void main() { gl_FragColor = vec4(1.0); }";
    fx.allocate(6, 4, GL_RGBA32F);
    ASSERT_EQ(fx.inputCount, 2);
    fill(fx.inputs[1], 0, 255, 0, 255);

    LogCapture log;
    fx.beginInput(2);
    fx.beginInput(-1);
    fx.endInput(-1);
    fx.endInput(2);
    EXPECT_FALSE(fx.inputsChanged);
    EXPECT_TRUE(log.lines().empty()) << log.dump();

    ofSetColor(1, 2, 3, 4);
    ofEnableBlendMode(OF_BLENDMODE_ADD);
    fx.beginInput(1);
    EXPECT_TRUE(fx.inputsChanged);
    ofSetColor(255, 0, 0, 255);
    ofDisableBlendMode();
    fx.drawQuad(3, 2);
    fx.endInput(1);
    EXPECT_EQ(ofGetStyle().color, (ofColor{1, 2, 3, 4}));
    EXPECT_EQ(ofGetStyle().blendingMode, OF_BLENDMODE_ADD);

    const std::vector<float> pixels = fx.inputs[1].readPixelsRGBA();
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x) {
            const bool drawn = x < 3 && y < 2;
            expectPixel(pixelAt(pixels, 6, x, y), drawn ? RGBA{1, 0, 0, 1} : transparentBlack, 0,
                        drawn ? "drawn" : "cleared");
        }
    }
    fx.runPasses();
    EXPECT_FALSE(fx.inputsChanged);
    EXPECT_TRUE(log.lines().empty()) << log.dump();
}

// The copy is the texture's own values, alpha included: no blending with
// what the input held and no tint, whatever the caller's style; the style
// is the caller's again afterwards.
TEST_F(FXObjectPassesTest, SetInputCopiesWithoutBlendingOrTint) {
    const RGBA texel{0.8f, 0.4f, 0.2f, 0.25f};
    const ofTexture texture = filledTexture(4, 3, texel);

    ofxFXObject fx;
    fx.fragmentCode = "uniform sampler2D tex0; void main() { gl_FragColor = vec4(1.0); }";
    fx.allocate(4, 3, GL_RGBA32F);
    ofEnableAlphaBlending();
    ofSetColor(128, 64, 255, 128);
    fx.setInput(texture, 0);
    expectFilled(fx.inputs[0], texel, "copied as it is", 1e-6f);
    EXPECT_EQ(ofGetStyle().blendingMode, OF_BLENDMODE_ALPHA);
    EXPECT_EQ(ofGetStyle().color, (ofColor{128, 64, 255, 128}));
}

// beginPass binds and nothing more: what the program leaves undrawn keeps
// the buffer's earlier contents.
TEST_F(FXObjectPassesTest, BeginPassClearsNothing) {
    ofxFXObject fx;
    fx.fragmentCode =
        "void main() { if (gl_FragCoord.x > 2.0) discard; gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0); }";
    fx.allocate(4, 1, GL_RGBA32F);
    ofFbo& target = *fx.pair.target;
    fill(target, 0, 255, 0, 128);
    fx.beginPass();
    fx.endPass();
    const std::vector<float> pixels = target.readPixelsRGBA();
    for (int x = 0; x < 4; ++x) {
        expectPixel(pixelAt(pixels, 4, x, 0), x < 2 ? RGBA{1, 0, 0, 1} : RGBA{0, 1, 0, 128.0f / 255.0f}, 1e-6f,
                    x < 2 ? "drawn" : "left as it was");
    }
}

TEST_F(FXObjectPassesTest, SetInputGrowsToLargerTexturesThenCopiesRowsKept) {
    struct Case {
        int textureWidth, textureHeight, index;
        int width, height;  // the effect's size afterwards
        bool reallocated;
        bool copied;
    };
    const Case cases[] = {
        {8, 6, 0, 8, 6, false, true},
        {4, 3, 0, 8, 6, false, true},   // fills the corner only
        {9, 6, 0, 9, 6, true, true},    // one pixel wider
        {9, 4, 0, 9, 4, true, true},    // both sizes come from the texture
        {9, 6, 1, 9, 6, true, false},   // invalid index: growth only
        {8, 7, -1, 8, 7, true, false},
        {8, 6, 3, 8, 6, false, false},
    };
    // A lambda per case: an ASSERT ends its case, the others still run.
    for (const Case& c : cases) [&] {
        SCOPED_TRACE(std::to_string(c.textureWidth) + " x " + std::to_string(c.textureHeight) + " into input " +
                     std::to_string(c.index));
        std::vector<float> data;
        for (int y = 0; y < c.textureHeight; ++y) {
            for (int x = 0; x < c.textureWidth; ++x) {
                data.insert(data.end(), {(x + 1) / 16.0f, (y + 1) / 16.0f, 0.5f, 1.0f});
            }
        }
        ofTexture texture;
        texture.allocate(c.textureWidth, c.textureHeight, GL_RGBA32F);
        texture.loadData(data.data(), c.textureWidth, c.textureHeight, GL_RGBA);

        ofxFXObject fx;
        fx.fragmentCode = "uniform sampler2D tex0; void main() { gl_FragColor = vec4(1.0); }";
        fx.allocate(8, 6, GL_RGBA32F);
        fx.swap();
        fill(fx.inputs[0], 0, 255, 0, 255);
        fx.setInput(texture, c.index);

        EXPECT_EQ(fx.width, c.width);
        EXPECT_EQ(fx.height, c.height);
        EXPECT_EQ(fx.pair.swapCount, c.reallocated ? 0 : 1);
        EXPECT_FALSE(fx.inputsChanged);
        ASSERT_EQ(fx.inputs[0].getWidth(), static_cast<float>(c.width));
        ASSERT_EQ(fx.inputs[0].getHeight(), static_cast<float>(c.height));
        const std::vector<float> pixels = fx.inputs[0].readPixelsRGBA();
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                RGBA want = transparentBlack;
                if (c.copied && x < c.textureWidth && y < c.textureHeight) {
                    want = RGBA{(x + 1) / 16.0f, (y + 1) / 16.0f, 0.5f, 1.0f};
                } else if (!c.copied && !c.reallocated) {
                    want = RGBA{0, 1, 0, 1};
                }
                const RGBA p = pixelAt(pixels, c.width, x, y);
                ASSERT_NEAR(p.r, want.r, 1e-5f) << x << ", " << y;
                ASSERT_NEAR(p.g, want.g, 1e-5f) << x << ", " << y;
                ASSERT_NEAR(p.a, want.a, 1e-5f) << x << ", " << y;
            }
        }
    }();
}

}  // namespace
