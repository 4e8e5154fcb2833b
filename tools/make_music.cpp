// Renders the piece's music, "Fogline", to a 16-bit stereo WAV file.
// Deterministic: the same build writes the same samples every time.
//
// A slow modal pad over a drone, sparse soft bells drifting between the
// speakers, a wash of filtered wind, all in a plain feedback reverb.
// About two and a half minutes; fades in from and out to silence.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int rate = 44100;
constexpr double pi = 3.14159265358979323846;
constexpr double seconds = 156.0;

// Small, fixed-seed generator: the piece must not change between builds.
struct Random {
    std::uint64_t state;
    explicit Random(std::uint64_t seed) : state(seed) {}
    std::uint32_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state >> 33);
    }
    double uniform() { return next() / 2147483648.0; }  // [0, 1)
    double bipolar() { return uniform() * 2.0 - 1.0; }
};

double midiToHz(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

// Raised-cosine ramp from 0 to 1 over [a, b].
double ramp(double t, double a, double b) {
    if (t <= a) return 0.0;
    if (t >= b) return 1.0;
    return 0.5 - 0.5 * std::cos(pi * (t - a) / (b - a));
}

struct OnePole {
    double z = 0.0;
    double process(double x, double coefficient) { return z += coefficient * (x - z); }
};

double lowpassCoefficient(double hz) { return 1.0 - std::exp(-2.0 * pi * hz / rate); }

struct Comb {
    std::vector<double> line;
    std::size_t pos = 0;
    double damp = 0.0;
    double feedback;
    Comb(std::size_t length, double fb) : line(length, 0.0), feedback(fb) {}
    double process(double x) {
        double out = line[pos];
        damp = out * 0.7 + damp * 0.3;
        line[pos] = x + damp * feedback;
        pos = (pos + 1) % line.size();
        return out;
    }
};

struct Allpass {
    std::vector<double> line;
    std::size_t pos = 0;
    explicit Allpass(std::size_t length) : line(length, 0.0) {}
    double process(double x) {
        double delayed = line[pos];
        double out = -x + delayed;
        line[pos] = x + delayed * 0.5;
        pos = (pos + 1) % line.size();
        return out;
    }
};

// Four combs into two allpasses per side; the sides differ in length so the
// tail spreads across the stereo field.
struct Reverb {
    std::vector<Comb> combs;
    std::vector<Allpass> allpasses;
    Reverb(int spread) {
        for (int length : {1557, 1617, 1491, 1422, 1277, 1356}) {
            combs.emplace_back(static_cast<std::size_t>(length * 1.6 + spread), 0.86);
        }
        for (int length : {556, 441, 341}) {
            allpasses.emplace_back(static_cast<std::size_t>(length + spread));
        }
    }
    double process(double x) {
        double sum = 0.0;
        for (auto& c : combs) sum += c.process(x);
        for (auto& a : allpasses) sum = a.process(sum);
        return sum / combs.size();
    }
};

// One chord of the pad, as MIDI notes, and when it sounds.
struct Chord {
    double start;
    std::array<int, 5> notes;
};

// D dorian, slowly: Dm9, Bbmaj7(#11), Fmaj9, Cadd9/E, Gm9, Am7(11), ...
const std::vector<Chord> chords = {
    {0.0, {50, 57, 60, 64, 65}},   {13.0, {46, 53, 57, 60, 64}},  {26.0, {41, 48, 57, 60, 67}},
    {39.0, {40, 48, 55, 62, 67}},  {52.0, {43, 50, 57, 58, 65}},  {65.0, {45, 52, 55, 60, 62}},
    {78.0, {50, 57, 60, 64, 69}},  {91.0, {46, 53, 60, 62, 69}},  {104.0, {41, 48, 55, 64, 69}},
    {117.0, {43, 50, 58, 62, 69}}, {130.0, {45, 52, 57, 60, 67}}, {143.0, {50, 57, 62, 64, 65}},
};

// D dorian without its sixth, for the bells, across two octaves.
const std::array<int, 10> bellNotes = {62, 64, 65, 67, 69, 72, 74, 76, 77, 79};

struct Bell {
    double start;
    double hz;
    double pan;  // 0 left .. 1 right
    double level;
};

std::vector<Bell> scheduleBells(Random& random) {
    std::vector<Bell> bells;
    double t = 9.0;
    int previous = 4;
    while (t < seconds - 14.0) {
        // Wander by small steps so the line sounds like a melody, not dice.
        int step = static_cast<int>(random.next() % 5) - 2;
        int index = std::clamp(previous + step, 0, static_cast<int>(bellNotes.size()) - 1);
        previous = index;
        double level = 0.10 + 0.08 * random.uniform();
        bells.push_back({t, midiToHz(bellNotes[index]), 0.2 + 0.6 * random.uniform(), level});
        if (random.uniform() < 0.3) {
            // An echo a fifth below, softer.
            bells.push_back({t + 0.42, midiToHz(bellNotes[index] - 7), 1.0 - bells.back().pan, level * 0.6});
        }
        t += 1.6 + 2.8 * random.uniform();
        // Let the bells rest while the middle of the piece breathes.
        if (t > 70.0 && t < 80.0) t = 80.0;
    }
    return bells;
}

void writeWav(const std::string& path, const std::vector<std::int16_t>& samples) {
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&out](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    auto u16 = [&out](std::uint16_t v) {
        out.put(static_cast<char>(v & 0xff));
        out.put(static_cast<char>(v >> 8));
    };
    std::uint32_t dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    u32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(dataBytes);
    for (std::int16_t s : samples) u16(static_cast<std::uint16_t>(s));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.wav\n", argv[0]);
        return 2;
    }
    Random random(0x466f676c696e65ull);
    const std::vector<Bell> bells = scheduleBells(random);
    const std::size_t frames = static_cast<std::size_t>(seconds * rate);
    std::vector<double> left(frames, 0.0), right(frames, 0.0);

    // Pad: each chord note is three slightly detuned soft saws through a
    // gentle low-pass, faded in and out across the chord change.
    for (std::size_t c = 0; c < chords.size(); ++c) {
        double start = chords[c].start;
        double end = c + 1 < chords.size() ? chords[c + 1].start : seconds;
        double fadeIn = 4.0, fadeOut = 5.0;
        std::size_t first = static_cast<std::size_t>(std::max(0.0, start - 1.0) * rate);
        std::size_t last = std::min(frames, static_cast<std::size_t>((end + fadeOut) * rate));
        for (std::size_t v = 0; v < chords[c].notes.size(); ++v) {
            double hz = midiToHz(chords[c].notes[v]);
            double pan = 0.5 + 0.35 * std::sin(1.7 * v + c);
            std::array<double, 3> phase{random.uniform(), random.uniform(), random.uniform()};
            const std::array<double, 3> detune{-0.11, 0.0, 0.13};  // in semitones / 10
            OnePole filter, filter2;
            double level = v == 0 ? 0.070 : 0.042;
            for (std::size_t i = first; i < last; ++i) {
                double t = static_cast<double>(i) / rate;
                double env = ramp(t, start - 1.0, start - 1.0 + fadeIn) * (1.0 - ramp(t, end, end + fadeOut));
                if (env <= 0.0) continue;
                double x = 0.0;
                for (int k = 0; k < 3; ++k) {
                    phase[k] += hz * std::pow(2.0, detune[k] / 10.0) / rate;
                    phase[k] -= std::floor(phase[k]);
                    x += 2.0 * phase[k] - 1.0;
                }
                // The filter opens and closes with a slow swell: breathing fog.
                double cutoff = 500.0 + 700.0 * (0.5 + 0.5 * std::sin(2.0 * pi * t / 23.0 + v));
                double k = lowpassCoefficient(cutoff);
                double y = filter2.process(filter.process(x / 3.0, k), k) * env * level;
                left[i] += y * (1.0 - pan);
                right[i] += y * pan;
            }
        }
    }

    // Drone on D, an octave under the pad, swelling in the second half.
    {
        double phase = 0.0, phase5 = 0.0;
        for (std::size_t i = 0; i < frames; ++i) {
            double t = static_cast<double>(i) / rate;
            phase += midiToHz(38) / rate;
            phase5 += midiToHz(45) / rate;
            double swell = 0.6 + 0.4 * std::sin(2.0 * pi * t / 31.0);
            double env = ramp(t, 0.0, 12.0) * (1.0 - ramp(t, seconds - 16.0, seconds - 2.0)) * (0.7 + 0.3 * ramp(t, 60.0, 100.0));
            double y = (std::sin(2.0 * pi * phase) + 0.25 * std::sin(2.0 * pi * phase5)) * 0.06 * swell * env;
            left[i] += y;
            right[i] += y;
        }
    }

    // Wind: noise through two low-passes, its level and colour drifting.
    {
        Random noise(7);
        OnePole l1, l2, r1, r2;
        for (std::size_t i = 0; i < frames; ++i) {
            double t = static_cast<double>(i) / rate;
            double cutoff = 300.0 + 250.0 * std::sin(2.0 * pi * t / 17.0);
            double k = lowpassCoefficient(cutoff);
            double env = ramp(t, 0.0, 20.0) * (1.0 - ramp(t, seconds - 20.0, seconds - 4.0));
            double gust = 0.5 + 0.5 * std::sin(2.0 * pi * t / 11.0) * std::sin(2.0 * pi * t / 29.0);
            double level = 0.05 * env * gust;
            left[i] += l2.process(l1.process(noise.bipolar(), k), k) * level;
            right[i] += r2.process(r1.process(noise.bipolar(), k), k) * level;
        }
    }

    // Bells: a handful of inharmonic partials, the higher ones dying first.
    const std::array<double, 4> ratios{1.0, 2.0, 2.76, 4.07};
    const std::array<double, 4> amplitudes{1.0, 0.45, 0.3, 0.12};
    const std::array<double, 4> decays{0.9, 1.6, 2.4, 3.8};
    for (const Bell& b : bells) {
        std::size_t first = static_cast<std::size_t>(b.start * rate);
        std::size_t last = std::min(frames, first + static_cast<std::size_t>(7.0 * rate));
        for (std::size_t i = first; i < last; ++i) {
            double t = static_cast<double>(i - first) / rate;
            double attack = std::min(1.0, t / 0.012);
            double y = 0.0;
            for (std::size_t p = 0; p < ratios.size(); ++p) {
                y += amplitudes[p] * std::exp(-t * decays[p]) * std::sin(2.0 * pi * b.hz * ratios[p] * t);
            }
            y *= attack * b.level * 0.7;
            left[i] += y * (1.0 - b.pan);
            right[i] += y * b.pan;
        }
    }

    // Room: everything sits in a long, dark reverb.
    Reverb reverbL(0), reverbR(23);
    for (std::size_t i = 0; i < frames; ++i) {
        double mono = 0.5 * (left[i] + right[i]);
        double wetL = reverbL.process(mono);
        double wetR = reverbR.process(mono);
        left[i] = 0.75 * left[i] + 0.9 * wetL;
        right[i] = 0.75 * right[i] + 0.9 * wetR;
    }

    double peak = 1e-9;
    for (std::size_t i = 0; i < frames; ++i) peak = std::max({peak, std::abs(left[i]), std::abs(right[i])});
    double gain = 0.89 / peak;  // about -1 dBFS
    std::vector<std::int16_t> samples(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / rate;
        double master = ramp(t, 0.0, 3.0) * (1.0 - ramp(t, seconds - 6.0, seconds));
        samples[2 * i] = static_cast<std::int16_t>(std::lround(std::clamp(left[i] * gain * master, -1.0, 1.0) * 32767.0));
        samples[2 * i + 1] = static_cast<std::int16_t>(std::lround(std::clamp(right[i] * gain * master, -1.0, 1.0) * 32767.0));
    }
    writeWav(argv[1], samples);
    return 0;
}
