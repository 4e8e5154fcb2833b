/*
 * Makes a FAT or exFAT image in a file, attaches it to a loop device and mounts it through FUSE,
 * so that tests can work on a real file system of that kind. The constructor stops at the first
 * step that fails and leaves the reason in why. The destructor undoes what was reached, in
 * reverse: unmount, detach, delete the image.
 */
#include "LoopMount.h"

#include "Programs.h"

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto toolTimeout = 60s;

// Runs a tool; its last line when it failed.
bool tool(const std::vector<std::string>& argv, std::string* why, std::string* output = nullptr) {
    std::string error;
    ProgramResult r = runProgram(argv, toolTimeout, &error);
    if (output) *output = r.output;
    if (r.ok()) return true;
    *why = argv[0] + ": " + (error.empty() ? r.lastLine() : error);
    return false;
}

// Compares the absolute path with the second field of each line in the kernel's mount table;
// getline takes the rest of the line so that the next read starts at a device.
bool isMountPoint(const fs::path& path) {
    std::ifstream mounts("/proc/self/mounts");
    const std::string wanted = fs::absolute(path).string();
    for (std::string device, point, rest; mounts >> device >> point && std::getline(mounts, rest);) {
        if (point == wanted) return true;
    }
    return false;
}

}  // namespace

LoopMount::LoopMount(const fs::path& folder, const Options& options) {
    const bool fat = options.kind == Kind::Fat;
    const char* mkfs = fat ? "mkfs.vfat" : "mkfs.exfat";
    const char* mounter = fat ? "fusefat" : "mount.exfat-fuse";
    for (const char* program : {mkfs, mounter, "losetup", "fusermount"}) {
        // The sbin folder is tried too, since PATH may not include it.
        if (!programOnPath(program) && !programOnPath(std::string("/usr/sbin/") + program)) {
            why = std::string(program) + " is not installed (.ci/packages)";
            return;
        }
    }
    if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0) {
        why = "needs root and /dev/fuse";
        return;
    }
    fs::create_directories(folder);
    image = fs::absolute(folder / (name(options.kind) + ".img"));
    mountPoint = fs::absolute(folder / "mnt");
    fs::create_directories(mountPoint);
    std::error_code ec;
    fs::remove(image, ec);
    { std::ofstream(image).put('\0'); }
    // Extends the one-byte file to its full size: 64 megabytes gives 64 << 20 = 67108864 bytes.
    fs::resize_file(image, options.megabytes << 20, ec);
    if (ec) {
        why = "cannot make the image: " + ec.message();
        return;
    }
    const std::string mkfsPath = programOnPath(mkfs) ? mkfs : std::string("/usr/sbin/") + mkfs;
    if (!tool({mkfsPath, image.string()}, &why)) return;
    std::string device;
    if (!tool({"losetup", "--find", "--show", image.string()}, &why, &device)) return;
    while (!device.empty() && (device.back() == '\n' || device.back() == ' ')) device.pop_back();
    // Kept before mounting, so that the destructor detaches the device even when the mount fails.
    loopDevice = device;
    std::vector<std::string> mount;
    if (fat) {
        mount = {"fusefat", "-o", options.readOnly ? "ro" : "rw+", loopDevice, mountPoint.string()};
    } else {
        const std::string exfat = programOnPath(mounter) ? mounter : std::string("/usr/sbin/") + mounter;
        mount = {exfat, "-o", options.readOnly ? "ro" : "rw", loopDevice, mountPoint.string()};
    }
    if (!tool(mount, &why)) return;
    // FUSE daemons go to the background once the mount is there.
    for (int i = 0; i < 100 && !isMountPoint(mountPoint); ++i) std::this_thread::sleep_for(50ms);
    // Asked again after the wait of up to 100 * 50 ms, about 5 seconds, because the loop also ends
    // when time runs out.
    isMounted = isMountPoint(mountPoint);
    if (!isMounted) why = std::string(mounter) + " did not mount " + mountPoint.string();
}

LoopMount::~LoopMount() {
    std::string ignored;
    if (isMounted) {
        // The daemon may still be busy with a file a test just closed.
        for (int i = 0; i < 50 && !tool({"fusermount", "-u", mountPoint.string()}, &ignored); ++i) {
            std::this_thread::sleep_for(100ms);
        }
    }
    // Separate from isMounted, as a device can be attached with nothing mounted.
    if (!loopDevice.empty()) {
        for (int i = 0; i < 50 && !tool({"losetup", "-d", loopDevice}, &ignored); ++i)
            std::this_thread::sleep_for(100ms);
    }
    std::error_code ec;
    if (!image.empty()) fs::remove(image, ec);
}

// Needs a mounted image: otherwise the mount point is a plain folder and the filler goes to the
// file system that holds it. A true result does not promise that exactly leave bytes remain, since
// writing also stops at the first stream error.
bool LoopMount::fill(std::size_t leave) {
    struct statvfs st {};
    if (statvfs(mountPoint.c_str(), &st) != 0) return false;
    const std::size_t available = static_cast<std::size_t>(st.f_bavail) * st.f_frsize;
    if (available <= leave) return true;
    std::ofstream out(mountPoint / "filler.bin", std::ios::binary);
    const std::vector<char> block(1 << 16, 'x');
    for (std::size_t left = available - leave; left > 0 && out;) {
        // The last block may be short: 150000 bytes go out as 65536, 65536 and 18928.
        const std::size_t n = std::min(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    return true;
}
