/*
 * Draws into offscreen framebuffers and reads the pixels back to check formats, coordinates,
 * clearing and the state that end() restores. Between begin() and end() drawing goes to the
 * framebuffer, whose readback starts with drawing row 0; the window is read bottom-up, so window
 * checks convert the row. Blending is off whenever a test quad is drawn, so the pixels hold
 * exactly the colour drawn. The tests of bad sizes and of moves look at GL names, sizes and live
 * object counts instead.
 */
#include "GLDrawing.h"
#include "GLTestContext.h"
#include "ofFbo.h"
#include "ofGLConstants.h"
#include "ofGLObject.h"
#include "ofGraphics.h"
#include <gtest/gtest.h>

namespace {
class ofFboTest : public GLTest {};

// Tolerance of one step of an 8-bit channel. A byte target cannot hold 0.25: 0.25 * 255 is 63.75,
// stored as 64, which reads back as about 0.251.
constexpr float byteStep = 1.0f / 255.0f;
}

TEST_F(ofFboTest, FloatTargetKeepsValuesOutsideUnitRangeByteTargetClamps) {
    ofDisableArbTex();
    ofDisableBlendMode();
    ofShader shader = makeFragmentProgram("void main() { gl_FragColor = vec4(2.5, -1.5, 0.25, 1.0); }");
    struct Case {
        int format;
        std::array<float, 4> expected;
    };
    // A lambda per case: an ASSERT ends its case, the others still run.
    for (const Case& c : {Case{GL_RGBA32F, {2.5f, -1.5f, 0.25f, 1.0f}}, Case{GL_RGBA, {1.0f, 0.0f, 0.25f, 1.0f}}}) [&] {
        SCOPED_TRACE(c.format);
        ofFbo fbo;
        fbo.allocate(4, 3, c.format);
        ASSERT_TRUE(fbo.isAllocated());
        EXPECT_EQ(fbo.getTexture().getInternalFormat(), c.format);
        fbo.begin();
        shader.begin();
        drawTestQuad(0, 0, 4, 3);
        shader.end();
        fbo.end();
        expectRGBANear(rgbaAt(fbo.readPixelsRGBA(), 4, 2, 1), c.expected, byteStep);
    }();
}

TEST_F(ofFboTest, ColourTextureTargetFollowsArbTexAtAllocationAndSamplesLinearClamped) {
    for (bool arb : {false, true}) {
        SCOPED_TRACE(arb ? "arb on" : "arb off");
        if (arb) ofEnableArbTex(); else ofDisableArbTex();
        ofFbo fbo;
        // Neither 5 nor 7 is a power of two, so a size rounded up to 8 would fail the checks
        // below.
        fbo.allocate(5, 7, GL_RGBA32F);
        ofEnableArbTex();  // the setting only counts at allocation
        const ofTexture& texture = fbo.getTexture();
        EXPECT_EQ(texture.getTextureTarget(), arb ? GL_TEXTURE_RECTANGLE_ARB : GL_TEXTURE_2D);
        EXPECT_EQ(texture.getWidth(), 5.0f);
        EXPECT_EQ(texture.getHeight(), 7.0f);
        EXPECT_EQ(fbo.getWidth(), 5.0f);
        EXPECT_EQ(fbo.getHeight(), 7.0f);
        for (int pname : {GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER})
            EXPECT_EQ(texture.getParameter(pname), GL_LINEAR) << pname;
        for (int pname : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T})
            EXPECT_EQ(texture.getParameter(pname), GL_CLAMP_TO_EDGE) << pname;
    }
}

TEST_F(ofFboTest, BeginMapsDrawingCoordinatesToPixelsWithoutFlip) {
    ofDisableArbTex();
    ofDisableBlendMode();
    constexpr int w = 8, h = 6;
    ofFbo fbo;
    fbo.allocate(w, h, GL_RGBA32F);
    // gl_FragCoord does not depend on the projection: pixel (x, y) gets its centre, (x + 0.5, y +
    // 0.5). This pass therefore shows that the quad fills the target and that the readback keeps
    // GL's row order; it cannot show a flipped projection.
    ofShader coordinates = makeFragmentProgram("void main() { gl_FragColor = vec4(gl_FragCoord.xy, 0.0, 1.0); }");
    fbo.begin();
    EXPECT_EQ(ofGetGLIntegers(GL_VIEWPORT, 4), (std::vector<int>{0, 0, w, h}));
    coordinates.begin();
    drawTestQuad(0, 0, w, h);
    coordinates.end();
    // Then one fixed-function pixel at drawing (5, 1).
    ofSetColor(255, 0, 255);
    // This quad does depend on the projection. With a vertical flip it would land in row 4 (6 - 1
    // - 1) instead of row 1, and both pixels would fail below.
    drawTestQuad(5, 1, 6, 2);
    fbo.end();

    const auto rgba = fbo.readPixelsRGBA();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            SCOPED_TRACE(::testing::Message() << "pixel " << x << ", " << y);
            if (x == 5 && y == 1)
                expectRGBANear(rgbaAt(rgba, w, x, y), {1, 0, 1, 1});
            else
                expectRGBANear(rgbaAt(rgba, w, x, y), {x + 0.5f, y + 0.5f, 0, 1});
        }
    }
}

TEST_F(ofFboTest, DrawnIntoTheWindowRowZeroIsAtTheTop) {
    ofDisableBlendMode();
    for (bool arb : {false, true}) {
        SCOPED_TRACE(arb ? "rectangle texture" : "2D texture");
        if (arb) ofEnableArbTex(); else ofDisableArbTex();
        ofFbo fbo;
        fbo.allocate(4, 4, GL_RGBA32F);
        fbo.begin();
        ofClear(0, 0, 255, 255);
        ofSetColor(255, 0, 0);
        drawTestQuad(0, 0, 4, 1);  // row 0 red
        fbo.end();

        // After end() the window is the target again, so this blackens the window and leaves the
        // framebuffer's red and blue alone.
        ofClear(0, 0, 0, 255);
        ofSetColor(255);
        fbo.draw(3, 5, 4, 4);
        // Window rows counted from the top; GL reads them bottom-up.
        const auto window = ofReadPixelsRGBA(0, 0, 8, windowHeight());
        // Screen row 5 is GL row windowHeight() - 6. The readback covers columns 0 to 7, enough
        // for the picture and one column on either side.
        auto at = [&](int x, int screenY) { return rgbaAt(window, 8, x, windowHeight() - 1 - screenY); };
        for (int x = 3; x < 7; ++x) {
            SCOPED_TRACE(x);
            // Drawn at (3, 5) with size 4 x 4, the picture covers columns 3 to 6 and rows 5 to 8.
            // Rows 4 and 9 here, and columns 2 and 7 after the loop, must keep the black of the
            // clear, which catches a picture shifted or scaled by one pixel.
            expectRGBANear(at(x, 4), {0, 0, 0, 1});
            expectRGBANear(at(x, 5), {1, 0, 0, 1});
            for (int y = 6; y < 9; ++y) expectRGBANear(at(x, y), {0, 0, 1, 1});
            expectRGBANear(at(x, 9), {0, 0, 0, 1});
        }
        expectRGBANear(at(2, 6), {0, 0, 0, 1});
        expectRGBANear(at(7, 6), {0, 0, 0, 1});
    }
}

TEST_F(ofFboTest, ClearSetsColourWithAlphaOnTheByteScale) {
    ofFbo fbo;
    fbo.allocate(2, 2, GL_RGBA32F);
    fbo.begin();
    // 51 / 255 is 0.2. The float target keeps 128 / 255 as it is, so the tight default tolerance
    // can be used.
    ofClear(255, 0, 51, 128);
    fbo.end();
    expectRGBANear(rgbaAt(fbo.readPixelsRGBA(), 2, 1, 1), {1, 0, 0.2f, 128 / 255.0f});
    fbo.begin();
    // Two arguments mean grey and alpha: 102 / 255 = 0.4 in all three colour channels, and alpha
    // 0.
    ofClear(102, 0);
    fbo.end();
    expectRGBANear(rgbaAt(fbo.readPixelsRGBA(), 2, 0, 0), {0.4f, 0.4f, 0.4f, 0});
}

TEST_F(ofFboTest, EndRestoresPreviousFramebufferViewStyleEvenNested) {
    ofFbo outer, inner;
    outer.allocate(8, 8, GL_RGBA32F);
    inner.allocate(4, 2, GL_RGBA32F);
    const std::vector<int> windowViewport{0, 0, windowWidth(), windowHeight()};
    // Colour and blending are set before the first begin() and are both changed inside each level.
    // Every level has its own values, so the checks after each end() can tell which level's style
    // came back.
    ofSetColor(10, 20, 30, 40);
    ofEnableAlphaBlending();

    outer.begin();
    EXPECT_EQ(static_cast<unsigned>(ofGetGLInteger(GL_DRAW_FRAMEBUFFER_BINDING)), outer.getId());
    ofSetColor(200, 150, 100);
    ofDisableBlendMode();
    inner.begin();
    EXPECT_EQ(static_cast<unsigned>(ofGetGLInteger(GL_DRAW_FRAMEBUFFER_BINDING)), inner.getId());
    EXPECT_EQ(ofGetGLIntegers(GL_VIEWPORT, 4), (std::vector<int>{0, 0, 4, 2}));
    ofSetColor(1, 2, 3);
    ofEnableAlphaBlending();
    inner.end();
    EXPECT_EQ(static_cast<unsigned>(ofGetGLInteger(GL_DRAW_FRAMEBUFFER_BINDING)), outer.getId());
    EXPECT_EQ(ofGetGLIntegers(GL_VIEWPORT, 4), (std::vector<int>{0, 0, 8, 8}));
    EXPECT_EQ(ofGetStyle().color, ofColor(200, 150, 100));
    EXPECT_EQ(ofGetStyle().blendingMode, OF_BLENDMODE_DISABLED);
    // The style above is only what the library remembers; this asks GL itself, which inner left
    // with blending on.
    EXPECT_FALSE(ofGetGLEnabled(GL_BLEND));
    // The outer buffer's projection is back: drawing (7, 7) is its last pixel.
    ofSetColor(0, 255, 0);
    drawTestQuad(7, 7, 8, 8);
    outer.end();
    expectRGBANear(rgbaAt(outer.readPixelsRGBA(), 8, 7, 7), {0, 1, 0, 1});

    // Binding 0 is the window's own framebuffer.
    EXPECT_EQ(ofGetGLInteger(GL_DRAW_FRAMEBUFFER_BINDING), 0);
    EXPECT_EQ(ofGetGLIntegers(GL_VIEWPORT, 4), windowViewport);
    EXPECT_EQ(ofGetStyle().color, ofColor(10, 20, 30, 40));
    EXPECT_EQ(ofGetStyle().blendingMode, OF_BLENDMODE_ALPHA);
    EXPECT_TRUE(ofGetGLEnabled(GL_BLEND));
    // And the window's top-left screen set-up.
    ofDisableBlendMode();
    ofSetColor(255, 255, 0);
    drawTestQuad(0, 0, 1, 1);
    // The top-left pixel of the screen is in GL's last row, windowHeight() - 1.
    expectRGBANear(rgbaAt(ofReadPixelsRGBA(0, windowHeight() - 1, 1, 1), 1, 0, 0), {1, 1, 0, 1});
}

TEST_F(ofFboTest, SizeBelowOneIsLoggedAndLeavesItUnallocated) {
    // Counts are compared with those at the start, since other objects may be alive already.
    const int framebuffersBefore = ofGLLiveObjectCount(ofGLKind::Framebuffer);
    const int texturesBefore = ofGLLiveObjectCount(ofGLKind::Texture);
    struct Size {
        int w, h;
    };
    for (const Size s : {Size{0, 4}, Size{4, 0}, Size{-3, -3}}) [&] {
        SCOPED_TRACE(::testing::Message() << s.w << " x " << s.h);
        ofFbo fbo;
        fbo.allocate(2, 2, GL_RGBA32F);  // a later bad size frees what it held
        // Capturing starts after the good allocation, so only messages from the bad one are
        // counted.
        LogCapture log;
        fbo.allocate(s.w, s.h, GL_RGBA32F);
        EXPECT_FALSE(fbo.isAllocated());
        EXPECT_FALSE(fbo.getTexture().isAllocated());
        EXPECT_EQ(fbo.getId(), 0u);
        ASSERT_EQ(log.count(OF_LOG_ERROR), 1) << log.dump();
        EXPECT_EQ(log.lines()[0].module, "ofFbo::allocate()");
        // The fbo is still in scope here, so the 2 x 2 framebuffer must have been freed by the
        // failed allocate() itself and not by the destructor.
        EXPECT_EQ(ofGLLiveObjectCount(ofGLKind::Framebuffer), framebuffersBefore);
        // Still usable afterwards: drawing does nothing, begin logs and binds nothing.
        fbo.draw(0, 0, 4, 4);
        fbo.begin();
        fbo.end();
        EXPECT_EQ(ofGetGLInteger(GL_DRAW_FRAMEBUFFER_BINDING), 0);
        fbo.allocate(3, 3, GL_RGBA32F);
        EXPECT_TRUE(fbo.isAllocated());
    }();
    // Each case's fbo has been destroyed by now, so the 3 x 3 allocation made after the failure
    // must be gone as well.
    EXPECT_EQ(ofGLLiveObjectCount(ofGLKind::Framebuffer), framebuffersBefore);
    EXPECT_EQ(ofGLLiveObjectCount(ofGLKind::Texture), texturesBefore);
}

TEST_F(ofFboTest, MovedFromFramebufferIsEmpty) {
    ofFbo a;
    a.allocate(2, 2, GL_RGBA32F);
    const unsigned id = a.getId();
    ofFbo b(std::move(a));
    EXPECT_EQ(b.getId(), id);
    // Reading a moved-from object is deliberate: ofFbo promises that it is left empty, with size
    // 0, and not merely in some valid state.
    EXPECT_FALSE(a.isAllocated());
    EXPECT_EQ(a.getWidth(), 0.0f);
    ofFbo c;
    // c gets a framebuffer of its own first, so the assignment has something to replace; its width
    // must go from 1 to 2 along with the id.
    c.allocate(1, 1, GL_RGBA);
    c = std::move(b);
    EXPECT_EQ(c.getId(), id);
    EXPECT_EQ(c.getWidth(), 2.0f);
    EXPECT_FALSE(b.isAllocated());
}
