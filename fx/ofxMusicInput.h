#pragma once
#include "ofTexture.h"
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The music as an input texture: what it sounds like at the piece's time.
//
// The texture is `bins` x 2 RGBA floats, each value in r, g and b (alpha 1):
//   row 0, the spectrum: bin b covers frequencies from minFrequency to
//     maxFrequency (or half the sample rate, if lower) on a log scale, its
//     loudness mapped from minDecibels..maxDecibels to 0..1;
//   row 1, the waveform: the last `bins` samples up to the time, mono,
//     mapped from -1..1 to 0..1.
// In a program with normalised texture coordinates, texture2D(music,
// vec2(x, 0.25)).r is the spectrum at x and texture2D(music, vec2(x, 0.75)).r
// the waveform.
//
// Everything is computed from the decoded samples at the time given, never
// from the sound device, so a frame has the same music wherever it is made.
// The spectrum is smoothed over time as analysers do (each frame keeps
// `smoothing` of the one 1/60 s before), but as a function of the time
// alone: the weighted mean of the spectra at t, t - 1/60 s, ... back
// `smoothingFrames` frames, so it does not depend on which frames were drawn
// before.
class ofxMusicInput {
public:
    static constexpr int bins = 512;
    static constexpr int fftSize = 2048;  // samples per spectrum, Blackman window
    static constexpr int smoothingFrames = 12;
    static constexpr double smoothing = 0.8;
    static constexpr double smoothingStep = 1.0 / 60.0;
    static constexpr double minFrequency = 20.0;
    static constexpr double maxFrequency = 20000.0;
    static constexpr double minDecibels = -100.0;
    static constexpr double maxDecibels = -30.0;

    ofxMusicInput();
    ~ofxMusicInput();
    ofxMusicInput(const ofxMusicInput&) = delete;
    ofxMusicInput& operator=(const ofxMusicInput&) = delete;

    // The sound, interleaved 16-bit samples (as ofSoundPlayer::getSamples()
    // holds them); false, with a logged error, when rate or channels are not
    // positive. Before any sound, and for times outside it, it is silence.
    bool setSound(const std::vector<std::int16_t>& samples, int sampleRate, int channels);
    // Decodes a sound file (relative names in the data folder); false, with a
    // logged error naming the file, when it cannot.
    bool load(const std::string& fileName);

    // Computes both rows for the piece's elapsed time and uploads them to
    // the texture (allocated on the first call); needs the GL context.
    void update();
    // The same for `seconds` into the sound.
    void update(double seconds);
    // Computes without uploading, for use without a GL context.
    void analyse(double seconds);

    const std::vector<float>& getSpectrum() const { return spectrum; }
    const std::vector<float>& getWaveform() const { return waveform; }
    const ofTexture& getTexture() const { return texture; }
    int getSampleRate() const { return rate; }

    // The sample at `seconds`: floor(seconds * rate), limited to +-2^53. The
    // spectrum's window ends just before it, as does the waveform.
    std::int64_t sampleAt(double seconds) const;
    // The frequency range of spectrum bin b, in Hz.
    double binLow(int b) const;
    double binHigh(int b) const { return binLow(b + 1); }

private:
    // Magnitudes (|X[k]| / fftSize, k = 0 .. fftSize / 2) of the window
    // ending at `end`, added into `sum` with `weight`.
    void addMagnitudes(std::int64_t end, double weight, std::vector<double>& sum);

    struct Fft;
    std::unique_ptr<Fft> fft;
    std::vector<float> mono;  // the sound mixed down, -1..1
    int rate = 0;
    std::vector<float> spectrum;
    std::vector<float> waveform;
    std::vector<float> window;  // Blackman
    std::vector<float> frame;   // scratch: one windowed frame
    std::vector<double> magnitudes;
    std::vector<float> pixels;  // scratch: the texture's rows
    ofTexture texture;
};
