#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

// A file or folder inside a work folder, opened from the folder down one name
// at a time without following a symbolic link at any step: a link planted
// there never leads the farm to read, write or create anything outside it,
// and a FIFO never blocks it. Owns its descriptor (move-only).
class WorkFile {
public:
    WorkFile() = default;
    explicit WorkFile(int fd) : descriptor(fd) {}
    WorkFile(WorkFile&& other) noexcept;
    WorkFile& operator=(WorkFile&& other) noexcept;
    WorkFile(const WorkFile&) = delete;
    WorkFile& operator=(const WorkFile&) = delete;
    ~WorkFile();

    int fd() const { return descriptor; }
    bool isOpen() const { return descriptor >= 0; }

    // root is followed (whoever named it chose it); each name of relative
    // below it is not. flags are open(2)'s for the last name. nullopt with
    // *error naming the path and, for a link, saying so.
    static std::optional<WorkFile> open(const std::filesystem::path& root, const std::filesystem::path& relative,
                                        int flags, std::string* error, mode_t mode = 0644);
    // One name in a folder already open (path: how messages name it).
    static std::optional<WorkFile> openAt(const WorkFile& folder, const std::string& name, int flags,
                                          const std::filesystem::path& path, std::string* error, mode_t mode = 0644);
    // The folder relative names (root itself when empty).
    static std::optional<WorkFile> openFolder(const std::filesystem::path& root, const std::filesystem::path& relative,
                                              std::string* error);

    // The whole text of a regular file; anything else, or more than limit
    // bytes, is refused. nullopt with *error; *absent set when there is no
    // such file (when given).
    static std::optional<std::string> read(const std::filesystem::path& root, const std::filesystem::path& relative,
                                           std::size_t limit, std::string* error, bool* absent = nullptr);

    // The names in this open folder ("." and ".." left out), sorted, each
    // with its type bits as lstat gives them (0 when it cannot be looked at).
    std::vector<std::pair<std::string, mode_t>> entries() const;

    // What is at a name, the name itself and not where a link leads: the
    // st_mode type bits, 0 when nothing is there (or it cannot be looked at).
    static mode_t kind(const std::filesystem::path& root, const std::filesystem::path& relative);
    // "a symbolic link", "a FIFO", "a folder", ...
    static std::string kindName(mode_t kind);

private:
    int descriptor = -1;
};
