/*
 * Compares the style that ofGetStyle() reports with what GL itself holds, then checks view and
 * pixel placement by drawing small quads and reading them back. Style calls must change both sides
 * together, and the push and pop pairs must bring both back in nested order. GL errors are read
 * the same way, from the live context.
 */
#include "GLDrawing.h"
#include "GLTestContext.h"
#include "ofGLConstants.h"
#include "ofGraphics.h"
#include <gtest/gtest.h>

namespace {
class ofGraphicsTest : public GLTest {};

void expectGLBlend(ofBlendMode mode) {
    if (mode == OF_BLENDMODE_DISABLED) {
        EXPECT_FALSE(ofGetGLEnabled(GL_BLEND));
        return;
    }
    EXPECT_TRUE(ofGetGLEnabled(GL_BLEND));
    EXPECT_EQ(ofGetGLInteger(GL_BLEND_EQUATION_RGB), GL_FUNC_ADD);
    EXPECT_EQ(ofGetGLInteger(GL_BLEND_SRC_RGB), GL_SRC_ALPHA);
    EXPECT_EQ(ofGetGLInteger(GL_BLEND_SRC_ALPHA), GL_SRC_ALPHA);
    // Both modes weight the source by its alpha and differ in what stays of the destination: alpha
    // blending keeps 1 - alpha of it, the other keeps it whole.
    const int destination = mode == OF_BLENDMODE_ALPHA ? GL_ONE_MINUS_SRC_ALPHA : GL_ONE;
    EXPECT_EQ(ofGetGLInteger(GL_BLEND_DST_RGB), destination);
    EXPECT_EQ(ofGetGLInteger(GL_BLEND_DST_ALPHA), destination);
}
}

TEST_F(ofGraphicsTest, StartsWhiteWithAlphaBlendingAndArbTexOn) {
    EXPECT_EQ(ofGetStyle().color, ofColor(255, 255, 255, 255));
    EXPECT_EQ(ofGetStyle().blendingMode, OF_BLENDMODE_ALPHA);
    expectGLBlend(OF_BLENDMODE_ALPHA);
    EXPECT_TRUE(ofGetUsingArbTex());
    EXPECT_FALSE(ofIsGLProgrammableRenderer());
}

TEST_F(ofGraphicsTest, StyleStackRestoresColourAndBlendModeInGLToo) {
    ofSetColor(1, 2, 3, 4);
    ofEnableBlendMode(OF_BLENDMODE_ADD);
    ofPushStyle();
    ofDisableBlendMode();
    expectGLBlend(OF_BLENDMODE_DISABLED);
    // One argument is a grey and sets alpha to 255, whatever the 4 set before.
    ofSetColor(90);
    EXPECT_EQ(ofGetStyle().color, ofColor(90, 90, 90, 255));
    ofPushStyle();
    ofEnableAlphaBlending();
    expectGLBlend(OF_BLENDMODE_ALPHA);
    ofPopStyle();
    EXPECT_EQ(ofGetStyle().blendingMode, OF_BLENDMODE_DISABLED);
    expectGLBlend(OF_BLENDMODE_DISABLED);
    ofPopStyle();
    EXPECT_EQ(ofGetStyle().color, ofColor(1, 2, 3, 4));
    EXPECT_EQ(ofGetStyle().blendingMode, OF_BLENDMODE_ADD);
    expectGLBlend(OF_BLENDMODE_ADD);

    LogCapture log;
    ofPopStyle();  // one too many: logged, style kept
    EXPECT_EQ(log.count(OF_LOG_ERROR), 1) << log.dump();
    EXPECT_EQ(ofGetStyle().color, ofColor(1, 2, 3, 4));
}

TEST_F(ofGraphicsTest, ScreenSetUpPutsOriginTopLeftAndViewStackRestoresIt) {
    ofDisableBlendMode();
    ofClear(0, 0, 0, 255);
    const int h = windowHeight();
    ofPushView();
    ofSetupScreenOrtho(4, 4);  // y up, small viewport
    EXPECT_EQ(ofGetGLIntegers(GL_VIEWPORT, 4), (std::vector<int>{0, 0, 4, 4}));
    ofPushMatrix();
    ofPopMatrix();
    ofPopView();
    EXPECT_EQ(ofGetGLIntegers(GL_VIEWPORT, 4), (std::vector<int>{0, 0, windowWidth(), h}));
    ofSetColor(255, 0, 0);
    drawTestQuad(2, 0, 3, 1);  // window pixel (2, 0): top row
    ofSetColor(0, 255, 0, 128);
    // Blending is off, so alpha 128 does not dim the green: it reads 1.0 below, where alpha
    // blending over black would give about 0.5.
    drawTestQuad(0, 3, 1, 4);  // window pixel (0, 3)
    const auto rows = ofReadPixelsRGBA(0, h - 4, 3, 4);  // bottom-up: GL row h-4 first
    // Row 3 of the four read is GL row h - 1, the window's top row; row 0 is GL row h - 4, window
    // row 3.
    const auto top = rgbaAt(rows, 3, 2, 3);
    EXPECT_FLOAT_EQ(top[0], 1.0f);
    EXPECT_FLOAT_EQ(rgbaAt(rows, 3, 2, 0)[0], 0.0f);
    EXPECT_FLOAT_EQ(rgbaAt(rows, 3, 0, 0)[1], 1.0f);
}

TEST_F(ofGraphicsTest, GLErrorReadsTheFirstAndClearsTheRest) {
    ofGetGLInteger(0x7fff);  // GL_INVALID_ENUM
    ofGetGLInteger(0x7ffe);
    EXPECT_NE(ofGetGLError(), 0u);
    EXPECT_EQ(ofGetGLError(), 0u);
}
