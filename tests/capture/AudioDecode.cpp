/*
 * Runs ffprobe and ffmpeg as child processes to turn an audio track into floats, and finds where a
 * stretch of sound lies in a longer one. decodeAudio calls programOutput twice, first for the
 * stream's figures and then for its samples, and stops as soon as an error text is set. bestOffset
 * needs neither of them and works on float vectors such as the one decodeAudio fills.
 */
#include "AudioDecode.h"

#include "ChildProcess.h"
#include "FileDescriptor.h"

#include <cmath>
#include <cstring>

#include <unistd.h>

std::string programOutput(const std::vector<std::string>& argv, std::string* error) {
    // With a memory file as standard output the child can write any amount while we just wait; a
    // pipe would fill up unless drained meanwhile.
    const FileDescriptor out = FileDescriptor::memoryFile("decoded");
    ChildProcess child;
    ChildProcess::Options options;
    options.argv = argv;
    options.stdoutFd = out.get();
    std::string text;
    if (!child.start(options, error)) return text;
    const auto status = child.wait(std::chrono::minutes(5));
    // *error is left alone on success, so callers that test it must pass in an empty string.
    if (!status || !ChildProcess::succeeded(*status)) *error = argv[0] + " failed on " + argv.back();
    text = out.contents();
    return text;
}

DecodedAudio decodeAudio(const std::filesystem::path& file) {
    DecodedAudio audio;
    const std::string url = "file:" + std::filesystem::absolute(file).string();
    const std::string probe = programOutput({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                   "stream=sample_rate,channels,duration_ts", "-of", "csv=p=0", url},
                                  &audio.error);
    const auto comma = probe.find(',');
    if (!audio.error.empty() || comma == std::string::npos) {
        if (audio.error.empty()) audio.error = "no audio stream in " + file.string();
        return audio;
    }
    // For "48000,2,96000" atoi stops at the first comma and gives 48000; the next two fields give
    // 2 channels and 96000 samples.
    const int rate = std::atoi(probe.c_str());
    const int channels = std::atoi(probe.c_str() + comma + 1);
    const auto second = probe.find(',', comma + 1);
    audio.samples = second == std::string::npos ? 0 : std::atoll(probe.c_str() + second + 1);
    const std::string raw =
        programOutput({"ffmpeg", "-v", "error", "-nostdin", "-i", url, "-map", "0:a:0", "-f", "f32le", "pipe:1"}, &audio.error);
    if (!audio.error.empty() || channels < 1) return audio;
    // Whole frames only: 20 bytes of stereo are 5 floats and make 2 frames.
    const std::size_t frames = raw.size() / sizeof(float) / static_cast<std::size_t>(channels);
    audio.left.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        std::memcpy(&audio.left[i], raw.data() + i * channels * sizeof(float), sizeof(float));
    }
    audio.sampleRate = rate;
    return audio;
}

std::int64_t bestOffset(const std::vector<float>& signal, std::size_t length, const std::vector<float>& reference,
                        std::int64_t from, std::int64_t to) {
    if (length == 0 || length > signal.size()) return -1;
    std::int64_t best = -1;
    // Below the lowest possible correlation of -1, so the first offset that fits is taken even if
    // it matches badly.
    double bestScore = -2.0;
    double signalEnergy = 0;
    for (std::size_t i = 0; i < length; ++i) signalEnergy += static_cast<double>(signal[i]) * signal[i];
    for (std::int64_t o = std::max<std::int64_t>(from, 0); o <= to; ++o) {
        if (static_cast<std::size_t>(o) + length > reference.size()) break;
        double dot = 0, energy = 0;
        for (std::size_t i = 0; i < length; ++i) {
            const double r = reference[static_cast<std::size_t>(o) + i];
            dot += signal[i] * r;
            energy += r * r;
        }
        // Silence on either side scores 0 instead of dividing by zero.
        const double score = energy > 0 && signalEnergy > 0 ? dot / std::sqrt(energy * signalEnergy) : 0.0;
        // Strictly greater, so the earliest of several equal offsets wins.
        if (score > bestScore) {
            bestScore = score;
            best = o;
        }
    }
    return best;
}
