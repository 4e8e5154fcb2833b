#include "ofImageDecoder.h"

#include <epoxy/egl.h>
#include <epoxy/glx.h>
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Anything larger is a broken or hostile file, not a picture this program
// could use; refusing it keeps a forged header from asking for gigabytes.
constexpr png_uint_32 maxSide = 16384;
constexpr std::size_t maxBytes = std::size_t(256) << 20;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Filled by libpng's error callback before it jumps back.
struct PngError {
    char message[256] = {};
};

void onPngError(png_structp png, png_const_charp message) {
    auto* error = static_cast<PngError*>(png_get_error_ptr(png));
    std::snprintf(error->message, sizeof error->message, "%s", message ? message : "decoder error");
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

struct Decoded {
    std::vector<unsigned char> pixels;
    std::vector<png_bytep> rows;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int channels = 0;
};

// Everything between setjmp and a possible longjmp lives in `out` or in
// libpng's own structures: no object here needs a destructor to run when
// the decoder jumps back, so an error on any corrupt byte unwinds cleanly.
bool decodePng(std::FILE* file, Decoded& out, PngError& error) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, onPngError, onPngWarning);
    if (!png) {
        std::snprintf(error.message, sizeof error.message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::snprintf(error.message, sizeof error.message, "out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file);
    png_set_user_limits(png, maxSide, maxSide);
    png_read_info(png, info);

    // Everything becomes 8-bit grey, RGB or RGBA.
    png_set_expand(png);  // palette -> RGB, low-bit grey -> 8 bit, tRNS -> alpha
    png_set_strip_16(png);
    int colorType = png_get_color_type(png, info);
    if (colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        png_set_gray_to_rgb(png);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    png_uint_32 w = png_get_image_width(png, info);
    png_uint_32 h = png_get_image_height(png, info);
    int channels = png_get_channels(png, info);
    std::size_t rowBytes = png_get_rowbytes(png, info);
    if (w == 0 || h == 0 || rowBytes != std::size_t(w) * channels || rowBytes * h > maxBytes) {
        std::snprintf(error.message, sizeof error.message, "unsupported size %ux%u", unsigned(w), unsigned(h));
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    out.pixels.resize(rowBytes * h);
    out.rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y) {
        out.rows[y] = out.pixels.data() + rowBytes * y;
    }
    png_read_image(png, out.rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    out.width = w;
    out.height = h;
    out.channels = channels;
    return true;
}



} // namespace

bool ofDecodeImage(const std::string& path, ofDecodedImage& out, std::string& error) {
    // Opened without blocking: a FIFO in the image's place would otherwise
    // wait forever for a writer. Only regular files are read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = "not a regular file";
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::unique_ptr<std::FILE, FileCloser> file(::fdopen(fd, "rb"));
    if (!file) {
        ::close(fd);
        error = std::strerror(errno);
        return false;
    }
    unsigned char signature[8] = {};
    if (std::fread(signature, 1, sizeof signature, file.get()) != sizeof signature || png_sig_cmp(signature, 0, sizeof signature) != 0) {
        error = "not a PNG file";
        return false;
    }
    std::rewind(file.get());

    Decoded decoded;
    PngError pngError;
    if (!decodePng(file.get(), decoded, pngError)) {
        error = pngError.message;
        return false;
    }
    out.pixels = std::move(decoded.pixels);
    out.width = static_cast<int>(decoded.width);
    out.height = static_cast<int>(decoded.height);
    out.channels = decoded.channels;
    return true;
}

bool ofHaveGLContext() {
    return glXGetCurrentContext() != nullptr || eglGetCurrentContext() != EGL_NO_CONTEXT;
}
