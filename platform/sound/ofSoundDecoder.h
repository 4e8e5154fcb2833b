#pragma once
// What decodes ofSoundPlayer's files whole: mpg123 on the desktop
// (ofSoundDecoder.cpp), the browser's own decoder on the web
// (platform/web/ofSoundDecoderWeb.cpp).
#include <cstdint>
#include <string>
#include <vector>

struct ofDecodedSound {
    std::vector<std::int16_t> samples;  // interleaved
    long rate = 0;
    int channels = 0;
    std::string error;  // empty on success; else why not, in a few words
};

ofDecodedSound ofDecodeSound(const std::string& path);
