#include "ofImage.h"
#include "ofPngWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

TEST(ofPngWriter, RoundTripsRgbAndRgbaTopRowFirst) {
    const fs::path dir = fs::path(FOGLINE_BINARY_DIR) / "test-png-writer";
    fs::create_directories(dir);
    // A lambda per case: an ASSERT ends its case, the others still run.
    for (int channels : {3, 4}) [&] {
        const int w = 5, h = 3;
        std::vector<unsigned char> pixels(static_cast<std::size_t>(w * h * channels));
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 37 % 256);
        const fs::path file = dir / ("rt" + std::to_string(channels) + ".png");
        std::string error;
        ASSERT_TRUE(ofSavePng(file.string(), pixels.data(), w, h, channels, &error)) << error;
        ofImage image;
        ASSERT_TRUE(image.load(file.string()));
        EXPECT_EQ(image.getWidth(), w);
        EXPECT_EQ(image.getHeight(), h);
        EXPECT_EQ(image.getImageType(), channels == 3 ? OF_IMAGE_COLOR : OF_IMAGE_COLOR_ALPHA);
        EXPECT_EQ(image.getPixels(), pixels);
    }();
}

TEST(ofPngWriter, FailuresNameTheFileAndTheCause) {
    std::vector<unsigned char> pixels(64 * 64 * 3, 200);
    std::string error;
    // A full disk: the device takes nothing.
    EXPECT_FALSE(ofSavePng("/dev/full", pixels.data(), 64, 64, 3, &error));
    EXPECT_NE(error.find("/dev/full"), std::string::npos) << error;
    EXPECT_NE(error.find("No space left"), std::string::npos) << error;
    // A picture that does not compress fills the stream's buffer while
    // libpng writes: its writes fail first, and say why as well.
    std::vector<unsigned char> noise(512 * 512 * 3);
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
    EXPECT_FALSE(ofSavePng("/dev/full", noise.data(), 512, 512, 3, &error));
    EXPECT_NE(error.find("No space left"), std::string::npos) << error;

    EXPECT_FALSE(ofSavePng("/nonexistent-folder/x.png", pixels.data(), 64, 64, 3, &error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;

    EXPECT_FALSE(ofSavePng("/tmp/unused.png", pixels.data(), 0, 64, 3, &error));
    EXPECT_FALSE(ofSavePng("/tmp/unused.png", pixels.data(), 64, 64, 2, &error));
}

} // namespace
