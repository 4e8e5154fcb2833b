#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// Fingerprints of finished files, recorded once a file is verified and
// compared before anyone uses it again.
namespace MediaCheck {

// Lowercase hex SHA-256 of the file's bytes.
std::optional<std::string> sha256(const std::filesystem::path& file, std::string* error);

// One SHA-256 for the PNGs of frames [first, first + count) in a folder:
// of the lines "name sha256" of each in order. nullopt with *error when
// any is missing or unreadable.
std::optional<std::string> framesSha256(const std::filesystem::path& folder, std::int64_t first, std::int64_t count,
                                        std::string* error);

// One SHA-256 for the regular files directly in a folder: of the lines
// "name sha256" in name order. nullopt with *error when it cannot be read.
std::optional<std::string> folderSha256(const std::filesystem::path& folder, std::string* error);

} // namespace MediaCheck
