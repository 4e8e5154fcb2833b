#pragma once
// What decodes ofImage's files: libpng on the desktop (ofImageDecoder.cpp),
// the browser's own decoder on the web (platform/web/ofImageDecoderWeb.cpp).
#include <string>
#include <vector>

struct ofDecodedImage {
    std::vector<unsigned char> pixels;  // 8 bits a channel, top row first
    int width = 0;
    int height = 0;
    int channels = 0;  // 1 (grey), 3 (RGB) or 4 (RGBA)
};

// The picture in the file at path (already resolved). False with error
// saying in a few words why not.
bool ofDecodeImage(const std::string& path, ofDecodedImage& out, std::string& error);

// Whether a GL context is current: textures need one, and images decoded
// without any (tools, tests) simply have none.
bool ofHaveGLContext();
