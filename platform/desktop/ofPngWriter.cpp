/*
 * Encodes an array of pixels as a PNG file through libpng. ofSavePng() opens, flushes and closes
 * the file, and writeRows() does the encoding in between. One WriteState links them with the
 * callbacks: it carries the file, the jump target and the error text. A failed write goes through
 * png_error() to onPngError(), which jumps back into writeRows(), and that returns false.
 */
#include "ofPngWriter.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace {

struct WriteState {
    std::jmp_buf jump;
    char message[256] = {};
    std::FILE* file = nullptr;
};

// libpng does not allow an error handler to return, hence the jump. The text is copied first,
// because libpng may have built it in a stack buffer that the jump discards.
[[noreturn]] void onPngError(png_structp png, png_const_charp message) {
    auto* state = static_cast<WriteState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message ? message : "libpng error");
    std::longjmp(state->jump, 1);
}

// An empty handler keeps libpng from printing warnings to stderr, as it does by default.
void onPngWarning(png_structp, png_const_charp) {}

// libpng's own writer says only "Write Error": this one says what the
// system said (a full disk, say).
void writeData(png_structp png, png_bytep data, png_size_t length) {
    auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
    // Cleared so that a nonzero errno after a short write comes from this write and not from an
    // earlier call.
    errno = 0;
    if (std::fwrite(data, 1, length, state->file) != length) {
        png_error(png, errno ? std::strerror(errno) : "write error");
    }
}

void flushData(png_structp png) {
    auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
    errno = 0;
    if (std::fflush(state->file) != 0) {
        png_error(png, errno ? std::strerror(errno) : "write error");
    }
}

// libpng reports failures by longjmp, so this part holds nothing with a
// destructor. On failure state.message says why.
bool writeRows(std::FILE* file, const unsigned char* pixels, int width, int height, int channels,
               WriteState& state) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, onPngError, onPngWarning);
    if (!png) {
        std::snprintf(state.message, sizeof state.message, "libpng could not start");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(state.message, sizeof state.message, "libpng could not start");
        return false;
    }
    // setjmp() gives 0 on the first pass and 1 when onPngError() jumps here. It must run before
    // the libpng calls below, which can fail. png and info are assigned before it and stay
    // unchanged while rows are written, so both can still be used after the jump.
    if (setjmp(state.jump)) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    state.file = file;
    png_set_write_fn(png, &state, writeData, flushData);
    // Level 3 writes several times faster than the default and costs a few
    // per cent of size on these pictures.
    png_set_compression_level(png, 3);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Widened before multiplying, so a large picture does not overflow int. A width of 5 with 3
    // channels gives 15 bytes a row, and row 2 starts at byte 30.
    const std::size_t stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    for (int y = 0; y < height; ++y) {
        png_write_row(png, const_cast<png_bytep>(pixels + stride * static_cast<std::size_t>(y)));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

bool ofSavePng(const std::string& path, const unsigned char* pixels, int width, int height, int channels,
               std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = "cannot write " + path + ": " + why;
        return false;
    };
    // Checked before fopen(), whose "wb" mode would empty an existing file.
    if (width < 1 || height < 1 || (channels != 3 && channels != 4) || !pixels) {
        return fail("no picture to write");
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return fail(std::strerror(errno));
    WriteState state;
    const bool written = writeRows(file, pixels, width, height, channels, state);
    // A full disk often shows only when the last block is flushed.
    errno = 0;
    // Flushed apart from fclose() so that its errno can be saved before closing changes it. Both
    // run even after a failed encoding, so the file is closed on each path.
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    const int flushErrno = errno;
    const bool closed = std::fclose(file) == 0;
    // The encoder's message comes first, since a later flush error is often only a consequence.
    if (!written) return fail(state.message);
    if (!flushed || !closed) return fail(flushErrno ? std::strerror(flushErrno) : "write error");
    return true;
}
