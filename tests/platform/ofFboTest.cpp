#include "GLTestContext.h"
#include "ofFbo.h"
#include "ofGLConstants.h"
#include "ofGraphics.h"
#include "ofShader.h"
#include <array>
#include <gtest/gtest.h>

namespace {
void quad(float x0, float y0, float x1, float y1) {
    ofBeginQuads();
    ofVertex3f(x0, y0, 0);
    ofVertex3f(x1, y0, 0);
    ofVertex3f(x1, y1, 0);
    ofVertex3f(x0, y1, 0);
    ofEnd();
}

ofShader fragmentProgram(const std::string& text) {
    ofShader shader;
    EXPECT_TRUE(shader.setupShaderFromSource(GL_FRAGMENT_SHADER, text));
    EXPECT_TRUE(shader.linkProgram());
    return shader;
}

std::array<float, 4> pixel(const std::vector<float>& rgba, int width, int x, int y) {
    const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

class ofFboTest : public GLTest {};
}

TEST_F(ofFboTest, FloatTargetKeepsValuesOutsideUnitRangeByteTargetClamps) {
    ofDisableArbTex();
    ofDisableBlendMode();
    ofShader shader = fragmentProgram("void main() { gl_FragColor = vec4(2.5, -1.5, 0.25, 1.0); }");
    struct Case {
        int format;
        std::array<float, 4> expected;
    };
    for (const Case& c : {Case{GL_RGBA32F, {2.5f, -1.5f, 0.25f, 1.0f}}, Case{GL_RGBA, {1.0f, 0.0f, 0.25f, 1.0f}}}) {
        SCOPED_TRACE(c.format);
        ofFbo fbo;
        fbo.allocate(4, 3, c.format);
        ASSERT_TRUE(fbo.isAllocated());
        EXPECT_EQ(fbo.getTexture().getInternalFormat(), c.format);
        fbo.begin();
        shader.begin();
        quad(0, 0, 4, 3);
        shader.end();
        fbo.end();
        const auto got = pixel(fbo.readPixelsRGBA(), 4, 2, 1);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], c.expected[k], 1.0f / 255.0f) << "channel " << k;
    }
}
