// On the web, sound is decoded by the browser (its MP3 decoder is there
// anyway, and mpg123 built for the web would only add to the download): the
// page's script decodes the data files before the program starts
// (web/page.js), and this takes the 16-bit samples it left.
#include "ofSoundDecoder.h"

#include <emscripten.h>

#include <cstdlib>
#include <memory>

namespace {
struct Freer {
    void operator()(void* memory) const { std::free(memory); }
};
}  // namespace

// The samples are copied once, straight into the decoded sound's memory:
// for the piece's music, tens of megabytes a second copy would hold the
// page for a while longer.
EM_JS(int, fogline_decoded_sound_size, (const char* path, int* rate, int* channels), {
    var entry = Module.foglineDecoded && Module.foglineDecoded[UTF8ToString(path)];
    if (!entry || !entry.samples) return 0;
    HEAP32[rate >> 2] = entry.rate;
    HEAP32[channels >> 2] = entry.channels;
    return entry.samples.length;
});

EM_JS(void, fogline_copy_decoded_sound, (const char* path, std::int16_t* samples), {
    HEAP16.set(Module.foglineDecoded[UTF8ToString(path)].samples, samples >> 1);
});

EM_JS(char*, fogline_sound_error, (const char* path), {
    var entry = Module.foglineDecoded && Module.foglineDecoded[UTF8ToString(path)];
    var text = !entry ? 'not among the files the page decoded' : entry.error || 'no sound found';
    var size = lengthBytesUTF8(text) + 1;
    var copy = _malloc(size);
    stringToUTF8(text, copy, size);
    return copy;
});

ofDecodedSound ofDecodeSound(const std::string& path) {
    ofDecodedSound result;
    int rate = 0;
    int channels = 0;
    const int count = fogline_decoded_sound_size(path.c_str(), &rate, &channels);
    if (count < 1 || rate < 1 || channels < 1) {
        std::unique_ptr<char, Freer> text(fogline_sound_error(path.c_str()));
        result.error = text ? text.get() : "no sound found";
        return result;
    }
    result.samples.resize(static_cast<std::size_t>(count));
    fogline_copy_decoded_sound(path.c_str(), result.samples.data());
    result.rate = rate;
    result.channels = channels;
    return result;
}
