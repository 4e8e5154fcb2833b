/*
 * Loads a whole RIFF file into memory and walks its chunks, keeping the first channel as floats.
 * The format chunk must precede the data chunk, since it sets the stride through the frames.
 * Encodings other than 32-bit float and 16-bit integer leave the rate set but no samples.
 */
#include "WavRecording.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

Recording readWav(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Recording wav;
    // Little-endian: bytes 0x44 0xAC give 0xAC44, 44100. The cast to unsigned keeps a byte above
    // 0x7F from sign-extending.
    auto u16 = [&](std::size_t at) { return static_cast<unsigned>(static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1]) << 8); };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) {
        return wav;
    }
    unsigned format = 0, bits = 0;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        std::string id(bytes.data() + at, 4);
        std::size_t size = u32(at + 4);
        std::size_t body = at + 8;
        if (id == "fmt ") {
            format = u16(body);
            wav.channels = static_cast<int>(u16(body + 2));
            wav.rate = static_cast<int>(u32(body + 4));
            bits = u16(body + 14);
            if (format == 0xFFFE) {
                format = u16(body + 24);  // the sub-format's first two bytes
            }
        } else if (id == "data") {
            // A recording cut short may claim more than it holds.
            size = std::min(size, bytes.size() - body);
            std::size_t frameBytes = std::size_t(wav.channels) * bits / 8;
            // A zero frame size, as when no format was read yet, would never advance, so it skips
            // the loop. Stereo float steps 2 * 32 / 8 = 8 bytes.
            for (std::size_t f = body; frameBytes && f + frameBytes <= body + size; f += frameBytes) {
                if (format == 3 && bits == 32) {
                    float v;
                    std::memcpy(&v, bytes.data() + f, 4);
                    wav.left.push_back(v);
                } else if (format == 1 && bits == 16) {
                    wav.left.push_back(static_cast<std::int16_t>(u16(f)) / 32768.0f);
                }
            }
        }
        // Chunks are padded to even length: a size of 5 moves on by 6.
        at = body + size + (size & 1);
    }
    return wav;
}

