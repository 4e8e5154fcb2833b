#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// What a program writes to its standard output, run to its end; *error set
// when it failed.
std::string programOutput(const std::vector<std::string>& argv, std::string* error);

// The first audio stream of a file, decoded by ffmpeg (no resampling): its
// rate, its length as the container states it (decoding runs on to the end
// of the last AAC frame) and its first channel as floats in [-1, 1].
struct DecodedAudio {
    int sampleRate = 0;
    std::int64_t samples = 0;
    std::vector<float> left;
    std::string error;
};
DecodedAudio decodeAudio(const std::filesystem::path& file);

// The offset o in [from, to] where reference[o, o + length) is most like
// signal[0, length) (normalised correlation); -1 when none fits.
std::int64_t bestOffset(const std::vector<float>& signal, std::size_t length, const std::vector<float>& reference,
                        std::int64_t from, std::int64_t to);
