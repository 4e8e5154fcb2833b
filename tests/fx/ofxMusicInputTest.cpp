// The music input against a spectrum and waveform computed here, apart from
// it: a direct DFT of the decoded samples in doubles, banded and smoothed the
// way the header documents; and the texture as an effect's program sees it.

#include "FxTestSupport.h"
#include "ofGLConstants.h"
#include "ofxFXObject.h"
#include "ofxMusicInput.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

using Input = ofxMusicInput;
// Everything below uses this rate, so a frame index is seconds times 44100 and the highest
// frequency the samples can carry is 22050 Hz.
constexpr int rate = 44100;

// Two seconds of stereo: 440 Hz on the left, 3 kHz and a little noise on
// the right.
std::vector<std::int16_t> testSound() {
    std::vector<std::int16_t> samples;
    std::uint32_t noise = 12345;
    for (int i = 0; i < 2 * rate; ++i) {
        const double t = static_cast<double>(i) / rate;
        // Unsigned arithmetic wraps modulo 2^32, so the noise sequence is the same on each run and
        // a failure can be repeated.
        noise = noise * 1664525u + 1013904223u;
        const double left = 0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * t);
        // The top 16 bits scaled by 65536 lie in [0, 1), so the noise stays within 0.005 of zero.
        // The right channel therefore peaks near 0.255 and the left at 0.5, far from overflowing
        // 16 bits.
        const double right = 0.25 * std::sin(2.0 * std::numbers::pi * 3000.0 * t) + 0.01 * ((noise >> 16) / 65536.0 - 0.5);
        samples.push_back(static_cast<std::int16_t>(std::lround(left * 32767.0)));
        samples.push_back(static_cast<std::int16_t>(std::lround(right * 32767.0)));
    }
    return samples;
}

// Expected values for one moment, both with one entry per bin and scaled to 0..1 like the input's
// own arrays.
struct Reference {
    std::vector<double> spectrum;
    std::vector<double> waveform;
};

// Windows the samples before the time, transforms them for several earlier moments too, averages
// the magnitudes with falling weights, and only then groups them into bands and converts to
// decibels. Averaging after the decibel step would give other numbers.
Reference reference(const std::vector<std::int16_t>& stereo, double seconds) {
    const int n = Input::fftSize;
    // Frames outside the sound read as zero, which lets windows overlap its start or end. The sum
    // of two channels over 65536 is their mean over 32768: 16384 on one side and 0 on the other
    // give 0.25.
    auto mono = [&](std::int64_t i) {
        if (i < 0 || i >= static_cast<std::int64_t>(stereo.size() / 2)) return 0.0;
        return (stereo[2 * i] + stereo[2 * i + 1]) / 65536.0;
    };
    // A cosine repeats every n steps, so one table of n entries serves each k * j once the product
    // is reduced modulo n.
    std::vector<double> cosines(n), sines(n);
    for (int j = 0; j < n; ++j) {
        cosines[j] = std::cos(2.0 * std::numbers::pi * j / n);
        sines[j] = std::sin(2.0 * std::numbers::pi * j / n);
    }
    std::vector<double> magnitude(n / 2 + 1, 0.0);
    double weights = 0.0;
    for (int f = 0; f < Input::smoothingFrames; ++f) {
        const double weight = std::pow(Input::smoothing, f);
        weights += weight;
        // The window stops just before this frame: 0.75 s with f = 0 gives 33075, so frames 33075
        // - n to 33074 are used. floor, unlike a plain cast, also rounds negative times toward the
        // earlier frame.
        const auto end = static_cast<std::int64_t>(std::floor((seconds - f * Input::smoothingStep) * rate));
        std::vector<double> x(n);
        for (int j = 0; j < n; ++j) {
            // A Blackman window, dividing by n - 1 so that both ends reach 0.42 - 0.5 + 0.08 = 0.
            const double a = 2.0 * std::numbers::pi * j / (n - 1);
            x[j] = mono(end - n + j) * (0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(2.0 * a));
        }
        for (int k = 0; k <= n / 2; ++k) {
            double re = 0.0, im = 0.0;
            for (int j = 0; j < n; ++j) {
                // The product is formed as long and reduced before it is narrowed to an index.
                const int phase = static_cast<int>((static_cast<long>(k) * j) % n);
                re += x[j] * cosines[phase];
                im -= x[j] * sines[phase];
            }
            magnitude[k] += weight * std::hypot(re, im) / n;
        }
    }
    Reference out;
    const double top = std::min(Input::maxFrequency, rate / 2.0);
    const double spacing = static_cast<double>(rate) / n;
    for (int b = 0; b < Input::bins; ++b) {
        // Bands are equal in ratio, not in width, and each upper edge is the next band's lower
        // edge. With the half-open test below, an FFT line on an edge belongs to one band only.
        const double low = Input::minFrequency * std::pow(top / Input::minFrequency, static_cast<double>(b) / Input::bins);
        const double high = Input::minFrequency * std::pow(top / Input::minFrequency, (b + 1.0) / Input::bins);
        // Magnitudes are never negative, so -1 still standing after the loop means that no FFT
        // line fell inside the band.
        double m = -1.0;
        for (int k = 0; k <= n / 2; ++k) {
            if (k * spacing >= low && k * spacing < high) m = std::max(m, magnitude[k]);
        }
        if (m < 0.0) {
            // A band narrower than the line spacing is read at its geometric centre between two
            // lines: at = 3.25 takes magnitude[3] plus a quarter of the step to magnitude[4].
            const double at = std::sqrt(low * high) / spacing;
            const int k = static_cast<int>(at);
            m = magnitude[k] + (magnitude[k + 1] - magnitude[k]) * (at - k);
        }
        // Dividing by the summed weights turns the sum into an average. The 1e-20 floor keeps the
        // logarithm finite in silence, giving -400 dB, which the clamp then lifts to the bottom of
        // the range.
        const double db = 20.0 * std::log10(std::max(m / weights, 1e-20));
        out.spectrum.push_back(std::clamp((db - Input::minDecibels) / (Input::maxDecibels - Input::minDecibels), 0.0, 1.0));
    }
    const auto now = static_cast<std::int64_t>(std::floor(seconds * rate));
    // Silence sits at 0.5, and a mono value of 0.25 becomes 0.625. The last entry is the frame
    // just before now.
    for (int j = 0; j < Input::bins; ++j) out.waveform.push_back(0.5 + 0.5 * mono(now - Input::bins + j));
    return out;
}

class MusicInputTest : public FxTest {};

// Before the sound, at its start (half the window is silence), inside, at its
// last sample, and after it.
TEST_F(MusicInputTest, TextureHoldsTheSpectrumAndWaveformOfTheSamplesAtTheTime) {
    const std::vector<std::int16_t> sound = testSound();
    Input input;
    ASSERT_TRUE(input.setSound(sound, rate, 2));
    // One input object serves all the times, so anything wrongly carried over from an earlier
    // update would show as a difference from the reference, which starts afresh.
    for (double seconds : {-0.5, 0.03, 0.75, 1.3337, 2.0, 2.5}) {
        SCOPED_TRACE("at " + std::to_string(seconds) + " s");
        input.update(seconds);
        const Reference want = reference(sound, seconds);
        const std::vector<float> texels = input.getTexture().readPixelsRGBA();
        ASSERT_EQ(texels.size(), static_cast<std::size_t>(Input::bins) * 2 * 4);
        int loudest = 0;
        for (int b = 0; b < Input::bins; ++b) {
            // The spectrum gets the wider tolerance because two different transforms and a
            // logarithm lie behind it; a waveform value is one scaled sample.
            EXPECT_NEAR(input.getSpectrum()[b], want.spectrum[b], 2e-3) << "spectrum bin " << b;
            EXPECT_NEAR(input.getWaveform()[b], want.waveform[b], 1e-6) << "waveform sample " << b;
            const RGBA spectrum = pixelAt(texels, Input::bins, b, 0);
            const RGBA waveform = pixelAt(texels, Input::bins, b, 1);
            // Tolerance zero: the texture must hold the very floats the getters return, repeated
            // in red, green and blue with alpha 1.
            expectPixel(spectrum, {input.getSpectrum()[b], input.getSpectrum()[b], input.getSpectrum()[b], 1.0f}, 0.0f, "row 0");
            expectPixel(waveform, {input.getWaveform()[b], input.getWaveform()[b], input.getWaveform()[b], 1.0f}, 0.0f, "row 1");
            if (want.spectrum[b] > want.spectrum[loudest]) loudest = b;
        }
        // Of the times above, only 0.75 and 1.3337 pass this test.
        if (seconds > 0.2 && seconds < 2.0) {
            // The loudest band is the 440 Hz tone's, to within the FFT's
            // spacing (the bands there are narrower than it).
            EXPECT_NEAR(std::sqrt(input.binLow(loudest) * input.binHigh(loudest)), 440.0,
                        static_cast<double>(rate) / Input::fftSize);
        }
        if (seconds < 0.0 || seconds > 2.3) {
            EXPECT_EQ(*std::max_element(input.getSpectrum().begin(), input.getSpectrum().end()), 0.0f) << "silence";
        }
    }
}

// Bound by name, the texture reaches the program as it is: an effect that
// copies it shows both rows unchanged.
TEST_F(MusicInputTest, NamedInputReachesEveryPass) {
    Input input;
    ASSERT_TRUE(input.setSound(testSound(), rate, 2));
    input.update(1.0);
    ofxFXObject copy;
    // A float target keeps the copied values exact, which the equality check at the end needs.
    copy.internalFormat = GL_RGBA32F;
    // The program reads only music, so the picture after three passes is what the last one drew,
    // and it shows the binding still held then.
    copy.passes = 3;
    copy.fragmentCode = R"(uniform sampler2D music;
uniform vec2 resolution;
void main() { gl_FragColor = texture2D(music, gl_FragCoord.xy / resolution); }
)";
    // At the texture's own size each pixel centre falls on a texel centre (x = 0 samples at 0.5 /
    // bins), so filtering mixes in no neighbour.
    copy.allocate(Input::bins, 2);
    ASSERT_TRUE(copy.programOk);
    copy.setNamedInput("music", &input.getTexture());
    copy.runPasses();
    const std::vector<float> shown = copy.getTexture().readPixelsRGBA();
    const std::vector<float> texels = input.getTexture().readPixelsRGBA();
    ASSERT_EQ(shown.size(), texels.size());
    EXPECT_TRUE(std::equal(shown.begin(), shown.end(), texels.begin()));

    // Passing null must remove the entry, not keep a name with no texture.
    copy.setNamedInput("music", nullptr);
    EXPECT_TRUE(copy.namedInputs.empty());
}

TEST_F(MusicInputTest, UnusableSoundOrTimeIsSilence) {
    LogCapture log;
    Input input;
    EXPECT_FALSE(input.setSound(testSound(), 0, 2));
    EXPECT_FALSE(input.setSound(testSound(), rate, 0));
    EXPECT_FALSE(input.load("/nonexistent/music.mp3"));
    EXPECT_EQ(log.count(OF_LOG_ERROR, "/nonexistent/music.mp3"), 1) << log.dump();
    // Each of the three refusals logs exactly one error; the path above accounts for one of them.
    EXPECT_EQ(log.count(OF_LOG_ERROR), 3) << log.dump();
    input.update(1.0);
    EXPECT_EQ(*std::max_element(input.getSpectrum().begin(), input.getSpectrum().end()), 0.0f);
    EXPECT_EQ(input.getWaveform(), std::vector<float>(Input::bins, 0.5f));

    // Times no sound reaches are silence too.
    ASSERT_TRUE(input.setSound(testSound(), rate, 2));
    // A sound is loaded by now, so silence must come from the time itself. Multiplied by the rate,
    // 1e300 lies far outside a 64-bit integer, and NaN fails every ordered comparison, so neither
    // can simply be cast to a frame index.
    for (double seconds : {-1e300, 1e300, std::nan("")}) {
        SCOPED_TRACE(seconds);
        input.update(seconds);
        EXPECT_EQ(*std::max_element(input.getSpectrum().begin(), input.getSpectrum().end()), 0.0f);
        EXPECT_EQ(input.getWaveform(), std::vector<float>(Input::bins, 0.5f));
    }
}

} // namespace
