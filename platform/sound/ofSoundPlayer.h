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
    // The same, but a failure is the caller's to tell: false with *error
    // saying which file and why, and no log line.
    bool load(const std::string& fileName, bool stream, std::string* error);
    void unload();
    // Hands the audio device the next partMS of the sound, opening the
    // device if need be; true once it has all of it (or none can be had).
    // play() hands over whatever is left in one go, which for a long sound
    // takes long: a set-up in short steps calls this first, a part a step.
    bool handOver(int partMS);
    void play();  // once, volume 1, centre, normal speed, no loop
    void stop();
    // Live control of a sound that play() has started; before that, both do
    // nothing. A held sound keeps its place, silent, until released, and a
    // release never restarts a sound that has played to its end.
    void setPaused(bool paused);
    // Moves the play position (below 0 counts as 0). Inside the sound, one
    // that had ended plays on from there, or waits there while held; past
    // its end the sound stops.
    void setPositionMS(int ms);
    int getPositionMS() const;
    bool isLoaded() const;
    bool isPlaying() const;

    int getSampleRate() const;
    int getChannels() const;
    const std::vector<std::int16_t>& getSamples() const;  // interleaved
    // The file the sound was loaded from, as it was opened; empty when
    // nothing is loaded.
    const std::string& getPath() const;

private:
    struct State;
    std::unique_ptr<State> state;
};

// Opens the audio device, as the first play() does if need be; false (with
// one logged line, once) when there is none. A set-up in short steps opens
// it in a step of its own.
bool ofSoundOpenDevice();

// The player whose play() was called first (with a sound loaded) since the
// last ofSoundForgetPlayed(), or null: how the framework's tools learn which
// sound a piece plays, so that its videos carry it. A player that is
// destroyed is forgotten.
ofSoundPlayer* ofSoundFirstPlayed();
void ofSoundForgetPlayed();

// Closes the audio device; called once the app has gone.
void ofSoundShutdown();
