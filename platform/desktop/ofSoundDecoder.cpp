#include "ofSoundDecoder.h"

#include <mpg123.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Longer than anything this program plays; a bound on what a strange file
// can make us hold in memory.
constexpr long maxSeconds = 60 * 60;

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

struct Mpg123Handle {
    mpg123_handle* handle = nullptr;
    ~Mpg123Handle() {
        if (handle) {
            mpg123_close(handle);
            mpg123_delete(handle);
        }
    }
};

} // namespace

ofDecodedSound ofDecodeSound(const std::string& path) {
    ofDecodedSound result;
    FdCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) {
        result.error = std::strerror(errno);
        return result;
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        result.error = "not a regular file";
        return result;
    }
    // The descriptor was opened non-blocking only so that a FIFO could not
    // stall the open; a regular file reads the same either way.
    ::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);

#if MPG123_API_VERSION < 46
    mpg123_init();
#endif
    int err = MPG123_OK;
    Mpg123Handle mh{mpg123_new(nullptr, &err)};
    if (!mh.handle) {
        result.error = mpg123_plain_strerror(err);
        return result;
    }
    mpg123_param(mh.handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    // One output layout whatever the stream: interleaved signed 16-bit
    // stereo at the stream's own rate (mono is spread to both sides).
    mpg123_format_none(mh.handle);
    const long* rates = nullptr;
    std::size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (std::size_t i = 0; i < rateCount; ++i) {
        mpg123_format(mh.handle, rates[i], MPG123_STEREO, MPG123_ENC_SIGNED_16);
    }
    if (mpg123_open_fd(mh.handle, file.fd) != MPG123_OK) {
        result.error = mpg123_strerror(mh.handle);
        return result;
    }

    std::vector<unsigned char> chunk(64 * 1024);
    std::size_t limit = 0;
    for (;;) {
        std::size_t got = 0;
        int rc = mpg123_read(mh.handle, chunk.data(), chunk.size(), &got);
        if (rc == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0;
            int encoding = 0;
            mpg123_getformat(mh.handle, &rate, &channels, &encoding);
            if (result.rate != 0 && rate != result.rate) {
                result.error = "the sample rate changes inside the stream";
                result.samples.clear();
                return result;
            }
            result.rate = rate;
            result.channels = channels;
            limit = std::size_t(rate) * std::size_t(channels) * maxSeconds;
            continue;
        }
        if (rc != MPG123_OK && rc != MPG123_DONE) {
            result.error = mpg123_strerror(mh.handle);
            result.samples.clear();
            return result;
        }
        if (got > 0) {
            const std::size_t count = got / sizeof(std::int16_t);
            if (result.samples.size() + count > limit) {
                result.error = "longer than " + std::to_string(maxSeconds) + " s";
                result.samples = {};
                return result;
            }
            // Grow by doubling, but never past the cap: plain insert would
            // double an hour's worth of samples into two hours' memory.
            if (result.samples.size() + count > result.samples.capacity()) {
                result.samples.reserve(std::min(limit, std::max(result.samples.size() + count, 2 * result.samples.capacity())));
            }
            const auto* begin = reinterpret_cast<const std::int16_t*>(chunk.data());
            result.samples.insert(result.samples.end(), begin, begin + count);
        }
        if (rc == MPG123_DONE) {
            break;
        }
    }
    if (result.samples.empty() || result.rate == 0) {
        result.error = "no MPEG audio found";
        result.samples.clear();
    }
    return result;
}
