/*
 * Maps file names to paths under one root, read at each call from a process-wide override or, when
 * that is empty, from the executable's location.
 */
#include "ofUtils.h"

#include <filesystem>
#include <system_error>

namespace {

std::string& dataRootOverride() {
    static std::string root;
    return root;
}

} // namespace

std::string ofGetExecutableDir() {
    // Found on the first call and kept, so even the working-directory fallback stays fixed
    // afterwards.
    static const std::string dir = [] {
        std::error_code ec;
        auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) {
            return std::filesystem::current_path(ec).string();
        }
        return exe.parent_path().string();
    }();
    return dir;
}

void ofSetDataPathRoot(const std::string& root) {
    dataRootOverride() = root;
}

std::string ofToDataPath(const std::string& path) {
    std::filesystem::path p(path);
    if (p.is_absolute()) {
        return path;
    }
    const std::string& custom = dataRootOverride();
    std::filesystem::path root = custom.empty() ? std::filesystem::path(ofGetExecutableDir()) / "data"
                                                : std::filesystem::path(custom);
    // With root "/tmp/d", "a.wav" gives "/tmp/d/a.wav"; a relative override stays relative to the
    // working directory.
    return (root / p).string();
}
