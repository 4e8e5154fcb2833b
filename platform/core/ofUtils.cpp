/*
 * Finds the executable and, from its folder, the data folder that relative names resolve in. The
 * executable's path and folder are worked out once and kept, while the data folder is looked for
 * again at each call of ofToDataPath(). A root set by ofSetDataPathRoot() skips that search.
 */
#include "ofUtils.h"

#include <filesystem>
#include <system_error>

#ifndef FOGLINE_INSTALLED_DATA
// Where the install rules put the data, relative to the executable's folder.
#define FOGLINE_INSTALLED_DATA "../share/fogline"
#endif

namespace {

std::string& dataRootOverride() {
    static std::string root;
    return root;
}

} // namespace

std::string ofGetExecutablePath() {
    static const std::string path = [] {
        std::error_code ec;
        auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? std::string() : exe.string();
    }();
    return path;
}

std::string ofGetExecutableDir() {
    static const std::string dir = [] {
        const std::string exe = ofGetExecutablePath();
        std::error_code ec;
        return exe.empty() ? std::filesystem::current_path(ec).string() : std::filesystem::path(exe).parent_path().string();
    }();
    return dir;
}

void ofSetDataPathRoot(const std::string& root) {
    dataRootOverride() = root;
}

std::string ofFindDataFolder(const std::string& executableDir) {
    const std::filesystem::path beside = std::filesystem::path(executableDir) / "data";
    const std::filesystem::path installed = std::filesystem::path(executableDir) / FOGLINE_INSTALLED_DATA;
    std::error_code ec;
    // With an error code passed, a folder that cannot be examined counts as absent instead of
    // throwing.
    if (!std::filesystem::is_directory(beside, ec) && std::filesystem::is_directory(installed, ec)) {
        // Resolves ".." in the text alone: "/opt/bin/../share/fogline" becomes
        // "/opt/share/fogline".
        return installed.lexically_normal().string();
    }
    return beside.string();
}

std::string ofToDataPath(const std::string& path) {
    std::filesystem::path p(path);
    if (p.is_absolute()) {
        return path;
    }
    const std::string& custom = dataRootOverride();
    // A custom root is used as given, so a relative one depends on the working directory.
    std::filesystem::path root = custom.empty() ? ofFindDataFolder(ofGetExecutableDir()) : custom;
    return (root / p).string();
}
