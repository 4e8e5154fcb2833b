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

EM_JS(std::int16_t*, fogline_decoded_sound, (const char* path, int* count, int* rate, int* channels), {
    var entry = Module.foglineDecoded && Module.foglineDecoded[UTF8ToString(path)];
    if (!entry || !entry.samples) return 0;
    var samples = _malloc(entry.samples.length * 2);
    HEAP16.set(entry.samples, samples >> 1);
    HEAP32[count >> 2] = entry.samples.length;
    HEAP32[rate >> 2] = entry.rate;
    HEAP32[channels >> 2] = entry.channels;
    return samples;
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
    int count = 0;
    int rate = 0;
    int channels = 0;
    std::unique_ptr<std::int16_t, Freer> samples(fogline_decoded_sound(path.c_str(), &count, &rate, &channels));
    if (!samples || count < 1 || rate < 1 || channels < 1) {
        std::unique_ptr<char, Freer> text(fogline_sound_error(path.c_str()));
        result.error = text ? text.get() : "no sound found";
        return result;
    }
    result.samples.assign(samples.get(), samples.get() + count);
    result.rate = rate;
    result.channels = channels;
    return result;
}
