/*
 * Makes and recognises the names of numbered frames, and finds such files in a folder. fileName
 * and isFrameName must agree on the pattern, since countFrames looks for names made by the one and
 * framesIn filters by the other. Errors from the file system are not reported: they show as
 * missing names or a lower count.
 */
#include "PngFrameNames.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t minimumDigits = 6;

} // namespace

std::string PngFrameNames::fileName(std::int64_t number) {
    char name[48];
    // Six digits are a minimum: 42 gives frame_000042.png, 1234567 gives frame_1234567.png.
    std::snprintf(name, sizeof name, "frame_%06lld.png", static_cast<long long>(number));
    return name;
}

bool PngFrameNames::isFrameName(const std::string& name) {
    const std::string prefix = "frame_", suffix = ".png";
    // At least 16 characters, so prefix and suffix cannot overlap below.
    if (name.size() < prefix.size() + minimumDigits + suffix.size()) return false;
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
                       name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                       [](char c) { return c >= '0' && c <= '9'; });
}

std::int64_t PngFrameNames::frameNumber(const std::string& frameName) {
    // Needs a name that passed isFrameName. Twelve digits at most keep stoll in range.
    const std::string digits = frameName.substr(6, frameName.size() - 10);  // "frame_" digits ".png"
    return digits.size() > 12 ? -1 : std::stoll(digits);
}

std::vector<std::string> PngFrameNames::framesIn(const std::string& directory) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (isFrameName(name)) names.push_back(name);
    }
    // Shorter names first makes the order numeric: frame_999999.png comes before
    // frame_1000000.png.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return names;
}

std::int64_t PngFrameNames::countFrames(const std::string& directory, std::int64_t first, std::int64_t count) {
    std::int64_t found = 0;
    for (std::int64_t k = 0; k < count; ++k) {
        std::error_code ec;
        if (fs::is_regular_file(fs::path(directory) / fileName(first + k), ec)) ++found;
    }
    return found;
}
