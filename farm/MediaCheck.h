#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// Looks at finished files rather than trusting the exit status of whatever
// made them: ffmpeg and a scheduler can report success after failing.
namespace MediaCheck {

struct VideoFacts {
    std::int64_t frames = 0;  // decoded, not the container's claim
    int width = 0;
    int height = 0;
    bool audio = false;
};

// Decodes every frame with ffprobe. Nullopt with *error when the file does
// not open or ffprobe reports any error on the way.
std::optional<VideoFacts> probeVideo(const std::filesystem::path& file, std::string* error);

// Lowercase hex SHA-256 of the file's bytes.
std::optional<std::string> sha256(const std::filesystem::path& file, std::string* error);

// The sample rate of the first audio stream.
std::optional<int> sampleRate(const std::filesystem::path& file, std::string* error);

// A path ffmpeg reads as a file whatever its name ("-x", "proto:...").
std::string ffmpegFileArgument(const std::filesystem::path& file);

} // namespace MediaCheck
