#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// The same sum of a file the caller opened itself (one it opened without
// following links, say), read from its start; name is for the message.
std::optional<std::string> sha256(int fd, const std::string& name, std::string* error);

// framesSha256's sum from each frame's name and sum, in order.
std::string framesSha256(const std::vector<std::pair<std::string, std::string>>& namesAndSums);

} // namespace MediaCheck
