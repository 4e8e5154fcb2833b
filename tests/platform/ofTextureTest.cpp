/*
 * Checks ofTexture against a live GL context: how copies share ownership, how float pixels survive
 * upload, read-back and drawing, and how an unallocated texture behaves. Ownership is judged by
 * the count of live GL textures relative to its value at the test's start, drawing by pixels read
 * back from the window.
 */
#include "GLDrawing.h"
#include "GLTestContext.h"
#include "ofGLConstants.h"
#include "ofGLObject.h"
#include "ofGraphics.h"
#include "ofTexture.h"
#include <gtest/gtest.h>

namespace {
class ofTextureTest : public GLTest {};
}

TEST_F(ofTextureTest, CopiesShareOneGLTextureFreedWithTheLastHolder) {
    const int before = ofGLLiveObjectCount(ofGLKind::Texture);
    // Declared outside the block so that it outlives the other two holders and alone keeps the GL
    // texture alive at the closing brace.
    ofTexture copy;
    {
        ofTexture original;
        original.allocate(3, 2, GL_RGBA32F);
        copy = original;
        ofTexture another(original);
        EXPECT_EQ(ofGLLiveObjectCount(ofGLKind::Texture), before + 1);
        EXPECT_EQ(copy.getTextureId(), original.getTextureId());
        EXPECT_EQ(another.getTextureId(), original.getTextureId());
        original.clear();
        EXPECT_FALSE(original.isAllocated());
        EXPECT_TRUE(copy.isAllocated());
    }
    EXPECT_EQ(ofGLLiveObjectCount(ofGLKind::Texture), before + 1);
    EXPECT_EQ(copy.getWidth(), 3.0f);
    ofTexture moved(std::move(copy));
    EXPECT_FALSE(copy.isAllocated());
    EXPECT_EQ(copy.getTextureId(), 0u);
    moved.clear();
    EXPECT_EQ(ofGLLiveObjectCount(ofGLKind::Texture), before);
}

TEST_F(ofTextureTest, LoadedRowsReadBackInOrderAndDrawTintedWithRowZeroOnTop) {
    // With alpha blending on, row 1's alpha of 3 would scale its colour and spoil the comparison
    // below.
    ofDisableBlendMode();
    for (bool arb : {false, true}) {
        SCOPED_TRACE(arb ? "rectangle" : "2D");
        if (arb) ofEnableArbTex(); else ofDisableArbTex();
        // Row 0 white, row 1 grey 0.5 with values beyond 1 in the alpha of row 1.
        const std::vector<float> pixels{1, 1, 1, 1, 1, 1, 1, 1,  //
                                        0.5f, 0.5f, 0.5f, 3, 0.5f, 0.5f, 0.5f, 3};
        ofTexture texture;
        texture.loadData(pixels.data(), 2, 2, GL_RGBA);
        EXPECT_EQ(texture.getInternalFormat(), GL_RGBA32F);
        EXPECT_EQ(texture.readPixelsRGBA(), pixels);

        ofClear(0, 0, 0, 255);
        ofSetColor(255, 128, 0);
        texture.draw(0, 0);
        const int h = windowHeight();
        // GL counts window rows from the bottom, so y = 1 of this two-row read is the window's top
        // line, where texture row 0 belongs.
        const auto rows = ofReadPixelsRGBA(0, h - 2, 2, 2);
        const auto top = rgbaAt(rows, 2, 1, 1);
        const auto second = rgbaAt(rows, 2, 1, 0);
        EXPECT_NEAR(top[0], 1.0f, 1e-3f);
        EXPECT_NEAR(top[1], 128 / 255.0f, 2e-3f);
        EXPECT_NEAR(top[2], 0.0f, 1e-3f);
        EXPECT_NEAR(second[0], 0.5f, 3e-3f);
        // Grey times tint: 0.5 * 128 / 255 is about 0.251, inside the tolerance.
        EXPECT_NEAR(second[1], 0.25f, 3e-3f);
    }
}

TEST_F(ofTextureTest, UnallocatedTextureDrawsAndBindsNothing) {
    ofTexture texture;
    ofClear(0, 0, 0, 255);
    texture.draw(0, 0, 10, 10);
    texture.bind(1);
    texture.unbind(1);
    EXPECT_FLOAT_EQ(rgbaAt(ofReadPixelsRGBA(0, windowHeight() - 1, 1, 1), 1, 0, 0)[0], 0.0f);
    EXPECT_TRUE(texture.readPixelsRGBA().empty());
    // Capture starts here, so the count covers the refused zero-width allocation and not the calls
    // above.
    LogCapture log;
    texture.allocate(0, 5, GL_RGBA);
    EXPECT_FALSE(texture.isAllocated());
    EXPECT_EQ(log.count(OF_LOG_ERROR), 1);
}
