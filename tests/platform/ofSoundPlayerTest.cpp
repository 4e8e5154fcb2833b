#include "GLTestContext.h"
#include "ofSoundPlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

const std::string fixtures = FOGLINE_SOURCE_DIR "/tests/platform/fixtures/";

// sine-1s.mp3 was encoded by LAME from 1 s at 44.1 kHz: 440 Hz on the left,
// 660 Hz on the right, amplitude 0.5 (see make-fixtures.py).
constexpr int rate = 44100;
constexpr double amplitude = 0.5;

// Normalised correlation of one channel with the source sine over the
// middle half second, and the gain there. A sine matches itself every
// period, so the encoder's delay is taken from the sound's onset and only
// refined around it.
struct Match {
    double correlation = 0.0;
    double gain = 0.0;
    int lag = 0;
};

Match matchSine(const std::vector<std::int16_t>& samples, int channel, double hz) {
    const int frames = static_cast<int>(samples.size() / 2);
    int onset = 0;
    while (onset < frames && std::abs(samples[2 * onset + channel]) < 600) {
        ++onset;
    }
    Match best;
    const int from = rate / 4;
    const int length = rate / 2;
    for (int lag = std::max(0, onset - 40); lag <= onset + 40 && from + lag + length <= frames; ++lag) {
        double sxy = 0, sxx = 0, syy = 0;
        for (int i = from; i < from + length; ++i) {
            double x = samples[2 * (i + lag) + channel] / 32768.0;
            double y = amplitude * std::sin(2.0 * M_PI * hz * i / rate);
            sxy += x * y;
            sxx += x * x;
            syy += y * y;
        }
        double c = sxy / std::sqrt(sxx * syy + 1e-30);
        if (c > best.correlation) {
            best = {c, std::sqrt(sxx / syy), lag};
        }
    }
    return best;
}

TEST(ofSoundPlayer, HoldsTheWholeDecodedSound) {
    LogCapture log;
    ofSoundPlayer player;
    ASSERT_TRUE(player.load(fixtures + "sine-1s.mp3")) << log.dump();
    EXPECT_EQ(log.count(OF_LOG_ERROR), 0) << log.dump();
    EXPECT_TRUE(player.isLoaded());
    EXPECT_EQ(player.getSampleRate(), rate);
    ASSERT_EQ(player.getChannels(), 2);
    const auto& samples = player.getSamples();
    const std::size_t frames = samples.size() / 2;
    // One second, plus at most the encoder's delay and padding.
    EXPECT_GE(frames, std::size_t(rate));
    EXPECT_LE(frames, std::size_t(rate + 3000));

    Match left = matchSine(samples, 0, 440.0);
    Match right = matchSine(samples, 1, 660.0);
    EXPECT_GT(left.correlation, 0.99);
    EXPECT_GT(right.correlation, 0.99);
    EXPECT_NEAR(left.gain, 1.0, 0.08);
    EXPECT_NEAR(right.gain, 1.0, 0.08);
    EXPECT_NEAR(left.lag, right.lag, 2) << "the channels stay aligned";
    EXPECT_LE(left.lag, 2400) << "at most the encoder's delay";
}

TEST(ofSoundPlayer, UnreadableFilesLogOneErrorAndStayUnloaded) {
    // A lambda per case: an ASSERT ends its case, the others still run.
    for (const char* file : {"does-not-exist.mp3", "empty.mp3", "not-an-mp3.mp3", "random-bytes.mp3", ""}) [&] {
        std::string path = fixtures + file;  // "" names the folder itself
        SCOPED_TRACE(path);
        ofSoundPlayer player;
        ASSERT_TRUE(player.load(fixtures + "sine-1s.mp3"));
        LogCapture log;
        EXPECT_FALSE(player.load(path));
        EXPECT_EQ(log.count(OF_LOG_ERROR), 1) << log.dump();
        EXPECT_EQ(log.lines().size(), 1u) << log.dump();
        EXPECT_FALSE(player.isLoaded());
        EXPECT_TRUE(player.getSamples().empty());
        player.play();  // unloaded: silent, and nothing more to say
        EXPECT_FALSE(player.isPlaying());
        EXPECT_EQ(log.lines().size(), 1u) << log.dump();

        // Asked for the reason, it returns the line's text and logs nothing.
        ASSERT_TRUE(player.load(fixtures + "sine-1s.mp3"));
        std::string why;
        EXPECT_FALSE(player.load(path, false, &why));
        EXPECT_FALSE(player.isLoaded());
        EXPECT_EQ("load(): " + why, log.lines()[0].message);
        EXPECT_EQ(log.lines().size(), 1u) << log.dump();
    }();
}

// Through OpenAL Soft's null output, which plays in real time to nowhere:
// the source's own state and offset say what the player did. The sound
// handed over whole by play(), and a quarter second at a time beforehand,
// so that the places below lie in different buffers of the source.
class ofSoundPlayerHandOver : public ::testing::TestWithParam<int> {};

TEST_P(ofSoundPlayerHandOver, PauseAndSeekKeepThePlaceAndNeverReplayAnEndedSoundByThemselves) {
    ofSoundShutdown();
    ::setenv("ALSOFT_DRIVERS", "null", 1);
    ofSoundPlayer player;
    ASSERT_TRUE(player.load(fixtures + "tone-1500ms.mp3"));
    player.setPaused(true);  // before play(): nothing to hold
    player.setPositionMS(700);
    if (const int partMS = GetParam(); partMS > 0) {
        int parts = 1;
        while (!player.handOver(partMS)) {
            ++parts;
            ASSERT_LT(parts, 100) << "the hand-over never ends";
        }
        EXPECT_GE(parts, 1500 / partMS) << "a part a call";
        EXPECT_FALSE(player.isPlaying()) << "handed over, not started";
    }
    player.play();
    ASSERT_TRUE(player.isPlaying()) << "no audio device";
    constexpr int slack = 60;  // ms: the mixer's update period and then some

    player.setPaused(true);
    const int held = player.getPositionMS();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(player.getPositionMS(), held) << "a held sound keeps its place";
    player.setPositionMS(1000);
    EXPECT_NEAR(player.getPositionMS(), 1000, slack);
    EXPECT_FALSE(player.isPlaying()) << "moved while held, and still held";
    player.setPaused(false);
    EXPECT_TRUE(player.isPlaying());
    EXPECT_NEAR(player.getPositionMS(), 1000, slack);

    player.setPositionMS(5000);
    EXPECT_FALSE(player.isPlaying()) << "past the end: stopped";
    player.setPaused(true);
    player.setPaused(false);
    EXPECT_FALSE(player.isPlaying()) << "a release does not replay an ended sound";

    player.setPositionMS(300);
    EXPECT_TRUE(player.isPlaying()) << "a seek back into the sound plays it from there";
    EXPECT_NEAR(player.getPositionMS(), 300, slack);

    player.setPositionMS(5000);
    player.setPaused(true);
    player.setPositionMS(200);
    EXPECT_FALSE(player.isPlaying()) << "held: it waits at the new place";
    player.setPaused(false);
    EXPECT_TRUE(player.isPlaying());
    EXPECT_NEAR(player.getPositionMS(), 200, slack) << "and starts there, not from the top";
    player.unload();
    ofSoundShutdown();
}

INSTANTIATE_TEST_SUITE_P(WholeOrInParts, ofSoundPlayerHandOver, ::testing::Values(0, 250),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("Whole") : "Parts" + std::to_string(info.param);
                         });

} // namespace
