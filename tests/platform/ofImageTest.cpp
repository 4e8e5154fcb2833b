/*
 * Loads the PNG fixtures and compares their size, type and bytes with pictures computed by
 * formula, so no second decoder is needed. Failed loads must empty an image that held a picture,
 * while a refused allocate() must leave it alone. The last test reads the pixels back from the
 * texture that the image hands out, and so runs on the GL fixture; the others do without it.
 */
#include "AllocationCounter.h"
#include "GLDrawing.h"
#include "GLTestContext.h"
#include "ofImage.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

namespace {

// FOGLINE_SOURCE_DIR must be a string literal, since the compiler joins it to the path.
const std::string fixtures = FOGLINE_SOURCE_DIR "/tests/platform/fixtures/";
constexpr int W = 4;
constexpr int H = 3;

// The pictures in fixtures/ (see make-fixtures.py).
std::array<int, 4> reference(int x, int y) { return {x * 60, y * 100, (x + y) * 30, 255 - x * 50 - y * 10}; }
// Stays within a byte: the largest value, at (3, 2), is 3 * 60 + 2 * 20 = 220.
int grey(int x, int y) { return x * 60 + y * 20; }

struct Decodable {
    const char* file;
    ofImageType type;
    int channels;
    std::function<std::array<int, 4>(int, int)> pixel;  // the first `channels` entries count
};

TEST(ofImage, DecodesEveryKindOfPngTo8Bit) {
    // Whatever the file stores, the image has one, three or four 8-bit channels: 16-bit samples
    // are reduced to 8, one-bit grey becomes 0 or 255, a palette with transparency becomes RGBA,
    // and grey with alpha becomes RGBA with the grey repeated in its three colours.
    const Decodable cases[] = {
        {"rgb8.png", OF_IMAGE_COLOR, 3, reference},
        {"rgb16.png", OF_IMAGE_COLOR, 3, reference},
        {"rgb8-interlaced.png", OF_IMAGE_COLOR, 3, reference},
        {"rgba8.png", OF_IMAGE_COLOR_ALPHA, 4, reference},
        {"palette-trns.png", OF_IMAGE_COLOR_ALPHA, 4, reference},
        {"grey8.png", OF_IMAGE_GRAYSCALE, 1, [](int x, int y) { return std::array<int, 4>{grey(x, y)}; }},
        {"grey1.png", OF_IMAGE_GRAYSCALE, 1, [](int x, int y) { return std::array<int, 4>{(x + y) % 2 * 255}; }},
        {"greyalpha8.png", OF_IMAGE_COLOR_ALPHA, 4,
         [](int x, int y) { return std::array<int, 4>{grey(x, y), grey(x, y), grey(x, y), reference(x, y)[3]}; }},
    };
    // A lambda per case: an ASSERT ends its case, the others still run.
    for (const auto& c : cases) [&] {
        SCOPED_TRACE(c.file);
        LogCapture log;
        ofImage image;
        ASSERT_TRUE(image.load(fixtures + c.file)) << log.dump();
        EXPECT_EQ(log.count(OF_LOG_ERROR), 0) << log.dump();
        EXPECT_EQ(image.getWidth(), W);
        EXPECT_EQ(image.getHeight(), H);
        EXPECT_EQ(image.getImageType(), c.type);
        const auto& pixels = image.getPixels();
        // An ASSERT, because the loops below index by this size.
        ASSERT_EQ(pixels.size(), std::size_t(W * H * c.channels));
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                auto expected = c.pixel(x, y);
                for (int ch = 0; ch < c.channels; ++ch) {
                    // Rows are packed with no padding: in an RGB picture, pixel (2, 1) starts at
                    // (1 * 4 + 2) * 3 = 18 and holds 120, 100, 90.
                    EXPECT_EQ(pixels[(y * W + x) * c.channels + ch], expected[ch]) << "pixel " << x << "," << y << " channel " << ch;
                }
            }
        }
    }();
}

// Each is one error line naming the file, an empty image, and no crash or
// hang; the huge ones are refused from their header, before any allocation
// of their size.
TEST(ofImage, UnreadableFilesLogOneErrorAndLeaveTheImageEmpty) {
    // Far below the gigabytes the huge headers ask for, far above anything
    // a refusal needs (a path, a message).
    constexpr std::size_t smallAllocation = std::size_t(1) << 20;
    for (const char* file : {"does-not-exist.png", "empty.png", "not-a-png.png", "truncated.png", "bad-crc.png",
                             "huge-side.png", "huge-bytes.png"}) {
        SCOPED_TRACE(file);
        ofImage image;
        // A good load first, so that the empty image below comes from the failure and not from a
        // fresh object.
        EXPECT_TRUE(image.load(fixtures + "rgb8.png"));
        // The log and the allocation counter start after the good load, so they see the failing
        // one alone.
        LogCapture log;
        AllocationCounter allocations;
        EXPECT_FALSE(image.load(fixtures + file));
        EXPECT_LT(allocations.largest(), smallAllocation);
        EXPECT_EQ(log.count(OF_LOG_ERROR), 1) << log.dump();
        EXPECT_EQ(log.count(OF_LOG_ERROR, file), 1) << log.dump();
        EXPECT_EQ(log.lines().size(), 1u) << log.dump();
        EXPECT_FALSE(image.isAllocated());
        EXPECT_EQ(image.getWidth(), 0);
        EXPECT_EQ(image.getHeight(), 0);
        EXPECT_TRUE(image.getPixels().empty());
    }
}

TEST(ofImage, AllocateChangesOnlyWhatDiffers) {
    ofImage image;
    image.allocate(1920, 1080, OF_IMAGE_COLOR);
    EXPECT_EQ(image.getPixels().size(), 1920u * 1080u * 3u);
    EXPECT_EQ(image.getImageType(), OF_IMAGE_COLOR);

    ASSERT_TRUE(image.load(fixtures + "rgb8.png"));
    const auto loaded = image.getPixels();
    const unsigned char* store = image.getPixels().data();
    image.allocate(W, H, OF_IMAGE_COLOR);  // already so: nothing changes
    EXPECT_EQ(image.getPixels().data(), store);
    EXPECT_EQ(image.getPixels(), loaded);

    image.allocate(H, W, OF_IMAGE_COLOR);  // same byte count: the store is kept
    EXPECT_EQ(image.getWidth(), H);
    EXPECT_EQ(image.getHeight(), W);
    // Both shapes take 4 * 3 * 3 = 36 bytes, so the old bytes stay in place, now read in rows of
    // three pixels.
    EXPECT_EQ(image.getPixels(), loaded);

    image.allocate(W, H, OF_IMAGE_COLOR_ALPHA);
    EXPECT_EQ(image.getImageType(), OF_IMAGE_COLOR_ALPHA);
    EXPECT_EQ(image.getPixels().size(), std::size_t(W * H * 4));

    LogCapture log;
    image.allocate(0, 5, OF_IMAGE_COLOR);
    EXPECT_EQ(log.count(OF_LOG_ERROR), 1) << log.dump();
    EXPECT_EQ(image.getWidth(), W) << "a bad size leaves the image as it was";
}

class ofImageGL : public GLTest {};

TEST_F(ofImageGL, TextureFollowsThePixels) {
    ofImage image;
    ASSERT_TRUE(image.load(fixtures + "rgba8.png"));
    ofTexture& texture = image.getTexture();
    ASSERT_TRUE(texture.isAllocated());
    EXPECT_EQ(texture.getWidth(), W);
    EXPECT_EQ(texture.getHeight(), H);
    auto rgba = texture.readPixelsRGBA();
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            // Row y of the read-back is matched with row y of the picture, so the top row lies
            // first in the texture.
            auto texel = rgbaAt(rgba, W, x, y);
            auto expected = reference(x, y);
            for (int ch = 0; ch < 4; ++ch) {
                // Half a level is allowed for rounding through float; a texel one level off still
                // fails.
                EXPECT_NEAR(texel[ch] * 255.0f, expected[ch], 0.51f) << x << "," << y << " channel " << ch;
            }
        }
    }
    image.allocate(8, 6, OF_IMAGE_COLOR);
    EXPECT_EQ(image.getTexture().getWidth(), 8);
    EXPECT_EQ(image.getTexture().getHeight(), 6);
}

} // namespace
