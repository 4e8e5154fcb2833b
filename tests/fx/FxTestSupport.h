#pragma once
#include "GLTestContext.h"
#include "ofFbo.h"
#include "ofGLConstants.h"
#include "ofGraphics.h"
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

// Effects sample their buffers with normalised coordinates, so every fx test
// allocates 2D textures.
class FxTest : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        ofDisableArbTex();
    }
};

struct RGBA {
    float r, g, b, a;
};

// Pixel (x, y) of an RGBA float read-back that is `width` pixels wide.
inline RGBA pixelAt(const std::vector<float>& pixels, int width, int x, int y) {
    const size_t i = (static_cast<size_t>(y) * width + x) * 4;
    return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
}

inline void expectPixel(const RGBA& got, const RGBA& want, float tolerance, const char* what) {
    EXPECT_NEAR(got.r, want.r, tolerance) << what;
    EXPECT_NEAR(got.g, want.g, tolerance) << what;
    EXPECT_NEAR(got.b, want.b, tolerance) << what;
    EXPECT_NEAR(got.a, want.a, tolerance) << what;
}

// Every pixel of the framebuffer equals `want`.
inline void expectFilled(const ofFbo& fbo, const RGBA& want, const char* what, float tolerance = 1e-6f) {
    const std::vector<float> pixels = fbo.readPixelsRGBA();
    const int w = static_cast<int>(fbo.getWidth());
    const int h = static_cast<int>(fbo.getHeight());
    ASSERT_EQ(pixels.size(), static_cast<size_t>(w) * h * 4) << what;
    int wrong = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const RGBA p = pixelAt(pixels, w, x, y);
            if (std::abs(p.r - want.r) > tolerance || std::abs(p.g - want.g) > tolerance ||
                std::abs(p.b - want.b) > tolerance || std::abs(p.a - want.a) > tolerance) {
                if (wrong++ == 0) {
                    ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") is (" << p.r << ", " << p.g << ", "
                                  << p.b << ", " << p.a << ")";
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0) << what;
}

// A float texture of one colour.
inline ofTexture filledTexture(int width, int height, const RGBA& texel) {
    std::vector<float> data;
    for (int i = 0; i < width * height; ++i) data.insert(data.end(), {texel.r, texel.g, texel.b, texel.a});
    ofTexture texture;
    texture.allocate(width, height, GL_RGBA32F);
    texture.loadData(data.data(), width, height, GL_RGBA);
    return texture;
}

// Fills a framebuffer with one colour, given on the 0..255 scale.
inline void fill(ofFbo& fbo, float r, float g, float b, float a) {
    fbo.begin();
    ofClear(r, g, b, a);
    fbo.end();
}
