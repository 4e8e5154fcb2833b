#include "OutputPath.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

bool fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

// Makes and removes a file in an existing folder.
bool probeFolder(const fs::path& existing, const std::string& folder, const std::string& role, std::string* error) {
    const fs::path probe = existing / (".fogline-probe-" + std::to_string(getpid()));
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail(error, "cannot write into the " + role + " folder " + folder + ": " + std::strerror(errno));
    close(fd);
    unlink(probe.c_str());
    return true;
}

} // namespace

bool OutputPath::checkTarget(const std::string& target, bool overwrite, std::string* error) {
    struct stat st {};
    if (lstat(target.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;
        return fail(error, "cannot look at " + target + ": " + std::strerror(errno));
    }
    if (S_ISDIR(st.st_mode)) return fail(error, target + " is a folder, not a file");
    if (!S_ISREG(st.st_mode)) {
        const char* kind = S_ISLNK(st.st_mode) ? "a symbolic link" : S_ISFIFO(st.st_mode) ? "a FIFO"
                           : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)              ? "a device"
                                                                                      : "not a regular file";
        return fail(error, target + " is " + kind + "; it is never replaced (name a new file)");
    }
    if (!overwrite) return fail(error, target + " exists (give --overwrite to replace it)");
    return true;
}

bool OutputPath::prepareFolder(const std::string& folder, const std::string& role, std::string* error) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder)) {
        return fail(error, "cannot create the " + role + " folder " + folder + ": " +
                               (ec ? ec.message() : "it exists and is not a folder"));
    }
    return probeFolder(folder, folder, role, error);
}

bool OutputPath::checkFolderWritable(const std::string& folder, const std::string& role, std::string* error) {
    fs::path existing = fs::absolute(folder.empty() ? "." : folder);
    std::error_code ec;
    while (!fs::exists(existing, ec) && existing.has_relative_path()) existing = existing.parent_path();
    if (!fs::is_directory(existing, ec)) {
        return fail(error, "cannot create the " + role + " folder " + folder + ": " + existing.string() +
                               " exists and is not a folder");
    }
    return probeFolder(existing, folder, role, error);
}

std::string OutputPath::createTemporary(const std::string& target, std::string* error, mode_t mode) {
    const fs::path path(target);
    const std::string extension = path.extension().string();  // ffmpeg reads the format from it
    const std::string marker = ".partial-XXXXXX" + extension;
    // A target near the file system's name limit still gets a temporary
    // name: its stem is shortened (at a character's start), never the mark.
    const fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    const long limit = pathconf(parent.c_str(), _PC_NAME_MAX);
    const std::size_t nameMax = limit > 0 ? static_cast<std::size_t>(limit) : 255;
    std::string stem = path.stem().string();
    if (stem.size() + marker.size() > nameMax && marker.size() < nameMax) {
        std::size_t keep = nameMax - marker.size();
        while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
        stem.resize(keep);
    }
    const std::string prefix = (path.parent_path() / stem).string() + ".partial-";
    // Opened with the mode any new file gets (less the umask), not
    // mkstemp's 0600: the temporary file becomes the published one.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr int attempts = 100;
    int lastErrno = EEXIST;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::string name = prefix;
        for (int i = 0; i < 6; ++i) name += letters[random() % (sizeof letters - 1)];
        name += extension;
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            close(fd);
            return name;
        }
        lastErrno = errno;
        if (lastErrno != EEXIST) break;
    }
    fail(error, "cannot create a temporary file beside " + target + ": " + std::strerror(lastErrno));
    return {};
}

bool OutputPath::publish(const std::string& temporary, const std::string& target, bool overwrite, std::string* error) {
    struct stat st {};
    const bool exists = lstat(target.c_str(), &st) == 0;
    if (exists && (!S_ISREG(st.st_mode) || !overwrite)) {
        std::string why;
        checkTarget(target, overwrite, &why);
        return fail(error, why.empty() ? target + " appeared meanwhile" : why);
    }
    if (overwrite) {
        if (std::rename(temporary.c_str(), target.c_str()) != 0) {
            return fail(error, "cannot rename " + temporary + " to " + target + ": " + std::strerror(errno));
        }
        return true;
    }
    // Atomic "only if absent"; link() gives the same where the file system
    // lacks RENAME_NOREPLACE.
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EINVAL || errno == ENOSYS) {
        if (link(temporary.c_str(), target.c_str()) == 0) {
            unlink(temporary.c_str());
            return true;
        }
    }
    if (errno == EEXIST) return fail(error, target + " was created meanwhile by something else; it is not replaced");
    return fail(error, "cannot rename " + temporary + " to " + target + ": " + std::strerror(errno));
}

bool OutputPath::writeAtomically(const std::string& target, const std::string& text, std::string* error) {
    const std::string temporary = createTemporary(target, error, 0644);
    if (temporary.empty()) return false;
    const int fd = open(temporary.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return fail(error, "cannot write " + temporary + ": " + std::strerror(errno));
    auto discard = [&](const std::string& message) {
        unlink(temporary.c_str());
        return fail(error, message);
    };
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const std::string why = std::strerror(errno);
            close(fd);
            return discard("cannot write " + temporary + ": " + why);
        }
        written += static_cast<std::size_t>(n);
    }
    if (fsync(fd) != 0 || close(fd) != 0) return discard("cannot write " + temporary + ": " + std::strerror(errno));
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        return discard("cannot write " + target + ": " + std::strerror(errno));
    }
    return true;
}
