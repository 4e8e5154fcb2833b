/*
 * Checks a finished segment's files against what the plan says they should be. checkPngs opens the
 * segment's PNG folder, compares its entries with the expected frame names and passes each open
 * frame to pngSize, which reads only the start and end of the file. checkVideo judges a video by
 * what VideoStreams::probe reports about it. Each check stops at the first mismatch, describes it
 * in the error and returns nullopt; on success the size found goes back to the caller, which
 * matters when the plan did not know it.
 */
#include "SegmentCheck.h"

#include "PngFrameNames.h"
#include "VideoCheck.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// The IHDR chunk: length 13, its type, then width, height, bit depth,
// colour type, compression, filter, interlace.
constexpr std::size_t headerEnd = 8 + 8 + 13;
// An empty IEND chunk with its CRC: the last twelve bytes of every whole PNG.
constexpr unsigned char trailer[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
constexpr int rgbColourType = 2;

bool fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

// PNG stores its integers most significant byte first: the bytes 00 00 07 80 give 0x780, or 1920.
std::uint32_t bigEndian(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// pread takes its own offset, so the descriptor's file position never moves. Short reads are
// continued and interrupted ones retried; reaching the end of the file before size bytes is a
// failure.
bool readAt(int fd, unsigned char* into, std::size_t size, off_t offset) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = pread(fd, into + got, size - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

std::string sizeText(const SegmentPlan::Size& s) { return std::to_string(s.width) + " x " + std::to_string(s.height); }

}  // namespace

std::optional<SegmentPlan::Size> SegmentCheck::pngSize(int fd, const std::string& name, std::string* error) {
    struct stat st {};
    unsigned char head[headerEnd];
    unsigned char tail[sizeof trailer];
    // The smallest accepted file is 29 header bytes plus the 12 of the trailer, 41 in all, which
    // also keeps the tail's offset below from going negative.
    if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(headerEnd + sizeof trailer) ||
        !readAt(fd, head, sizeof head, 0) || std::memcmp(head, signature, sizeof signature) != 0) {
        fail(error, name + " is not a PNG");
        return std::nullopt;
    }
    // Offsets follow the 8-byte signature: chunk length at 8, type at 12, width at 16, height at
    // 20, bit depth at 24 and colour type at 25.
    if (bigEndian(head + 8) != 13 || std::memcmp(head + 12, "IHDR", 4) != 0) {
        fail(error, name + " is not a PNG: it has no header");
        return std::nullopt;
    }
    const std::uint32_t width = bigEndian(head + 16), height = bigEndian(head + 20);
    if (head[24] != 8 || head[25] != rgbColourType) {
        fail(error, name + " is not an 8-bit RGB PNG as the capture writes");
        return std::nullopt;
    }
    // Reading the end catches a file whose writing stopped halfway, which its header alone would
    // not show. The image data in between is not decoded.
    if (!readAt(fd, tail, sizeof tail, st.st_size - static_cast<off_t>(sizeof tail)) ||
        std::memcmp(tail, trailer, sizeof trailer) != 0) {
        fail(error, name + " is not a whole PNG: it does not end as one");
        return std::nullopt;
    }
    // The upper bound also guarantees that both values fit the int fields they are cast to.
    if (width < 1 || height < 1 || width > 1000000 || height > 1000000) {
        fail(error, name + " is not a PNG of a sensible size");
        return std::nullopt;
    }
    return SegmentPlan::Size{static_cast<int>(width), static_cast<int>(height)};
}

std::optional<SegmentPlan::Size> SegmentCheck::checkPngs(const WorkFolder& folder, const fs::path& pngFolder,
                                                         const Segment& segment,
                                                         const std::optional<SegmentPlan::Size>& expected,
                                                         std::string* error) {
    auto opened = WorkFile::openFolder(folder.path(), pngFolder.lexically_relative(folder.path()), error);
    if (!opened) return std::nullopt;
    std::set<std::string> wanted;
    // last() is inclusive, hence the <=. The names are built the same way as the frames' own, so
    // comparing strings is enough.
    for (std::int64_t k = segment.first; k <= segment.last(); ++k) wanted.insert(PngFrameNames::fileName(k));
    // Nothing but its frames: another frame or file there would be one the
    // join puts beside them, or one the plan does not make.
    std::string stranger;
    for (const auto& [name, kind] : opened->entries()) {
        if (!wanted.count(name)) {
            stranger = name;
            break;
        }
    }
    if (!stranger.empty()) {
        fail(error, pngFolder.string() + " holds " + stranger + ", which is not one of the segment's frames");
        return std::nullopt;
    }
    // Without a planned size the first frame sets the size, and the others are held to it. With
    // one, the first frame is already compared.
    std::optional<SegmentPlan::Size> size = expected;
    for (const auto& name : wanted) {
        const fs::path path = pngFolder / name;
        // A frame that is missing from the folder shows up here, when it cannot be opened.
        auto frame = WorkFile::openAt(*opened, name, O_RDONLY, path, error);
        if (!frame) return std::nullopt;
        auto found = pngSize(frame->fd(), path.string(), error);
        if (!found) return std::nullopt;
        if (size && !(*found == *size)) {
            fail(error, path.string() + " is a frame of " + sizeText(*found) + ", not " + sizeText(*size) +
                            (expected ? " as planned" : " as the segment's other frames"));
            return std::nullopt;
        }
        size = found;
    }
    return size;
}

std::optional<SegmentCheck::Found> SegmentCheck::checkVideo(const WorkFolder& folder, const fs::path& file,
                                                            const Segment& segment,
                                                            const std::optional<SegmentPlan::Size>& expected,
                                                            std::string* error) {
    // ffprobe opens it by name: a regular file of the folder, not a link.
    if (!WorkFile::open(folder.path(), file.lexically_relative(folder.path()), O_RDONLY, error)) return std::nullopt;
    auto streams = VideoStreams::probe(file.string(), error);
    if (!streams) return std::nullopt;
    const std::string name = "the video " + file.string();
    const SegmentPlan::Size size{streams->width, streams->height};
    std::string wrong;
    // The order matters for the message: stream counts come first, since codec, size and frame
    // count describe a segment only when there is exactly one video stream. Only the first
    // mismatch is reported.
    if (streams->videoStreams != 1) {
        wrong = "has " + std::to_string(streams->videoStreams) + " video streams, not 1";
    } else if (streams->audioStreams != 0) {
        wrong = "has sound; a segment has none (the join adds it)";
    } else if (streams->codec != videoCodec || streams->pixelFormat != videoPixelFormat) {
        wrong =
            "is " + streams->codec + " in " + streams->pixelFormat + ", not " + videoCodec + " in " + videoPixelFormat;
    } else if (expected && !(size == *expected)) {
        wrong = "is of " + sizeText(size) + ", not " + sizeText(*expected) + " as planned";
    } else if (streams->frames != segment.frames) {
        // An expected 120 frames that decode to 119 fail here, even if everything else about the
        // stream fits.
        wrong = "decodes to " + std::to_string(streams->frames) + " frames, not " + std::to_string(segment.frames);
    }
    if (!wrong.empty()) {
        fail(error, name + " " + wrong);
        return std::nullopt;
    }
    return Found{size, streams->codec, streams->pixelFormat};
}
