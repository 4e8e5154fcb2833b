/*
 * Checks the state of an effect object by reading back its buffers, the window, recorded GL calls
 * and captured log lines. The tests follow an effect from construction through allocate, which
 * builds the program, derives the number of inputs from the shader text and clears the buffer
 * pair, to single passes and drawing into the window. Others cover calls made before allocate,
 * sizes below one pixel, default shader selection and a derived class whose overrides record the
 * order in which the base class reaches them. Where the swap order matters, the tests rely on the
 * first swap after allocate exchanging nothing, so the first pass's result stays in buffer 1, the
 * target.
 */
#include "FxTestSupport.h"
#include "GLCallRecorder.h"
#include "ofGLConstants.h"
#include "ofxFXObject.h"
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using FXObjectTest = FxTest;

// What both buffers of the pair hold right after allocate.
const RGBA opaqueBlack{0, 0, 0, 1};
// What a new input holds. Unlike the pair it starts with zero alpha, so the two clears can be told
// apart.
const RGBA transparentBlack{0, 0, 0, 0};

// Names neither a tex sampler nor backbuffer, so an effect built from it gets no inputs.
const char* const whiteProgram = "void main() { gl_FragColor = vec4(1.0); }";

TEST_F(FXObjectTest, ConstructionLeavesTheDefaults) {
    ofxFXObject fx;
    EXPECT_EQ(fx.passes, 1);
    EXPECT_EQ(fx.internalFormat, 6408);
    EXPECT_EQ(fx.width, 0);
    EXPECT_EQ(fx.height, 0);
    EXPECT_EQ(fx.inputCount, 0);
    EXPECT_FALSE(fx.inputs);
    EXPECT_FALSE(fx.programOk);
    EXPECT_FALSE(fx.inputsChanged);
    EXPECT_FALSE(fx.program.isLoaded());
    EXPECT_TRUE(fx.fragmentCode.empty() && fx.vertexCode.empty() && fx.codePath.empty());
    EXPECT_TRUE(fx.isTextureEnabled());
    // Switching textures off has no effect: the getter still answers true afterwards.
    fx.setTextureEnabled(false);
    EXPECT_TRUE(fx.isTextureEnabled());
}

TEST_F(FXObjectTest, AllocateCreatesThePairAndBuildsTheProgram) {
    ofxFXObject fx;
    fx.fragmentCode = whiteProgram;
    fx.allocate(8, 6, GL_RGBA32F);
    EXPECT_EQ(fx.internalFormat, GL_RGBA32F);
    EXPECT_EQ(fx.width, 8);
    EXPECT_EQ(fx.height, 6);
    EXPECT_TRUE(fx.programOk);
    EXPECT_TRUE(fx.program.isLoaded());
    // After allocate the source is buffer 0 and the target buffer 1, and getTexture hands out the
    // target's texture.
    EXPECT_EQ(fx.pair.source, &fx.pair.buffers[0]);
    EXPECT_EQ(fx.pair.target, &fx.pair.buffers[1]);
    const ofTexture& texture = fx.getTexture();
    EXPECT_EQ(texture.getTextureId(), fx.pair.buffers[1].getTexture().getTextureId());
    EXPECT_EQ(texture.getTextureTarget(), GL_TEXTURE_2D);
    EXPECT_EQ(texture.getInternalFormat(), GL_RGBA32F);
    EXPECT_EQ(texture.getWidth(), 8.0f);
    const ofxFXObject& constFx = fx;
    // Comparing addresses shows that the const and non-const getters return the same object, not
    // two equal ones.
    EXPECT_EQ(&constFx.getTexture(), &texture);
    expectFilled(fx.pair.buffers[0], opaqueBlack, "buffer 0");
    expectFilled(fx.pair.buffers[1], opaqueBlack, "buffer 1");
}

TEST_F(FXObjectTest, InputCountFollowsTheTexNamesAndBackbuffer) {
    struct Case {
        const char* mentions;
        int32_t count;
    };
    // Counting starts at tex0 and stops at the first name that is not found, so "tex0 tex2" gives
    // 1 and "tex1" alone gives 0. It ends at tex9, which caps the count at 10. Naming backbuffer
    // lifts a count of 0 to 1 but adds nothing to a higher one: "tex0 tex1 backbuffer" stays at 2.
    const Case cases[] = {
        {"", 0},
        {"tex0", 1},
        {"tex0 tex1", 2},
        {"tex0 tex2", 1},
        {"tex1", 0},
        {"tex1 backbuffer", 1},
        {"backbuffer", 1},
        {"tex0 backbuffer", 1},
        {"tex0 tex1 backbuffer", 2},
        {"tex0 tex10", 2},  // tex1 is found inside tex10
        {"tex0 tex1 tex2 tex3 tex4 tex5 tex6 tex7 tex8 tex9", 10},
        {"tex0 tex1 tex2 tex3 tex4 tex5 tex6 tex7 tex8 tex9 tex10 tex11", 10},
        {"mytex0coord", 1},
    };
    // A lambda per case: an ASSERT ends its case, the others still run.
    for (const Case& c : cases) [&] {
        SCOPED_TRACE(std::string("mentions: \"") + c.mentions + "\"");
        ofxFXObject fx;
        // The names sit in a comment, which counts like a declaration.
        fx.fragmentCode = std::string("void main() { gl_FragColor = vec4(1.0); } // ") + c.mentions;
        fx.allocate(4, 2, GL_RGBA32F);
        ASSERT_EQ(fx.inputCount, c.count);
        // The input array is null exactly when the count is 0, so code that indexes inputs has to
        // look at inputCount first.
        EXPECT_EQ(fx.inputs == nullptr, c.count == 0);
        for (int32_t i = 0; i < fx.inputCount; ++i) {
            EXPECT_EQ(fx.inputs[i].getWidth(), 4.0f);
            EXPECT_EQ(fx.inputs[i].getHeight(), 2.0f);
            EXPECT_EQ(fx.inputs[i].getTexture().getInternalFormat(), GL_RGBA32F);
        }
        // With no inputs the index would be -1 into a null array.
        if (fx.inputCount > 0) {
            expectFilled(fx.inputs[fx.inputCount - 1], transparentBlack, "last input");
        }
    }();
}

// The GL calls made while `run` ran, counted by name.
std::map<std::string, int, std::less<>> callsDuring(const std::function<void()>& run) {
    GLCallRecorder recorder;
    recorder.start();
    run();
    recorder.stop();
    std::map<std::string, int, std::less<>> counts;
    for (const GLCallRecorder::Call& call : recorder.calls()) {
        // The key is a copy of the name, so the map stays valid after the local recorder is gone.
        // A caller that looks up a call that was not made with [] gets 0.
        ++counts[std::string(call.name)];
    }
    return counts;
}

TEST_F(FXObjectTest, ReallocationKeepsInputsAtTheSameSizeAndRecreatesThemAtAnother) {
    ofxFXObject fx;
    fx.fragmentCode = "uniform sampler2D tex0; void main() { gl_FragColor = texture2D(tex0, vec2(0.5)); }";
    fx.allocate(8, 6, GL_RGBA32F);
    ASSERT_EQ(fx.inputCount, 1);
    // Input and target get different colours, so the read-backs below show separately that the
    // input was kept and the pair was cleared.
    fill(fx.inputs[0], 255, 0, 0, 255);
    fill(*fx.pair.target, 0, 255, 0, 255);
    const ofFbo* inputsBefore = fx.inputs.get();

    // The program is compiled and linked again although its code is the same.
    auto calls = callsDuring([&] { fx.allocate(8, 6); });
    // Only fragment code is set here, so one compile and one link are the whole rebuild.
    EXPECT_EQ(calls["glCompileShader"], 1);
    EXPECT_EQ(calls["glLinkProgram"], 1);
    // The same address means the array itself was kept, not replaced by one with equal contents.
    EXPECT_EQ(fx.inputs.get(), inputsBefore);
    expectFilled(fx.inputs[0], RGBA{1, 0, 0, 1}, "input kept at the same size");
    expectFilled(*fx.pair.target, opaqueBlack, "pair cleared again");
    EXPECT_TRUE(fx.programOk);
    EXPECT_TRUE(fx.program.isLoaded());

    fx.allocate(10, 4);
    ASSERT_EQ(fx.inputCount, 1);
    EXPECT_EQ(fx.inputs[0].getWidth(), 10.0f);
    EXPECT_EQ(fx.inputs[0].getHeight(), 4.0f);
    // The red from before must be gone: a new size gives a new, cleared input, so callers have to
    // fill their inputs again after a resize.
    expectFilled(fx.inputs[0], transparentBlack, "input re-created at a new size");
}

// A pass that writes (u, v) shows v near 0 at the top of the window and u
// near 0 at its left: buffer row 0 is drawn at the top.
TEST_F(FXObjectTest, OutputDrawnIntoTheWindowShowsBufferRowZeroAtTheTop) {
    ofxFXObject fx;
    fx.fragmentCode = "void main() { gl_FragColor = vec4(gl_FragCoord.xy / vec2(16.0, 8.0), 0.0, 1.0); }";
    fx.allocate(16, 8, GL_RGBA32F);
    fx.beginPass();
    fx.endPass();
    // The pass drew into buffer 1. As it is still the target after the pass's swap, draw below
    // shows that result.
    ASSERT_EQ(fx.pair.target, &fx.pair.buffers[1]) << "the first swap after allocate exchanges nothing";

    ofSetupScreen();
    ofClear(0, 0, 0, 255);
    // A width and height of -1 stand for the effect's own size, here 16 x 8.
    fx.draw(0, 0, -1, -1);
    const int H = windowHeight();
    // Bottom row of the read-back first: window row H - 1 is the top one.
    const std::vector<float> window = ofReadPixelsRGBA(0, H - 8, 16, 8);
    // The window may store 8 bits per channel, so one step of 1/255 is allowed, plus a little for
    // float rounding.
    const float tolerance = 1.0f / 255.0f + 1e-4f;
    for (int row = 0; row < 8; ++row) {        // row 0 = top of the drawn rectangle
        for (int column = 0; column < 16; ++column) {
            // The read-back starts at the bottom row, so the rows are flipped: row 0 of the drawn
            // rectangle is read-back row 7.
            const RGBA p = pixelAt(window, 16, column, 7 - row);
            ASSERT_NEAR(p.r, (column + 0.5f) / 16.0f, tolerance) << "column " << column << " row " << row;
            // Fragments are sampled at pixel centres. Row 0 shows 0.5 / 8 = 0.0625 at the top and
            // row 7 shows 7.5 / 8 = 0.9375; an upside-down image would swap the two.
            ASSERT_NEAR(p.g, (row + 0.5f) / 8.0f, tolerance) << "column " << column << " row " << row;
        }
    }
    // Nothing beyond the effect's own size.
    const std::vector<float> beside = ofReadPixelsRGBA(16, H - 8, 1, 8);
    EXPECT_NEAR(pixelAt(beside, 1, 0, 0).r, 0.0f, 1e-6f);
    // Window row H - 9 lies directly below the rectangle, which covers rows H - 8 to H - 1.
    const std::vector<float> below = ofReadPixelsRGBA(0, H - 9, 16, 1);
    EXPECT_NEAR(pixelAt(below, 16, 0, 0).g, 0.0f, 1e-6f);
}

TEST_F(FXObjectTest, DrawBlendsWithAlphaAndRestoresColourAndBlendMode) {
    ofxFXObject fx;
    fx.fragmentCode = "void main() { gl_FragColor = vec4(1.0, 0.0, 0.0, 0.5); }";
    fx.allocate(4, 4, GL_RGBA32F);
    ofDisableBlendMode();  // a pass blends by the state in force; store the half alpha as it is
    fx.beginPass();
    fx.endPass();

    ofSetupScreen();
    ofClear(0, 0, 255, 255);
    ofSetColor(255, 255, 255, 255);
    // Blending is off when draw is called, so the mixed colour expected below can only come from
    // draw switching alpha blending on itself. The checks after the call show that it is off
    // again.
    ofDisableBlendMode();
    // The width is given as 2 and the height of -1 takes the effect's 4, so each dimension falls
    // back on its own.
    fx.draw(2, 3, 2.0f, -1.0f);
    EXPECT_EQ(ofGetStyle().blendingMode, OF_BLENDMODE_DISABLED);
    EXPECT_EQ(ofGetStyle().color, (ofColor{255, 255, 255, 255}));

    const int H = windowHeight();
    // Drawn at window (2, 3) top-left, 2 wide, the effect's 4 high.
    const std::vector<float> window = ofReadPixelsRGBA(0, H - 3 - 4 - 1, 6, 6);
    const float tolerance = 2.0f / 255.0f;
    // Half of red over blue gives 0.5 * (1, 0, 0) + 0.5 * (0, 0, 1) = (0.5, 0, 0.5). The loop
    // compares red and blue, so the alpha values here are not used.
    const RGBA blended{0.5f, 0.0f, 0.5f, 0};
    const RGBA background{0.0f, 0.0f, 1.0f, 0};
    for (int y = 0; y < 6; ++y) {       // read-back row y is window row H - 8 + y
        // Read-back row 0 is 7 rows from the top and row 5 is 2, so the rectangle's rows 3 to 6
        // are read with one background row on either side.
        const int top = H - 1 - (H - 8 + y);  // distance from the window's top edge
        for (int x = 0; x < 6; ++x) {
            const RGBA p = pixelAt(window, 6, x, y);
            const bool inside = x >= 2 && x < 4 && top >= 3 && top < 7;
            const RGBA want = inside ? blended : background;
            EXPECT_NEAR(p.r, want.r, tolerance) << x << ", " << top;
            EXPECT_NEAR(p.b, want.b, tolerance) << x << ", " << top;
        }
    }

    // A second style that differs in both colour and blend mode shows that draw restores what the
    // caller had, not a fixed default.
    ofSetColor(10, 20, 30, 40);
    ofEnableBlendMode(OF_BLENDMODE_ADD);
    fx.draw(0, 0);
    EXPECT_EQ(ofGetStyle().blendingMode, OF_BLENDMODE_ADD);
    EXPECT_EQ(ofGetStyle().color, (ofColor{10, 20, 30, 40}));
}

// A quad of (10, 20) covers just that corner, in buffer coordinates; its
// texture coordinates are in pixels.
TEST_F(FXObjectTest, DrawQuadCoversTheGivenCornerOrTheWholeBufferWithPixelTexCoords) {
    ofxFXObject fx;
    fx.fragmentCode = "void main() { gl_FragColor = vec4(gl_TexCoord[0].xy, 1.0, 1.0); }";
    fx.allocate(16, 24, GL_RGBA32F);
    ofFbo& target = *fx.pair.target;
    // The buffer and program are bound by hand because endPass draws the full quad, while this
    // part needs a quad of a chosen size.
    target.begin();
    fx.program.begin();
    fx.drawQuad(10, 20);
    fx.program.end();
    target.end();
    std::vector<float> pixels = target.readPixelsRGBA();
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 16; ++x) {
            const bool inside = x < 10 && y < 20;
            // Texture coordinates arrive at pixel centres and are not normalised: pixel (3, 4)
            // holds (3.5, 4.5). The float format stores values above 1 without clamping. Outside
            // the quad the black from allocate remains.
            const RGBA want = inside ? RGBA{x + 0.5f, y + 0.5f, 1, 1} : RGBA{0, 0, 0, 1};
            expectPixel(pixelAt(pixels, 16, x, y), want, 1e-4f, inside ? "inside" : "outside");
            // Stops at the first wrong pixel, as one misplaced quad would otherwise report up to
            // 16 * 24 = 384 of them.
            if (HasFailure()) {
                FAIL() << "at " << x << ", " << y;
            }
        }
    }

    fx.beginPass();
    fx.endPass();  // drawQuad(-1, -1)
    pixels = fx.pair.buffers[1].readPixelsRGBA();
    // Pixel (15, 23) is the last one of the 16 x 24 buffer, so its centre at (15.5, 23.5) shows
    // that the quad reaches the far corner at the same scale.
    expectPixel(pixelAt(pixels, 16, 15, 23), RGBA{15.5f, 23.5f, 1, 1}, 1e-4f, "far corner of the full quad");
    expectPixel(pixelAt(pixels, 16, 0, 0), RGBA{0.5f, 0.5f, 1, 1}, 1e-4f, "first pixel of the full quad");
}

TEST_F(FXObjectTest, SelectDefaultCodeFollowsTheRenderer) {
    const std::string builtin =
        "#version 150\nvoid main(void) { gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex; }";
    // Every default is set to a text naming itself; the case says which are empty.
    struct Case {
        bool programmable;
        std::string fragment, vertex;  // stored before the call
        bool withDefaults;
        std::string wantFragment, wantVertex;
    };
    // Code that is already stored wins over a default, separately for fragment and vertex. With an
    // empty default the code stays empty, except for the vertex code under the programmable
    // renderer, which falls back to the built-in text.
    const Case cases[] = {
        {false, "", "", true, "fixed fragment", "fixed vertex"},
        {false, "", "", false, "", ""},
        {false, "mine", "own", true, "mine", "own"},
        {true, "", "", true, "programmable fragment", "programmable vertex"},
        {true, "", "", false, "", builtin},
        {true, "mine", "", false, "mine", builtin},
        {true, "", "own", true, "programmable fragment", "own"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "programmable " << c.programmable << ", fragment \"" << c.fragment
                                        << "\", vertex \"" << c.vertex << "\", defaults " << c.withDefaults);
        ofSetGLProgrammableRenderer(c.programmable);
        ofxFXObject fx;
        fx.fragmentCode = c.fragment;
        fx.vertexCode = c.vertex;
        if (c.withDefaults) {
            fx.fixedFragmentDefault = "fixed fragment";
            fx.fixedVertexDefault = "fixed vertex";
            fx.programmableFragmentDefault = "programmable fragment";
            fx.programmableVertexDefault = "programmable vertex";
        }
        fx.selectDefaultCode();
        EXPECT_EQ(fx.fragmentCode, c.wantFragment);
        EXPECT_EQ(fx.vertexCode, c.wantVertex);
    }
    // The renderer choice is global state, so it is set back for the tests that run after this
    // one.
    ofSetGLProgrammableRenderer(false);
}

TEST_F(FXObjectTest, OperationsBeforeAllocateLogOneErrorAndDoNothing) {
    ofTexture texture;
    texture.allocate(4, 4, GL_RGBA);
    // Pairs a call with the module name its one error must carry.
    struct Case {
        const char* module;
        std::function<void(ofxFXObject&)> call;
    };
    const std::vector<Case> cases = {
        {"ofxFXObject::getTexture()", [](ofxFXObject& fx) { EXPECT_FALSE(fx.getTexture().isAllocated()); }},
        {"ofxFXObject::getTexture()",
         [](ofxFXObject& fx) { EXPECT_FALSE(static_cast<const ofxFXObject&>(fx).getTexture().isAllocated()); }},
        {"ofxFXObject::draw()", [](ofxFXObject& fx) { fx.draw(0, 0, -1, -1); }},
        {"ofxFXObject::beginPass()", [](ofxFXObject& fx) { fx.beginPass(); }},
        {"ofxFXObject::endPass()", [](ofxFXObject& fx) { fx.endPass(); }},
        {"ofxFXObject::swap()", [](ofxFXObject& fx) { fx.swap(); }},
        {"ofxFXObject::runPasses()", [](ofxFXObject& fx) { fx.runPasses(); }},
        {"ofxFXObject::beginInput()", [](ofxFXObject& fx) { fx.beginInput(0); }},
        {"ofxFXObject::endInput()", [](ofxFXObject& fx) { fx.endInput(0); }},
        {"ofxFXObject::setInput()", [&texture](ofxFXObject& fx) { fx.setInput(texture, 0); }},
    };
    for (const Case& c : cases) [&] {
        SCOPED_TRACE(c.module);
        ofxFXObject fx;
        // Input buffers without a size: code changed before the first allocate.
        fx.fragmentCode = "uniform sampler2D tex0; void main() { gl_FragColor = texture2D(tex0, vec2(0.0)); }";
        LogCapture log;
        // Creates the input named by the shader while width and height are still 0, so
        // beginInput(0) and setInput have an input to find and must still refuse for lack of
        // allocate.
        fx.rebuildProgram();
        // Drops whatever the rebuild logged, so the single line expected below belongs to the call
        // under test.
        log.clear();
        c.call(fx);
        ASSERT_EQ(log.lines().size(), 1u) << log.dump();
        EXPECT_EQ(log.lines()[0].level, OF_LOG_ERROR);
        EXPECT_EQ(log.lines()[0].module, c.module);
        EXPECT_EQ(fx.width, 0);
        // A refused swap is not counted, and the pair's pointers stay null.
        EXPECT_EQ(fx.pair.swapCount, 0);
        EXPECT_EQ(fx.pair.target, nullptr);
        EXPECT_FALSE(fx.inputsChanged);
        EXPECT_EQ(ofGetGLError(), 0u);
    }();
    EXPECT_EQ(ofGetStyle().blendingMode, OF_BLENDMODE_ALPHA);
}

// Below 1 x 1 the framebuffers log their size and stay unallocated. After
// that nothing is bound or drawn, and nothing more is logged, while the pair
// counts its swaps as at any size and setInput grows the effect to a larger
// texture.
TEST_F(FXObjectTest, AllocationBelowOnePixelDrawsNothingButCountsSwapsAndGrows) {
    ofxFXObject fx;
    fx.fragmentCode = "uniform sampler2D tex0; void main() { gl_FragColor = vec4(1.0); }";
    LogCapture log;
    fx.allocate(0, 4, GL_RGBA32F);
    // At least one message, since the pair and the input are separate framebuffers and may each
    // log.
    EXPECT_GE(log.count(OF_LOG_ERROR, "below 1 pixel"), 1) << log.dump();
    // The input exists in the array although its framebuffer has no storage.
    ASSERT_EQ(fx.inputCount, 1);
    log.clear();

    // A pass that bound nothing would draw its white quad into the window.
    ofSetupScreen();
    ofClear(0, 0, 255, 255);
    fx.swap();
    EXPECT_EQ(fx.pair.swapCount, 1);
    fx.beginPass();
    fx.endPass();
    EXPECT_EQ(fx.pair.swapCount, 2);
    // The first swap, made by hand, exchanged nothing. The one in the pass did, so source and
    // target now name the opposite buffers.
    EXPECT_EQ(fx.pair.source, &fx.pair.buffers[1]);
    EXPECT_EQ(fx.pair.target, &fx.pair.buffers[0]);
    fx.runPasses();  // one pass and the closing swap
    // Two swaps came before, the single pass adds the third and the closing swap the fourth.
    EXPECT_EQ(fx.pair.swapCount, 4);
    fx.beginInput(0);
    fx.endInput(0);
    // On an allocated effect beginInput sets this flag; here nothing was bound, so no change is
    // reported.
    EXPECT_FALSE(fx.inputsChanged);
    EXPECT_FALSE(fx.getTexture().isAllocated());
    fx.draw(0, 0, 4, 4);
    const std::vector<float> corner = ofReadPixelsRGBA(0, windowHeight() - 4, 4, 4);
    for (int i = 0; i < 16; ++i) {
        // Red is the channel that tells: a stray white quad would raise it to 1, while blue is 1
        // in both white and the background.
        ASSERT_EQ(pixelAt(corner, 4, i % 4, i / 4).r, 0.0f) << "pixel " << i;
        ASSERT_EQ(pixelAt(corner, 4, i % 4, i / 4).b, 1.0f) << "pixel " << i;
    }
    EXPECT_EQ(ofGetStyle().blendingMode, OF_BLENDMODE_ALPHA);
    EXPECT_TRUE(log.lines().empty()) << log.dump();
    EXPECT_EQ(ofGetGLError(), 0u);

    const RGBA texel{0.25f, 0.5f, 0.75f, 1.0f};
    fx.setInput(filledTexture(4, 3, texel), 0);
    EXPECT_EQ(fx.width, 4);
    EXPECT_EQ(fx.height, 3);
    // Growing goes through a new allocation, which starts the swap count again from 0.
    EXPECT_EQ(fx.pair.swapCount, 0);
    ASSERT_TRUE(fx.inputs[0].isAllocated());
    expectFilled(fx.inputs[0], texel, "copied after growing");
    // Nothing but the verbose word that it grew.
    ASSERT_EQ(log.lines().size(), 1u) << log.dump();
    EXPECT_EQ(log.lines()[0].level, OF_LOG_VERBOSE);
    EXPECT_EQ(log.count(OF_LOG_VERBOSE, "grows the effect"), 1) << log.dump();
}

// Replacements in a derived effect are reached from every operation.
class RecordingEffect : public ofxFXObject {
public:
    using ofxFXObject::allocate;
    // Names of the overrides in the order they were reached; tests clear it before each step.
    std::vector<std::string> calls;

    // Declaring this overload would hide the base class's three-argument allocate, hence the using
    // declaration. The three-argument form ends in this override, so one entry is recorded for
    // either.
    void allocate(int32_t w, int32_t h) override {
        calls.push_back("allocate");
        ofxFXObject::allocate(w, h);
    }
    bool rebuildProgram() override {
        calls.push_back("rebuildProgram");
        return ofxFXObject::rebuildProgram();
    }
    bool replaceCode(const std::string& fragment, const std::string& vertex) override {
        calls.push_back("replaceCode");
        return ofxFXObject::replaceCode(fragment, vertex);
    }
    // Records the path and reports failure without opening a file, so the tests need no shader
    // files on disk.
    bool loadCodeFile(const std::string& path) override {
        calls.push_back("loadCodeFile " + path);
        return false;
    }
    void prepareTarget(ofFbo& buffer, int32_t w, int32_t h, int32_t format) override {
        calls.push_back("prepareTarget");
        // Inputs start white instead of transparent black.
        buffer.allocate(w, h, format, 0);
        fill(buffer, 255, 255, 255, 255);
    }
    void onPassUniforms() override { calls.push_back("onPassUniforms"); }
    // Ignores the requested size and draws 2 x 1, so the pixels show whether a pass went through
    // the replacement.
    void drawQuad(float, float) override {
        calls.push_back("drawQuad");
        ofxFXObject::drawQuad(2, 1);
    }
};

TEST_F(FXObjectTest, DerivedReplacementsAreUsedEverywhere) {
    RecordingEffect fx;
    fx.fragmentCode = "uniform sampler2D tex0; void main() { gl_FragColor = vec4(1.0); }";
    fx.allocate(4, 3, GL_RGBA32F);
    // One prepareTarget for the one input: the pair's two buffers are not made through this hook.
    EXPECT_EQ(fx.calls, (std::vector<std::string>{"allocate", "rebuildProgram", "prepareTarget"}));
    expectFilled(fx.inputs[0], RGBA{1, 1, 1, 1}, "input made by the replacement");

    fx.calls.clear();
    fx.beginPass();
    fx.endPass();
    // A bare beginPass and endPass does not call onPassUniforms; that hook belongs to runPasses.
    EXPECT_EQ(fx.calls, (std::vector<std::string>{"drawQuad"}));
    const std::vector<float> pixels = fx.pair.buffers[1].readPixelsRGBA();
    EXPECT_EQ(pixelAt(pixels, 4, 1, 0).r, 1.0f);
    EXPECT_EQ(pixelAt(pixels, 4, 2, 0).r, 0.0f) << "the replaced quad is only 2 x 1";
    // Together with pixel (2, 0) this bounds the quad: (1, 0) is inside, its right and lower
    // neighbours are not.
    EXPECT_EQ(pixelAt(pixels, 4, 0, 1).r, 0.0f);

    fx.calls.clear();
    fx.passes = 2;
    fx.runPasses();
    // The hook comes before the quad in each of the two passes, so the uniforms it sets apply to
    // that pass's drawing.
    EXPECT_EQ(fx.calls, (std::vector<std::string>{"onPassUniforms", "drawQuad", "onPassUniforms", "drawQuad"}));

    fx.calls.clear();
    EXPECT_TRUE(fx.replaceCode("uniform sampler2D tex0, tex1; void main() { gl_FragColor = vec4(0.5); }", ""));
    // The new code names two textures, so the input count goes from 1 to 2 and prepareTarget runs
    // once per input.
    EXPECT_EQ(fx.calls, (std::vector<std::string>{"replaceCode", "rebuildProgram", "prepareTarget", "prepareTarget"}));

    fx.calls.clear();
    ofTexture wider;
    // One pixel wider than the effect's 4 is enough for setInput to reallocate, and the new size
    // re-creates both inputs. No drawQuad is recorded, so the copy into the input does not use
    // that hook.
    wider.allocate(5, 3, GL_RGBA);
    fx.setInput(wider, 0);
    EXPECT_EQ(fx.calls, (std::vector<std::string>{"allocate", "rebuildProgram", "prepareTarget", "prepareTarget"}));

    fx.calls.clear();
    fx.codePath = "kept";
    fx.reloadCodeFile();
    fx.loadCodeForRenderer("first", "second", "third");
    // reloadCodeFile passes on the stored codePath, and loadCodeForRenderer picks the second of
    // its three names here. Both go through the virtual loadCodeFile, so an override sees each
    // load.
    EXPECT_EQ(fx.calls, (std::vector<std::string>{"loadCodeFile kept", "loadCodeFile second"}));
}

}  // namespace
