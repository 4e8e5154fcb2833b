#pragma once
#include <filesystem>
#include <vector>

// What OpenAL Soft's "wave" output wrote: the samples as floats, channel 0
// only. Empty (rate 0) when the file is not a WAV file; a recording cut
// short by the end of the process is read as far as it goes.
struct Recording {
    int rate = 0;
    int channels = 0;
    std::vector<float> left;
};

Recording readWav(const std::filesystem::path& path);
