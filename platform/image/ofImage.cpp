/*
 * Holds an 8-bit picture in main memory together with a GL texture built from it. Loading and
 * allocating both settle the pixels, size and type first and rebuild the texture last, since the
 * upload reads all of them. Without a current GL context the pixels are still filled and the
 * texture stays empty.
 */
#include "ofImage.h"

#include "ofGLConstants.h"
#include "ofImageDecoder.h"
#include "ofLog.h"
#include "ofUtils.h"

#include <cstddef>
#include <utility>

namespace {

constexpr const char* module = "ofImage";

int channelsOf(ofImageType type) {
    switch (type) {
    case OF_IMAGE_GRAYSCALE: return 1;
    case OF_IMAGE_COLOR: return 3;
    case OF_IMAGE_COLOR_ALPHA: return 4;
    }
    return 3;
}

} // namespace

bool ofImage::load(const std::string& path) {
    clear();
    std::string resolved = ofToDataPath(path);
    ofDecodedImage decoded;
    std::string error;
    if (!ofDecodeImage(resolved, decoded, error)) {
        ofLogError(module, "load(): couldn't load image from \"" + resolved + "\": " + error);
        return false;
    }
    width = decoded.width;
    height = decoded.height;
    // The decoder reports 1, 3 or 4 channels, so what is neither 1 nor 3 is RGBA.
    type = decoded.channels == 1 ? OF_IMAGE_GRAYSCALE : decoded.channels == 3 ? OF_IMAGE_COLOR : OF_IMAGE_COLOR_ALPHA;
    pixels = std::move(decoded.pixels);
    updateTexture();
    return true;
}

void ofImage::allocate(int w, int h, ofImageType newType) {
    if (w <= 0 || h <= 0) {
        ofLogError(module, "allocate(): size " + std::to_string(w) + "x" + std::to_string(h) + " is not valid");
        return;
    }
    if (w == width && h == height && newType == type && isAllocated()) {
        return;
    }
    // The contents are undefined after a re-size; a store of the same byte
    // count is kept as it is rather than re-made.
    std::size_t bytes = std::size_t(w) * std::size_t(h) * std::size_t(channelsOf(newType));
    // For example, 4x4 RGB and 8x2 RGB both take 48 bytes, so the old bytes stay under the new
    // shape; 4x4 RGBA takes 64 and gets a zeroed store.
    if (bytes != pixels.size()) {
        pixels.assign(bytes, 0);
    }
    width = w;
    height = h;
    type = newType;
    updateTexture();
}

void ofImage::clear() {
    pixels.clear();
    pixels.shrink_to_fit();
    texture.clear();
    width = 0;
    height = 0;
    type = OF_IMAGE_COLOR;
}

bool ofImage::isAllocated() const {
    return !pixels.empty();
}

void ofImage::updateTexture() {
    // Letting go before the early return keeps an old picture from outliving its pixels.
    texture.clear();
    if (pixels.empty() || !ofHaveGLContext()) {
        return;
    }
    if (type == OF_IMAGE_GRAYSCALE) {
        // The texture path takes RGB or RGBA; a grey picture goes up as RGB.
        std::vector<unsigned char> rgb(pixels.size() * 3);
        // Grey value i fills bytes 3i to 3i+2: value 2 goes to bytes 6, 7 and 8.
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = pixels[i];
        }
        texture.allocate(width, height, GL_RGB8);
        texture.loadData(rgb.data(), width, height, GL_RGB);
        return;
    }
    bool alpha = type == OF_IMAGE_COLOR_ALPHA;
    texture.allocate(width, height, alpha ? GL_RGBA8 : GL_RGB8);
    texture.loadData(pixels.data(), width, height, alpha ? GL_RGBA : GL_RGB);
}
