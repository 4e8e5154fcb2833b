/*
 * Checks the places where output is to go and moves finished files to their final names. The
 * folder checks first ask what a path is now, then probeFolder proves by making a file that new
 * ones can be written there. For a file, createTemporary makes a name beside the target, the
 * caller fills it and publish moves it into place; sharing the folder keeps both on one file
 * system, which rename needs. writeAtomically runs such a sequence itself for a text, while
 * copyContents writes straight into its target.
 */
#include "OutputPath.h"

#include "FileDescriptor.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Always returns false, so that a check can set its message and leave in one statement; error may
// be null.
bool fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

// Makes and removes a file in an existing folder.
bool probeFolder(const fs::path& existing, const std::string& folder, const std::string& role, std::string* error) {
    // Permission bits alone would miss a read-only mount, so a real create decides. The process
    // number keeps the probes of two processes apart, and O_EXCL never opens a file that is
    // already there. The probe goes into existing, while messages name folder: the two differ when
    // folder is yet to be made.
    const fs::path probe = existing / (".fogline-probe-" + std::to_string(getpid()));
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail(error, "cannot write into the " + role + " folder " + folder + ": " + std::strerror(errno));
    close(fd);
    unlink(probe.c_str());
    return true;
}

// The folder a path names, for messages and checks: "." for a bare name.
fs::path folderOf(const std::string& path) {
    // "out.mp4" has an empty parent, which stat would report as missing; "a/out.mp4" gives "a".
    const fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// An existing folder that takes new files, named by its role.
bool checkExistingFolder(const fs::path& folder, const std::string& role, std::string* error) {
    // stat follows symbolic links, so a link to a folder passes as a folder.
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) {
        if (errno == ENOENT) return fail(error, "the " + role + " folder " + folder.string() + " does not exist");
        return fail(error, "cannot look at the " + role + " folder " + folder.string() + ": " + std::strerror(errno));
    }
    if (!S_ISDIR(st.st_mode)) return fail(error, "the " + role + " folder " + folder.string() + " is not a folder");
    return probeFolder(folder, folder.string(), role, error);
}

// Takes the name by an exclusive create of an empty placeholder, then
// renames the file over it, for file systems without another atomic "only
// if absent".
bool publishOverPlaceholder(const std::string& temporary, const std::string& target, std::string* error) {
    // The exclusive create fails with EEXIST when anything holds the name, even a dangling link,
    // so only one creator can win it.
    FileDescriptor placeholder = FileDescriptor::open(target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!placeholder) {
        if (errno == EEXIST)
            return fail(error, target + " was created meanwhile by something else; it is not replaced");
        return fail(error, "cannot create " + target + ": " + std::strerror(errno));
    }
    struct stat ours {
    }, now{};
    // Device and inode together identify the placeholder. They are taken from the open descriptor,
    // not from the name, which may lead to another file by the time lstat looks.
    const bool known = fstat(placeholder.get(), &ours) == 0;
    placeholder.close();
    // Still our empty file? One that took its place since is not replaced.
    if (!known || lstat(target.c_str(), &now) != 0 || now.st_dev != ours.st_dev || now.st_ino != ours.st_ino ||
        !S_ISREG(now.st_mode) || now.st_size != 0) {
        return fail(error, target + " was created meanwhile by something else; it is not replaced");
    }
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        // Kept before unlink, which may change errno. Removing the placeholder frees the name
        // again.
        const std::string why = std::strerror(errno);
        unlink(target.c_str());
        return fail(error, "cannot rename " + temporary + " to " + target + ": " + why);
    }
    return true;
}

} // namespace

// Looks only at the folder; what already stands at target is for checkTarget to judge.
bool OutputPath::checkFileFolder(const std::string& target, const std::string& role, std::string* error) {
    return checkExistingFolder(folderOf(target), role, error);
}

// Passes for a folder that exists or whose parent does, which is as much as the single mkdir in
// makeFolder can manage. Nothing is made but the probe, which goes into the parent when the folder
// is missing.
bool OutputPath::checkNewFolder(const std::string& folder, const std::string& role, std::string* error) {
    struct stat st {};
    if (stat(folder.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return fail(error, "the " + role + " folder " + folder + " is not a folder");
        return probeFolder(folder, folder, role, error);
    }
    // ENOTDIR goes on to the parent's check, which can name the culprit: for "f/b" where f is a
    // plain file, the message says that f is not a folder.
    if (errno != ENOENT && errno != ENOTDIR) {
        return fail(error, "cannot look at the " + role + " folder " + folder + ": " + std::strerror(errno));
    }
    // A folder "a/b/" is made as "a/b".
    std::string name = folder;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    // The parent of "a/b/" would be "a/b", the missing folder itself; without the slash it is "a".
    const fs::path parent = folderOf(name);
    if (stat(parent.c_str(), &st) != 0) {
        return fail(error, "cannot create the " + role + " folder " + folder + ": " +
                               (errno == ENOENT ? "the folder " + parent.string() + " does not exist"
                                                : parent.string() + ": " + std::strerror(errno)));
    }
    if (!S_ISDIR(st.st_mode)) {
        return fail(error,
                    "cannot create the " + role + " folder " + folder + ": " + parent.string() + " is not a folder");
    }
    return probeFolder(parent, folder, role, error);
}

// Calls mkdir first and sorts out EEXIST afterwards, so nothing can slip in between looking and
// making. *made is true only when this very call made the folder, and stays true if the check
// after it fails, so the caller knows what there is to undo. EEXIST also comes for a plain file,
// which that check turns down.
bool OutputPath::makeFolder(const std::string& folder, const std::string& role, bool* made, std::string* error) {
    if (made) *made = false;
    if (mkdir(folder.c_str(), 0777) == 0) {
        if (made) *made = true;
    } else if (errno != EEXIST) {
        return fail(error, "cannot create the " + role + " folder " + folder + ": " + std::strerror(errno));
    }
    return checkExistingFolder(folder, role, error);
}

// A missing target passes. An existing one passes only as a regular file and with overwrite; other
// kinds are refused either way. lstat judges a link as itself, not by what it points to.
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

// Makes missing parents too, unlike makeFolder. A folder that is already there is no error.
bool OutputPath::prepareFolder(const std::string& folder, const std::string& role, std::string* error) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder)) {
        return fail(error, "cannot create the " + role + " folder " + folder + ": " +
                               (ec ? ec.message() : "it exists and is not a folder"));
    }
    return probeFolder(folder, folder, role, error);
}

// Tells beforehand whether the folder could be made, parents included, by probing its nearest
// existing ancestor. With only "/data" there, "/data/a/b" climbs to "/data/a", then to "/data".
bool OutputPath::checkFolderWritable(const std::string& folder, const std::string& role, std::string* error) {
    // Made absolute first: a relative "a/b" would climb to an empty path instead of the current
    // folder. At the root has_relative_path() is false, which ends the climb.
    fs::path existing = fs::absolute(folder.empty() ? "." : folder);
    std::error_code ec;
    while (!fs::exists(existing, ec) && existing.has_relative_path()) existing = existing.parent_path();
    if (!fs::is_directory(existing, ec)) {
        return fail(error, "cannot create the " + role + " folder " + folder + ": " + existing.string() +
                               " exists and is not a folder");
    }
    return probeFolder(existing, folder, role, error);
}

// Makes an empty file beside the target, closes it and returns its name, or an empty string on
// failure. "out/film.mp4" gives a name such as "out/film.partial-a8Kq2Z.mp4". The caller then has
// to publish or remove it.
std::string OutputPath::createTemporary(const std::string& target, std::string* error, mode_t mode) {
    const fs::path path(target);
    const std::string extension = path.extension().string();  // ffmpeg reads the format from it
    const std::string marker = ".partial-XXXXXX" + extension;
    // A target near the file system's name limit still gets a temporary
    // name: its stem is shortened (at a character's start), never the mark.
    const fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    const long limit = pathconf(parent.c_str(), _PC_NAME_MAX);
    // pathconf gives -1 both for an error and for no fixed limit; 255 serves in either case.
    const std::size_t nameMax = limit > 0 ? static_cast<std::size_t>(limit) : 255;
    std::string stem = path.stem().string();
    if (stem.size() + marker.size() > nameMax && marker.size() < nameMax) {
        // With a limit of 255 and ".mp4" the marker takes 19 bytes, which leaves 236 for the stem.
        // stem[keep] is the first byte cut off; while it continues a UTF-8 character (10xxxxxx),
        // the cut moves back to where that character starts.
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
        // sizeof counts the terminating zero, 63 in all, so the index runs from 0 to 61.
        for (int i = 0; i < 6; ++i) name += letters[random() % (sizeof letters - 1)];
        name += extension;
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            close(fd);
            return name;
        }
        lastErrno = errno;
        // Only a name already taken is worth another draw; an error such as a missing permission
        // would meet the next name too.
        if (lastErrno != EEXIST) break;
    }
    fail(error, "cannot create a temporary file beside " + target + ": " + std::strerror(lastErrno));
    return {};
}

// Moves a finished temporary file to its target. Without overwrite, each way tried refuses a name
// that is already taken. On failure the temporary file stays, for the caller to remove or keep.
bool OutputPath::publish(const std::string& temporary, const std::string& target, bool overwrite, std::string* error) {
    struct stat st {};
    const bool exists = lstat(target.c_str(), &st) == 0;
    if (exists && (!S_ISREG(st.st_mode) || !overwrite)) {
        // checkTarget runs here for its message. It leaves why empty when the target has gone
        // again between the two looks.
        std::string why;
        checkTarget(target, overwrite, &why);
        return fail(error, why.empty() ? target + " appeared meanwhile" : why);
    }
    if (overwrite) {
        // rename replaces an existing file in one step, so the name leads to the old file or to
        // the whole new one.
        if (std::rename(temporary.c_str(), target.c_str()) != 0) {
            return fail(error, "cannot rename " + temporary + " to " + target + ": " + std::strerror(errno));
        }
        return true;
    }
    // Atomic "only if absent"; link() gives the same where the file system
    // lacks RENAME_NOREPLACE, and a placeholder where it lacks both.
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
    // These errors say that the flag is not supported, so another way is worth trying; others
    // concern the files themselves and are reported below.
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
        // link fails on a taken name, so it cannot replace anything either. The file has both
        // names until unlink drops the temporary one.
        if (link(temporary.c_str(), target.c_str()) == 0) {
            unlink(temporary.c_str());
            return true;
        }
        if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS || errno == EMLINK) {
            return publishOverPlaceholder(temporary, target, error);
        }
    }
    // errno is now link's if that was tried, otherwise renameat2's; EEXIST means the same from
    // both.
    if (errno == EEXIST) return fail(error, target + " was created meanwhile by something else; it is not replaced");
    return fail(error, "cannot rename " + temporary + " to " + target + ": " + std::strerror(errno));
}

// Empties the target on opening and fills it in place, so a failure part-way leaves what was
// written until then. A caller that needs all or nothing passes a temporary name as target.
// O_NOFOLLOW refuses a link at the target, while one at the source is followed.
bool OutputPath::copyContents(const std::string& source, const std::string& target, std::string* error) {
    const FileDescriptor from = FileDescriptor::open(source, O_RDONLY);
    if (!from) return fail(error, "cannot read " + source + ": " + std::strerror(errno));
    FileDescriptor to = FileDescriptor::open(target, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
    if (!to) return fail(error, "cannot write " + target + ": " + std::strerror(errno));
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = read(from.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(error, "cannot read " + source + ": " + std::strerror(errno));
        if (n == 0) break;
        if (!to.writeAll(buffer.data(), static_cast<std::size_t>(n))) {
            return fail(error, "cannot write " + target + ": " + std::strerror(errno));
        }
    }
    // Some file systems, NFS among them, report a failed write only on close, so its result
    // decides too.
    if (!to.close()) return fail(error, "cannot write " + target + ": " + std::strerror(errno));
    return true;
}

// Readers of target find the old text or the whole new one. Unlike publish it asks for no
// overwrite: an existing file is replaced, and a link is itself replaced, not followed.
bool OutputPath::writeAtomically(const std::string& target, const std::string& text, std::string* error) {
    const std::string temporary = createTemporary(target, error, 0644);
    if (temporary.empty()) return false;
    FileDescriptor file = FileDescriptor::open(temporary, O_WRONLY);
    // The caller's message is complete before unlink runs, so it still carries the errno of the
    // step that failed.
    auto discard = [&](const std::string& message) {
        unlink(temporary.c_str());
        return fail(error, message);
    };
    if (!file) return discard("cannot write " + temporary + ": " + std::strerror(errno));
    // The data is synced before the rename, so that after a power cut the name does not lead to a
    // file whose contents never reached the disk.
    if (!file.writeAll(text) || fsync(file.get()) != 0 || !file.close()) {
        return discard("cannot write " + temporary + ": " + std::strerror(errno));
    }
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        return discard("cannot write " + target + ": " + std::strerror(errno));
    }
    return true;
}
