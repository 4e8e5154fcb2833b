#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Plays a sound decoded whole into memory. Without an audio device it logs
// once and stays silent.
class ofSoundPlayer {
public:
    ofSoundPlayer();
    ~ofSoundPlayer();
    ofSoundPlayer(const ofSoundPlayer&) = delete;
    ofSoundPlayer& operator=(const ofSoundPlayer&) = delete;

    // stream must be false: the file is decoded whole. Logs and returns
    // false on a missing or undecodable file.
    bool load(const std::string& fileName, bool stream = false);
    void unload();
    void play();  // once, volume 1, centre, normal speed, no loop
    void stop();
    bool isLoaded() const;
    bool isPlaying() const;

    int getSampleRate() const;
    int getChannels() const;
    const std::vector<std::int16_t>& getSamples() const;  // interleaved

private:
    struct State;
    std::unique_ptr<State> state;
};

// Closes the audio device; called once the app has gone.
void ofSoundShutdown();
