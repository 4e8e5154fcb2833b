#pragma once
#include "ofTexture.h"
#include <string>
#include <vector>

enum ofImageType { OF_IMAGE_GRAYSCALE = 0, OF_IMAGE_COLOR = 1, OF_IMAGE_COLOR_ALPHA = 2 };

// An 8-bit image with a texture made from its pixels.
class ofImage {
public:
    // Decodes a PNG (relative names through ofToDataPath). A missing,
    // unreadable or corrupt file is logged; the image is left empty.
    bool load(const std::string& path);
    // Makes the pixel store w x h of the type; unchanged when already so.
    void allocate(int width, int height, ofImageType type);
    void clear();

    bool isAllocated() const;
    int getWidth() const { return width; }
    int getHeight() const { return height; }
    ofImageType getImageType() const { return type; }
    const std::vector<unsigned char>& getPixels() const { return pixels; }
    ofTexture& getTexture() { return texture; }

private:
    void updateTexture();
    std::vector<unsigned char> pixels;
    ofTexture texture;
    int width = 0;
    int height = 0;
    ofImageType type = OF_IMAGE_COLOR;
};
