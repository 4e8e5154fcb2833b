/*
 * Opens files and folders by walking down from a root with one openat() per name, each looked up
 * in the folder opened before it. open() does the walk and hands the last name to openAt(), which
 * checks the type of what it got. openFolder() and read() go through open(), and kind() looks at
 * the last name from its opened parent. Failures come back as an empty optional, or as 0 from
 * kind(), with the words in *error where the caller passed one.
 */
#include "WorkFile.h"

#include <cassert>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The result is false in both cases, so a function returning bool can report and leave in one
// statement. A null error just drops the message.
bool fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

// Why openat() failed on name in folder, in words: a link is named as one.
std::string whyNot(int folder, const std::string& name, const fs::path& path, int code) {
    struct stat st {};
    // This call may overwrite errno, which is why the caller's value comes in as code, by value,
    // for the strerror() below.
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        return path.string() + " is a symbolic link: the farm follows no link in its work folder (remove it)";
    }
    return "cannot open " + path.string() + ": " + std::strerror(code);
}

// Splits a path into the names open() walks: "logs/a.log" gives "logs" and "a.log", while "" and
// "." give an empty list, which open() takes as the root itself.
std::vector<std::string> namesOf(const fs::path& relative) {
    std::vector<std::string> names;
    for (const auto& part : relative) {
        const std::string name = part.string();
        // Only the farm's own relative names come here.
        assert(!name.empty() && name != ".." && name != "/");
        if (name != ".") names.push_back(name);
    }
    return names;
}

}  // namespace

// The source is left at -1, so its destructor closes nothing and the descriptor keeps a single
// owner.
WorkFile::WorkFile(WorkFile&& other) noexcept : descriptor(std::exchange(other.descriptor, -1)) {}

WorkFile& WorkFile::operator=(WorkFile&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far would leak if it were overwritten unclosed: open() assigns to
        // the same object at each step of its walk.
        if (descriptor >= 0) ::close(descriptor);
        descriptor = std::exchange(other.descriptor, -1);
    }
    return *this;
}

WorkFile::~WorkFile() {
    if (descriptor >= 0) ::close(descriptor);
}

std::string WorkFile::kindName(mode_t kind) {
    if (S_ISLNK(kind)) return "a symbolic link";
    if (S_ISFIFO(kind)) return "a FIFO";
    if (S_ISDIR(kind)) return "a folder";
    if (S_ISCHR(kind) || S_ISBLK(kind)) return "a device";
    if (S_ISSOCK(kind)) return "a socket";
    if (S_ISREG(kind)) return "a file";
    return "not a regular file";
}

std::optional<WorkFile> WorkFile::open(const fs::path& root, const fs::path& relative, int flags, std::string* error,
                                       mode_t mode) {
    WorkFile folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isOpen()) {
        fail(error, "cannot open the work folder " + root.string() + ": " + std::strerror(errno));
        return std::nullopt;
    }
    const std::vector<std::string> names = namesOf(relative);
    if (names.empty()) return folder;
    fs::path path = root;
    // Stops before the last name, since the caller's flags and mode apply to that one alone. For
    // "logs/a.log" only "logs" is opened here.
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        path /= names[i];
        WorkFile next(::openat(folder.fd(), names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.isOpen()) {
            fail(error, whyNot(folder.fd(), names[i], path, errno));
            return std::nullopt;
        }
        // Closes the parent, which had to stay open until now: both openat() and whyNot() look
        // names up in it.
        folder = std::move(next);
    }
    return openAt(folder, names.back(), flags, path / names.back(), error, mode);
}

std::optional<WorkFile> WorkFile::openAt(const WorkFile& folder, const std::string& name, int flags,
                                         const fs::path& path, std::string* error, mode_t mode) {
    const bool wantsFolder = (flags & O_DIRECTORY) != 0;
    // Non-blocking for the open itself: a FIFO planted here must not hang us.
    WorkFile file(::openat(folder.fd(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode));
    if (!file.isOpen()) {
        fail(error, whyNot(folder.fd(), name, path, errno));
        return std::nullopt;
    }
    // Asks the open descriptor and not the name, so the type checked is that of the very file
    // returned, even if the name has changed meanwhile.
    struct stat st {};
    if (fstat(file.fd(), &st) != 0) {
        fail(error, "cannot look at " + path.string() + ": " + std::strerror(errno));
        return std::nullopt;
    }
    if (wantsFolder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
        fail(error, path.string() + " is " + kindName(st.st_mode) + ", not " +
                        (wantsFolder ? "a folder" : "a regular file") + " as the farm makes it");
        return std::nullopt;
    }
    // O_NONBLOCK was wanted for the open alone. The other status flags, such as O_APPEND, are read
    // back and kept.
    if (!wantsFolder) fcntl(file.fd(), F_SETFL, fcntl(file.fd(), F_GETFL) & ~O_NONBLOCK);
    return file;
}

std::optional<WorkFile> WorkFile::openFolder(const fs::path& root, const fs::path& relative, std::string* error) {
    return open(root, relative, O_RDONLY | O_DIRECTORY, error);
}

std::optional<std::string> WorkFile::read(const fs::path& root, const fs::path& relative, std::size_t limit,
                                          std::string* error, bool* absent) {
    if (absent) *absent = false;
    std::string why;
    auto file = open(root, relative, O_RDONLY, &why);
    if (!file) {
        // A file that is there but cannot be opened, say for its permissions, still has type bits
        // and so is not reported as absent.
        if (absent) *absent = kind(root, relative) == 0;
        fail(error, why);
        return std::nullopt;
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file->fd(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            fail(error, "cannot read " + (root / relative).string() + ": " + std::strerror(errno));
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // Checked after each piece, so a huge file is given up at most one buffer past the limit.
        // A text of exactly limit bytes passes.
        if (text.size() > limit) {
            fail(error, (root / relative).string() + " is larger than the farm ever makes it (over " +
                            std::to_string(limit / 1024) + " KB)");
            return std::nullopt;
        }
    }
    return text;
}

mode_t WorkFile::kind(const fs::path& root, const fs::path& relative) {
    // For a bare name such as "manifest.json" the parent is empty and openFolder() gives the root.
    // An empty relative has no file name either, so "." is looked at below.
    const fs::path parent = relative.parent_path();
    auto folder = openFolder(root, parent, nullptr);
    if (!folder) return 0;
    struct stat st {};
    const std::string name = relative.filename().string();
    if (fstatat(folder->fd(), name.empty() ? "." : name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    return st.st_mode & S_IFMT;
}

std::vector<std::pair<std::string, mode_t>> WorkFile::entries() const {
    std::vector<std::pair<std::string, mode_t>> list;
    // fdopendir() takes the descriptor over: it gets a copy.
    const int copy = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    DIR* d = copy >= 0 ? fdopendir(copy) : nullptr;
    if (!d) {
        if (copy >= 0) ::close(copy);
        return list;
    }
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // An entry removed since readdir() returned it stays in the list, with 0 as its type.
        const bool seen = fstatat(descriptor, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
        list.emplace_back(name, seen ? (st.st_mode & S_IFMT) : 0);
    }
    closedir(d);
    std::sort(list.begin(), list.end());
    return list;
}
