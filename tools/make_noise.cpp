// Writes the piece's noise picture as a binary PPM (P6): 1920 x 1080 RGB,
// fractal value noise with a little per-pixel grain, from a fixed seed so
// that every run writes the same bytes. tools/make-data.sh turns it into
// data/noise.png.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// Each colour value is built by summing five layers of interpolated lattice noise and adding a
// grain drawn straight from the hash. All randomness comes from hashing coordinates with a seed,
// so no generator state is carried and pixels could be computed in any order. The whole picture is
// held in memory before the output is opened.
constexpr int width = 1920;
constexpr int height = 1080;

std::uint32_t hash(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
    std::uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    h *= 0x297a2d39u;
    h ^= h >> 15;
    return h;
}

// Maps the hash to 0..1, both ends included. A negative coordinate wraps to a large unsigned one,
// which is still a valid input.
double lattice(int x, int y, std::uint32_t seed) { return hash(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), seed) / 4294967295.0; }

double smooth(double t) { return t * t * (3.0 - 2.0 * t); }

double valueNoise(double x, double y, std::uint32_t seed) {
    int x0 = static_cast<int>(std::floor(x));
    int y0 = static_cast<int>(std::floor(y));
    // Eased weights have zero slope at 0 and 1, so cell borders show no creases.
    double fx = smooth(x - x0);
    double fy = smooth(y - y0);
    double a = lattice(x0, y0, seed), b = lattice(x0 + 1, y0, seed);
    double c = lattice(x0, y0 + 1, seed), d = lattice(x0 + 1, y0 + 1, seed);
    return (a + (b - a) * fx) * (1.0 - fy) + (c + (d - c) * fx) * fy;
}

double fractal(double x, double y, std::uint32_t seed) {
    double sum = 0.0, amplitude = 0.5, scale = 1.0 / 240.0;
    for (int octave = 0; octave < 5; ++octave) {
        sum += amplitude * valueNoise(x * scale, y * scale, seed + octave);
        amplitude *= 0.5;
        scale *= 2.0;
    }
    // The amplitudes 0.5 + 0.25 + 0.125 + 0.0625 + 0.03125 add up to 0.96875; dividing by it
    // brings the sum back to 0..1. Changing the octave count changes this divisor.
    return sum / 0.96875;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.ppm\n", argv[0]);
        return 2;
    }
    std::vector<unsigned char> pixels(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int channel = 0; channel < 3; ++channel) {
                // Seeds start at 11, 108 and 205, and each channel uses five in a row, so no two
                // channels share a layer.
                double v = fractal(x, y, 11u + 97u * channel);
                double grain = (lattice(x, y, 5000u + channel) - 0.5) * 0.06;
                // Grain adds up to 0.03 either way, so the clamp must come before the narrowing to
                // a byte.
                pixels[(std::size_t(y) * width + x) * 3 + channel] =
                    static_cast<unsigned char>(std::lround(std::clamp(v + grain, 0.0, 1.0) * 255.0));
            }
        }
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out, "P6\n%d %d\n255\n", width, height);
    bool ok = std::fwrite(pixels.data(), 1, pixels.size(), out) == pixels.size();
    // fclose stands first so that it runs even after a short write; it also reports errors from
    // flushing buffered data.
    ok = std::fclose(out) == 0 && ok;
    return ok ? 0 : 1;
}
