// The platform's record of GL state: it must never skip a call GL needed.
// Every GL test also compares the whole record with GL on tear-down.

#include "GLDrawing.h"
#include "GLTestContext.h"
#include "ofFbo.h"
#include "ofGLConstants.h"
#include "ofGLStateRecord.h"
#include "ofGraphics.h"
#include "ofOffscreenContext.h"
#include "ofShader.h"
#include "ofTexture.h"
#include <gtest/gtest.h>

namespace {

class ofGLStateRecordTest : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        ofDisableArbTex();
        ofDisableBlendMode();
        target.allocate(1, 1, GL_RGBA32F);
    }

    // What the program draws into the 1 x 1 target.
    std::array<float, 4> render(const ofShader& shader) {
        target.begin();
        shader.begin();
        drawTestQuad(0, 0, 1, 1);
        shader.end();
        target.end();
        return rgbaAt(target.readPixelsRGBA(), 1, 0, 0);
    }

    ofFbo target;
};

const char* const showsU = "uniform float u; void main() { gl_FragColor = vec4(u); }";

// Values are cached per program and forgotten when it is linked again, which
// resets GL's copy to zero.
TEST_F(ofGLStateRecordTest, UniformValuesAreSetAgainAfterARelinkAndForEachProgram) {
    ofShader first = makeFragmentProgram(showsU);
    ofShader second = makeFragmentProgram(showsU);
    first.setUniform1f("u", 0.25f);
    second.setUniform1f("u", 0.25f);
    expectRGBANear(render(first), {0.25f, 0.25f, 0.25f, 0.25f});
    expectRGBANear(render(second), {0.25f, 0.25f, 0.25f, 0.25f});

    ASSERT_TRUE(first.setupShaderFromSource(GL_FRAGMENT_SHADER, showsU));
    ASSERT_TRUE(first.linkProgram());
    expectRGBANear(render(first), {0, 0, 0, 0});
    first.setUniform1f("u", 0.25f);
    expectRGBANear(render(first), {0.25f, 0.25f, 0.25f, 0.25f});

    // The same bits only: -0 is not +0 to a program that divides by it.
    ofShader sign = makeFragmentProgram("uniform float u; void main() { gl_FragColor = vec4(1.0 / u); }");
    sign.setUniform1f("u", 0.0f);
    sign.setUniform1f("u", -0.0f);
    EXPECT_LT(render(sign)[0], 0.0f);
}

// GL drops the bindings of an object it frees; a new object may then get the
// same name, and binding it must not be skipped.
TEST_F(ofGLStateRecordTest, FreedObjectsAreUnboundInTheRecordToo) {
    ofShader shader = makeFragmentProgram("uniform sampler2D t; void main() { gl_FragColor = texture2D(t, vec2(0.5)); }");
    unsigned freedTexture = 0;
    {
        ofFbo source = makeFilledFbo(1, 1, 255, 0, 0, 255);
        freedTexture = source.getTexture().getTextureId();
        shader.setUniformTexture("t", source.getTexture(), 0);
    }
    EXPECT_EQ(ofGetBoundTexture(0, GL_TEXTURE_2D), 0u);
    ofFbo green = makeFilledFbo(1, 1, 0, 255, 0, 255);
    shader.setUniformTexture("t", green.getTexture(), 0);
    EXPECT_EQ(ofGetBoundTexture(0, GL_TEXTURE_2D), green.getTexture().getTextureId())
        << "freed texture " << freedTexture;
    expectRGBANear(render(shader), {0, 1, 0, 1});

    // A program freed while current is let go; the next one is made current.
    {
        ofShader current = makeFragmentProgram(showsU);
        current.begin();
        ofGetGLInteger(GL_CURRENT_PROGRAM);  // applies it
    }
    EXPECT_EQ(ofGetGLInteger(GL_CURRENT_PROGRAM), 0);
    ofShader next = makeFragmentProgram(showsU);
    next.setUniform1f("u", 0.5f);
    expectRGBANear(render(next), {0.5f, 0.5f, 0.5f, 0.5f});
}

// Uploads act on the active unit's texture: with another unit left active by
// a texture setter, the texture already bound on unit 0 is still the one written.
TEST_F(ofGLStateRecordTest, TextureUploadsReachTheTextureTheyNameWhateverUnitIsActive) {
    const float red[4] = {1, 0, 0, 1};
    const float green[4] = {0, 1, 0, 1};
    ofTexture first;
    ofTexture second;
    first.loadData(red, 1, 1, GL_RGBA);
    second.loadData(red, 1, 1, GL_RGBA);
    ofShader shader = makeFragmentProgram(showsU);
    shader.setUniformTexture("unused", first, 0);
    shader.setUniformTexture("unused", second, 3);
    first.loadData(green, 1, 1, GL_RGBA);
    expectRGBANear(rgbaAt(first.readPixelsRGBA(), 1, 0, 0), {0, 1, 0, 1});
    expectRGBANear(rgbaAt(second.readPixelsRGBA(), 1, 0, 0), {1, 0, 0, 1});
}

// Another context made current: nothing the record knew of the first holds
// there, and nothing it learns there holds back in the first.
TEST_F(ofGLStateRecordTest, ContextChangesMakeTheRecordLearnAgain) {
    ofShader shader = makeFragmentProgram(showsU);
    shader.setUniform1f("u", 0.5f);
    ofSetColor(10, 20, 30, 40);
    const unsigned firstTexture = target.getTexture().getTextureId();
    shader.setUniformTexture("unused", target.getTexture(), 2);
    EXPECT_EQ(ofGLState().compareWithGL(), "");
    {
        std::string error;
        auto other = ofOffscreenContext::create(8, 8, &error);
        ASSERT_TRUE(other) << error;
        EXPECT_EQ(ofGLState().compareWithGL(), "");
        ofFbo there = makeFilledFbo(2, 2, 0, 0, 255, 255);
        there.begin();
        ofSetColor(10, 20, 30, 40);
        drawTestQuad(0, 0, 2, 2);
        there.end();
        expectRGBANear(rgbaAt(there.readPixelsRGBA(), 2, 1, 1), {10 / 255.0f, 20 / 255.0f, 30 / 255.0f, 40 / 255.0f});
        EXPECT_EQ(ofGLState().compareWithGL(), "");
        EXPECT_EQ(ofGetGLInteger(GL_DRAW_FRAMEBUFFER_BINDING), 0);
    }
    makeCurrent();
    EXPECT_EQ(ofGLState().compareWithGL(), "");
    EXPECT_EQ(ofGetBoundTexture(2, GL_TEXTURE_2D), firstTexture);
    expectRGBANear(render(shader), {0.5f, 0.5f, 0.5f, 0.5f});
}

// The check the other tests rely on sees a record that lies.
TEST_F(ofGLStateRecordTest, ComparisonWithGLFindsARecordThatLies) {
    ofShader shader = makeFragmentProgram(showsU);
    shader.setUniformTexture("unused", target.getTexture(), 0);
    EXPECT_EQ(ofGLState().compareWithGL(), "");
    // As if the texture had been freed behind GL's back.
    ofGLState().objectDeleted(ofGLKind::Texture, target.getTexture().getTextureId());
    EXPECT_NE(ofGLState().compareWithGL().find("unit 0 2D texture"), std::string::npos);
    ofResetGraphicsState();
    EXPECT_EQ(ofGLState().compareWithGL(), "");
}

}  // namespace
