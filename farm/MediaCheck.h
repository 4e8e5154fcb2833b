#pragma once
#include <filesystem>
#include <optional>
#include <string>

// Fingerprints of finished files, recorded once a file is verified and
// compared before anyone uses it again.
namespace MediaCheck {

// Lowercase hex SHA-256 of the file's bytes.
std::optional<std::string> sha256(const std::filesystem::path& file, std::string* error);

// A path ffmpeg reads as a file whatever its name ("-x", "proto:...").
std::string ffmpegFileArgument(const std::filesystem::path& file);

} // namespace MediaCheck
