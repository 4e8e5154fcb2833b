// On the web, pictures are decoded by the browser: the page's script
// decodes the data files before the program starts (web/page.js), and this
// takes the pixels it left.
#include "ofImageDecoder.h"

#include <emscripten.h>
#include <emscripten/html5.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {
constexpr int rgba = 4;

struct Freer {
    void operator()(void* memory) const { std::free(memory); }
};
}  // namespace

EM_JS(std::uint8_t*, fogline_decoded_image, (const char* path, int* width, int* height), {
    var entry = Module.foglineDecoded && Module.foglineDecoded[UTF8ToString(path)];
    if (!entry || !entry.rgba) return 0;
    var pixels = _malloc(entry.rgba.length);
    HEAPU8.set(entry.rgba, pixels);
    HEAP32[width >> 2] = entry.width;
    HEAP32[height >> 2] = entry.height;
    return pixels;
});

EM_JS(char*, fogline_decoding_error, (const char* path), {
    var entry = Module.foglineDecoded && Module.foglineDecoded[UTF8ToString(path)];
    var text = !entry ? 'not among the files the page decoded' : entry.error || 'not a picture';
    var size = lengthBytesUTF8(text) + 1;
    var copy = _malloc(size);
    stringToUTF8(text, copy, size);
    return copy;
});

bool ofDecodeImage(const std::string& path, ofDecodedImage& out, std::string& error) {
    int width = 0;
    int height = 0;
    std::unique_ptr<std::uint8_t, Freer> pixels(fogline_decoded_image(path.c_str(), &width, &height));
    if (!pixels || width < 1 || height < 1) {
        std::unique_ptr<char, Freer> text(fogline_decoding_error(path.c_str()));
        error = text ? text.get() : "not a picture";
        return false;
    }
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const std::uint8_t* source = pixels.get();
    // The browser hands every picture over as RGBA; one that is opaque
    // throughout is kept as RGB, as the desktop's decoder keeps an RGB file.
    bool opaque = true;
    for (std::size_t i = 0; i < count && opaque; ++i) opaque = source[i * rgba + 3] == 255;
    out.channels = opaque ? 3 : rgba;
    out.width = width;
    out.height = height;
    out.pixels.resize(count * static_cast<std::size_t>(out.channels));
    for (std::size_t i = 0; i < count; ++i) {
        for (int c = 0; c < out.channels; ++c) out.pixels[i * out.channels + c] = source[i * rgba + c];
    }
    return true;
}

bool ofHaveGLContext() { return emscripten_webgl_get_current_context() != 0; }
