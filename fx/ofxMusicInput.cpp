/*
 * Turns a decoded sound into a smoothed log-frequency spectrum and a waveform, and uploads both as
 * the rows of one texture. setSound, which load also ends in, mixes the samples down to mono;
 * analyse reads that mix up to the requested time, with addMagnitudes summing one windowed
 * transform after another. update runs analyse, then copies both rows out. The scratch arrays are
 * members, so one object cannot analyse on two threads at once.
 */
#include "ofxMusicInput.h"
#include "ofClock.h"
#include "ofGLConstants.h"
#include "ofLog.h"
#include "ofSoundDecoder.h"
#include "ofUtils.h"

// kissfft's real transform: the framework's only FFT, in its header-only
// C++ form, so that the desktop and the web builds run the same code. Plain
// arithmetic on arrays, it belongs with the framework that uses it rather
// than with the platform layer.
#include <kissfft.hh>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

// A real transform of fftSize samples is kissfft's complex one of half as
// many, unpacked: bin 0 holds the DC term in its real part and the Nyquist
// term in its imaginary part.
struct ofxMusicInput::Fft {
    kissfft<float> half{fftSize / 2, false};
    std::vector<std::complex<float>> out = std::vector<std::complex<float>>(fftSize / 2);
};

ofxMusicInput::ofxMusicInput()
    : fft(std::make_unique<Fft>()), spectrum(bins, 0.0f), waveform(bins, 0.5f), window(fftSize), frame(fftSize),
      magnitudes(fftSize / 2 + 1), pixels(static_cast<std::size_t>(bins) * 2 * 4) {
    // The taper runs from about 0 at both ends (0.42 - 0.5 + 0.08) to about 1 in the middle (0.42
    // + 0.5 + 0.08).
    for (int n = 0; n < fftSize; ++n) {
        const double x = 2.0 * std::numbers::pi * n / (fftSize - 1);
        window[n] = static_cast<float>(0.42 - 0.5 * std::cos(x) + 0.08 * std::cos(2.0 * x));
    }
}

ofxMusicInput::~ofxMusicInput() = default;

bool ofxMusicInput::setSound(const std::vector<std::int16_t>& samples, int sampleRate, int channels) {
    // A rejected call returns before anything is stored, so the earlier sound stays in use.
    if (sampleRate <= 0 || channels <= 0) {
        ofLogError("ofxMusicInput::setSound()", "a sound needs a positive sample rate and channel count, not " +
                                                    std::to_string(sampleRate) + " Hz and " +
                                                    std::to_string(channels) + " channels");
        return false;
    }
    rate = sampleRate;
    // Integer division drops an incomplete last frame: 7 samples in 2 channels give 3 mono
    // samples.
    const std::size_t count = samples.size() / static_cast<std::size_t>(channels);
    mono.assign(count, 0.0f);
    for (std::size_t i = 0; i < count; ++i) {
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c) {
            sum += static_cast<float>(samples[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)]);
        }
        // Dividing by the channel count too keeps the mix within -1..1: stereo samples 16384 and 0
        // give 0.25.
        mono[i] = sum / (32768.0f * static_cast<float>(channels));
    }
    return true;
}

bool ofxMusicInput::load(const std::string& fileName) {
    const std::string path = ofToDataPath(fileName);
    ofDecodedSound sound = ofDecodeSound(path);
    if (!sound.error.empty()) {
        ofLogError("ofxMusicInput::load()", "cannot use " + path + ": " + sound.error);
        return false;
    }
    return setSound(sound.samples, static_cast<int>(sound.rate), sound.channels);
}

std::int64_t ofxMusicInput::sampleAt(double seconds) const {
    // Far outside any sound (and not a number) is silence, without
    // overflowing the sample arithmetic.
    constexpr double far = 9007199254740992.0;  // 2^53
    const double sample = std::floor(seconds * rate);
    // NaN is tested first because clamp would pass it through, and converting it to an integer is
    // undefined.
    return static_cast<std::int64_t>(std::isnan(sample) ? -far : std::clamp(sample, -far, far));
}

double ofxMusicInput::binLow(int b) const {
    const double top = std::min(maxFrequency, rate / 2.0);
    // Equal steps of b multiply the frequency equally: at 48000 Hz bin 0 starts at 20 Hz, bin 256
    // near 632 Hz, and b = bins gives the top itself, which binHigh needs for the last bin.
    return minFrequency * std::pow(top / minFrequency, static_cast<double>(b) / bins);
}

void ofxMusicInput::addMagnitudes(std::int64_t end, double weight, std::vector<double>& sum) {
    const std::int64_t begin = end - fftSize;
    const auto size = static_cast<std::int64_t>(mono.size());
    for (int n = 0; n < fftSize; ++n) {
        const std::int64_t i = begin + n;
        frame[n] = i >= 0 && i < size ? mono[static_cast<std::size_t>(i)] * window[n] : 0.0f;
    }
    fft->half.transform_real(frame.data(), fft->out.data());
    sum[0] += weight * std::abs(static_cast<double>(fft->out[0].real())) / fftSize;
    sum[fftSize / 2] += weight * std::abs(static_cast<double>(fft->out[0].imag())) / fftSize;
    for (int k = 1; k < fftSize / 2; ++k) {
        sum[k] += weight * std::abs(std::complex<double>(fft->out[k])) / fftSize;
    }
}

void ofxMusicInput::analyse(double seconds) {
    if (rate <= 0) {
        std::fill(spectrum.begin(), spectrum.end(), 0.0f);
        std::fill(waveform.begin(), waveform.end(), 0.5f);
        return;
    }
    const std::int64_t now = sampleAt(seconds);
    // addMagnitudes only adds, so the last call's sums must go first.
    std::fill(magnitudes.begin(), magnitudes.end(), 0.0);
    double weight = 1.0;
    double total = 0.0;
    for (int f = 0; f < smoothingFrames; ++f) {
        // Weights run 1, 0.8, 0.64 and so on; dividing by their total, about 4.66, later leaves a
        // steady tone at its own level.
        addMagnitudes(sampleAt(seconds - f * smoothingStep), weight, magnitudes);
        total += weight;
        weight *= smoothing;
    }
    const double binWidth = static_cast<double>(rate) / fftSize;
    for (int b = 0; b < bins; ++b) {
        const double low = binLow(b);
        const double high = binHigh(b);
        // The loudest FFT bin inside the band; a band narrower than the FFT's
        // spacing (the low end) interpolates at its centre instead.
        const int first = static_cast<int>(std::ceil(low / binWidth));
        // No real magnitude is negative, so -1 still standing after the loop means that no FFT bin
        // fell inside the band.
        double magnitude = -1.0;
        for (int k = first; k <= fftSize / 2 && k * binWidth < high; ++k) {
            magnitude = std::max(magnitude, magnitudes[k]);
        }
        if (magnitude < 0.0) {
            // At 48000 Hz the FFT bins lie 23.4 Hz apart and band 0 covers about 20 to 20.3 Hz;
            // its centre is at 0.86, so the result is 0.14 of bin 0 plus 0.86 of bin 1.
            const double at = std::sqrt(low * high) / binWidth;
            const int k = std::min(static_cast<int>(at), fftSize / 2 - 1);
            const double t = at - k;
            magnitude = magnitudes[k] * (1.0 - t) + magnitudes[k + 1] * t;
        }
        // The floor keeps the logarithm finite in silence: 1e-20 is -400 dB, which clamps to 0. A
        // level of -65 dB gives 0.5.
        const double decibels = 20.0 * std::log10(std::max(magnitude / total, 1e-20));
        spectrum[b] = static_cast<float>(std::clamp((decibels - minDecibels) / (maxDecibels - minDecibels), 0.0, 1.0));
    }
    const auto size = static_cast<std::int64_t>(mono.size());
    for (int n = 0; n < bins; ++n) {
        const std::int64_t i = now - bins + n;
        const float sample = i >= 0 && i < size ? mono[static_cast<std::size_t>(i)] : 0.0f;
        waveform[n] = std::clamp(0.5f + 0.5f * sample, 0.0f, 1.0f);
    }
}

void ofxMusicInput::update() {
    update(static_cast<double>(ofGetElapsedTimeNanos()) / 1e9);
}

void ofxMusicInput::update(double seconds) {
    analyse(seconds);
    if (!texture.isAllocated()) {
        texture.allocate(bins, 2, GL_RGBA32F);
    }
    for (int row = 0; row < 2; ++row) {
        const std::vector<float>& values = row == 0 ? spectrum : waveform;
        for (int b = 0; b < bins; ++b) {
            // Row 1, value 3 starts at float (512 + 3) * 4 = 2060.
            float* pixel = &pixels[(static_cast<std::size_t>(row) * bins + static_cast<std::size_t>(b)) * 4];
            pixel[0] = pixel[1] = pixel[2] = values[b];
            pixel[3] = 1.0f;
        }
    }
    texture.loadData(pixels.data(), bins, 2, GL_RGBA);
}
