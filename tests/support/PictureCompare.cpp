/*
 * Loads PNG files as plain RGB values and describes in words how two of them differ. A file that
 * fails to load gives a picture without pixels, which the comparison reports before it looks at
 * sizes, so a caller can pass both results straight on.
 */
#include "PictureCompare.h"

#include "ofImage.h"

#include <cstdlib>

RgbPicture loadRgb(const std::filesystem::path& png) {
    ofImage image;
    RgbPicture picture;
    if (!image.load(png.string()) || image.getImageType() != OF_IMAGE_COLOR) return picture;
    picture.width = image.getWidth();
    picture.height = image.getHeight();
    picture.pixels = image.getPixels();
    return picture;
}

std::string comparePictures(const RgbPicture& a, const RgbPicture& b) {
    if (a.pixels.empty() || b.pixels.empty()) return "a picture is missing";
    if (a.width != b.width || a.height != b.height) {
        return "sizes differ: " + std::to_string(a.width) + "x" + std::to_string(a.height) + " and " +
               std::to_string(b.width) + "x" + std::to_string(b.height);
    }
    long long differing = 0;
    int largest = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < a.pixels.size(); i += 3) {
        int d = 0;
        for (std::size_t c = 0; c < 3; ++c) d = std::max(d, std::abs(int(a.pixels[i + c]) - int(b.pixels[i + c])));
        if (d > 0) ++differing;
        // Strictly greater, so the place kept is the first pixel in row order with the largest
        // difference.
        if (d > largest) {
            largest = d;
            at = i / 3;
        }
    }
    if (differing == 0) return "";
    // At width 320, pixel 650 is column 10 of row 2.
    return std::to_string(differing) + " pixels differ, by up to " + std::to_string(largest) + " at (" +
           std::to_string(at % static_cast<std::size_t>(a.width)) + ", " +
           std::to_string(at / static_cast<std::size_t>(a.width)) + ")";
}
