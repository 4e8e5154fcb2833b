/*
 * Keeps one memory file open for the object's lifetime and names it through /proc/self/fd, so the
 * path stays the same while write() replaces the contents.
 */
#include "FuzzFile.h"

#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

FuzzFile::FuzzFile() : fd(::memfd_create("fogline-fuzz", MFD_CLOEXEC)) {
    if (fd < 0) std::abort();
    path = "/proc/self/fd/" + std::to_string(fd);
}

FuzzFile::~FuzzFile() { ::close(fd); }

const std::string& FuzzFile::write(const std::uint8_t* data, std::size_t size) {
    // Without this, a shorter input would keep the previous one's tail.
    if (::ftruncate(fd, 0) != 0) std::abort();
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    return path;
}
