#pragma once
#include <filesystem>
#include <string>

// A small FAT or exFAT file system in an image file the test makes, on a
// loop device, mounted through FUSE (fusefat, exfat-fuse) as the desktop
// mounts a USB stick: the file systems a user saves to that have neither a
// rename that refuses to replace nor hard links. Unmounted and released
// when it goes. Needs root, /dev/fuse and the Debian packages dosfstools,
// exfatprogs, fusefat and exfat-fuse; why it cannot be made is in
// whyNot() (a test skips then).
class LoopMount {
public:
    enum class Kind {
        Fat,
        ExFat
    };
    struct Options {
        Kind kind = Kind::Fat;
        std::size_t megabytes = 32;
        bool readOnly = false;
    };

    LoopMount(const std::filesystem::path& folder, const Options& options);
    ~LoopMount();
    LoopMount(const LoopMount&) = delete;
    LoopMount& operator=(const LoopMount&) = delete;

    bool mounted() const { return isMounted; }
    const std::string& whyNot() const { return why; }
    // The mounted file system's root.
    const std::filesystem::path& root() const { return mountPoint; }

    // Fills the file system up but for about `leave` bytes.
    bool fill(std::size_t leave);

    static std::string name(Kind kind) { return kind == Kind::Fat ? "FAT" : "exFAT"; }

private:
    std::filesystem::path image;
    std::filesystem::path mountPoint;
    std::string loopDevice;
    bool isMounted = false;
    std::string why;
};
