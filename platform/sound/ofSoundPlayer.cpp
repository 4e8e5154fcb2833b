#include "ofSoundPlayer.h"

#include "ofLog.h"
#include "ofSoundDecoder.h"
#include "ofUtils.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr const char* module = "ofSoundPlayer";

// The one audio device of the process, opened at the first play.
struct AudioDevice {
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    bool tried = false;
    // Bumped on shutdown: players holding AL objects of an older context
    // must not touch them again.
    int generation = 0;
};

AudioDevice& audio() {
    static AudioDevice a;
    return a;
}

// Opening a device makes OpenAL Soft and the sound systems under it (ALSA
// above all) print their own diagnostics straight to stderr, a screenful on
// a machine without a sound card. While the device is being opened, stderr
// goes to a scratch file; its last line becomes the detail of our one error.
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        scratch = std::tmpfile();
        saved = scratch ? ::dup(STDERR_FILENO) : -1;
        if (saved >= 0) {
            ::dup2(::fileno(scratch), STDERR_FILENO);
        }
    }
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Restores stderr and returns the last non-empty line written meanwhile.
    std::string restore() {
        std::string last;
        if (saved >= 0) {
            std::fflush(stderr);
            ::dup2(saved, STDERR_FILENO);
            ::close(saved);
            saved = -1;
            std::rewind(scratch);
            char line[512];
            while (std::fgets(line, sizeof line, scratch)) {
                std::string text(line);
                while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
                    text.pop_back();
                }
                if (!text.empty()) {
                    last = text;
                }
            }
        }
        if (scratch) {
            std::fclose(scratch);
            scratch = nullptr;
        }
        return last;
    }

private:
    std::FILE* scratch = nullptr;
    int saved = -1;
};

// `caller` names the function the log lines come from.
bool ensureDevice(const char* caller) {
    auto& a = audio();
    if (a.context) {
        return true;
    }
    if (a.tried) {
        return false;
    }
    a.tried = true;
    StderrCapture capture;
    a.device = alcOpenDevice(nullptr);
    std::string detail = capture.restore();
    if (!a.device) {
        ofLogError(module, std::string(caller) + ": no audio device could be opened; the sound stays silent" +
                               (detail.empty() ? std::string() : " (" + detail + ")"));
        return false;
    }
    a.context = alcCreateContext(a.device, nullptr);
    if (!a.context || !alcMakeContextCurrent(a.context)) {
        ofLogError(module, std::string(caller) + ": the audio device gave no usable context; the sound stays silent");
        if (a.context) {
            alcDestroyContext(a.context);
        }
        alcCloseDevice(a.device);
        a.context = nullptr;
        a.device = nullptr;
        return false;
    }
    return true;
}

} // namespace

bool ofSoundOpenDevice() { return ensureDevice("ofSoundOpenDevice()"); }

namespace {

ofSoundPlayer*& firstPlayed() {
    static ofSoundPlayer* player = nullptr;
    return player;
}

}  // namespace

ofSoundPlayer* ofSoundFirstPlayed() { return firstPlayed(); }
void ofSoundForgetPlayed() { firstPlayed() = nullptr; }

struct ofSoundPlayer::State {
    std::vector<std::int16_t> samples;
    int rate = 0;
    int channels = 0;
    bool loaded = false;
    // The sound goes to the device as buffers queued on one source, in
    // order: play() hands over all that is left in one, handOver() a part
    // at a time. An offset on the source counts from the queue's start.
    std::vector<ALuint> buffers;
    long long handedFrames = 0;
    ALuint source = 0;
    int generation = -1;
    // The device refused the sound: play() does not try again (nor log
    // again) until it is loaded anew.
    bool refused = false;
    bool paused = false;
    // A seek into a sound that had ended, made while held: the release
    // plays it from there.
    bool startOnRelease = false;

    std::string path;

    bool haveAlObjects() const { return source != 0 && generation == audio().generation && audio().context; }

    long long frames() const { return channels > 0 ? static_cast<long long>(samples.size()) / channels : 0; }

    void releaseAl() {
        if (haveAlObjects()) {
            alSourceStop(source);
            alSourcei(source, AL_BUFFER, 0);
            alDeleteSources(1, &source);
            if (!buffers.empty()) {
                alDeleteBuffers(static_cast<ALsizei>(buffers.size()), buffers.data());
            }
        }
        source = 0;
        buffers.clear();
        handedFrames = 0;
        generation = -1;
    }

    // Queues up to `partFrames` more of the sound; true once all of it is
    // queued, or when the device refused it (logged once).
    bool handOverPart(long long partFrames, const char* caller) {
        if (!loaded || refused || !ensureDevice(caller)) {
            return true;
        }
        alGetError();
        if (!haveAlObjects()) {
            // None yet, or the device was closed under an older one.
            source = 0;
            buffers.clear();
            handedFrames = 0;
            alGenSources(1, &source);
            if (alGetError() != AL_NO_ERROR) {
                source = 0;
                return refuse(caller, "no source");
            }
            generation = audio().generation;
            alSourcei(source, AL_LOOPING, AL_FALSE);
            alSourcef(source, AL_GAIN, 1.0f);
            alSourcef(source, AL_PITCH, 1.0f);
            alSource3f(source, AL_POSITION, 0.0f, 0.0f, 0.0f);
            alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
        }
        const long long count = std::min(std::max(partFrames, 1LL), frames() - handedFrames);
        if (count <= 0) {
            return true;
        }
        ALuint buffer = 0;
        alGenBuffers(1, &buffer);
        alBufferData(buffer, channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16,
                     samples.data() + handedFrames * channels,
                     static_cast<ALsizei>(count * channels * static_cast<long long>(sizeof(std::int16_t))), rate);
        alSourceQueueBuffers(source, 1, &buffer);
        if (ALenum e = alGetError(); e != AL_NO_ERROR) {
            if (buffer) {
                alDeleteBuffers(1, &buffer);
            }
            return refuse(caller, alGetString(e));
        }
        buffers.push_back(buffer);
        handedFrames += count;
        return handedFrames >= frames();
    }

    bool refuse(const char* caller, const std::string& why) {
        ofLogError(module, std::string(caller) + ": the audio device refused the sound: " + why);
        releaseAl();
        refused = true;
        return true;
    }
};

ofSoundPlayer::ofSoundPlayer() : state(std::make_unique<State>()) {}

ofSoundPlayer::~ofSoundPlayer() {
    if (firstPlayed() == this) firstPlayed() = nullptr;
    unload();
}

bool ofSoundPlayer::load(const std::string& fileName, bool stream) {
    std::string error;
    if (!load(fileName, stream, &error)) {
        ofLogError(module, "load(): " + error);
        return false;
    }
    return true;
}

bool ofSoundPlayer::load(const std::string& fileName, bool stream, std::string* error) {
    unload();
    if (stream) {
        ofLogWarning(module, "load(): streaming is not supported; \"" + fileName + "\" is decoded whole");
    }
    std::string path = ofToDataPath(fileName);
    ofDecodedSound decoded = ofDecodeSound(path);
    if (!decoded.error.empty()) {
        *error = "couldn't load sound \"" + path + "\": " + decoded.error;
        return false;
    }
    state->samples = std::move(decoded.samples);
    state->rate = static_cast<int>(decoded.rate);
    state->channels = decoded.channels;
    state->loaded = true;
    state->path = path;
    return true;
}

void ofSoundPlayer::unload() {
    state->releaseAl();
    state->samples.clear();
    state->samples.shrink_to_fit();
    state->rate = 0;
    state->channels = 0;
    state->loaded = false;
    state->refused = false;
    state->path.clear();
}

bool ofSoundPlayer::handOver(int partMS) {
    return state->handOverPart(static_cast<long long>(std::max(partMS, 1)) * state->rate / 1000, "handOver()");
}

void ofSoundPlayer::play() {
    // Asked for, whether or not a device takes it: this is what the piece plays.
    if (state->loaded && !firstPlayed()) firstPlayed() = this;
    state->handOverPart(state->frames(), "play()");
    if (!state->haveAlObjects()) {
        return;
    }
    state->paused = false;
    state->startOnRelease = false;
    alSourceRewind(state->source);
    alSourcePlay(state->source);
}

void ofSoundPlayer::setPaused(bool paused) {
    if (!state->haveAlObjects()) {
        return;
    }
    state->paused = paused;
    ALint s = 0;
    alGetSourcei(state->source, AL_SOURCE_STATE, &s);
    if (paused) {
        if (s == AL_PLAYING) {
            alSourcePause(state->source);
        }
    } else if (s == AL_PAUSED || state->startOnRelease) {
        // A stopped source keeps an offset set on it and starts there.
        alSourcePlay(state->source);
    }
    if (!paused) {
        state->startOnRelease = false;
    }
}

void ofSoundPlayer::setPositionMS(int ms) {
    if (!state->haveAlObjects() || state->channels <= 0) {
        return;
    }
    const long long target = static_cast<long long>(std::max(ms, 0)) * state->rate / 1000;
    if (target >= state->frames()) {
        alSourceStop(state->source);
        state->startOnRelease = false;
        return;
    }
    ALint s = 0;
    alGetSourcei(state->source, AL_SOURCE_STATE, &s);
    // An offset across the queue, as OpenAL Soft takes it. Emscripten's
    // OpenAL fails on one past the first buffer (and on any once the sound
    // has ended); the web page never seeks.
    alSourcei(state->source, AL_SAMPLE_OFFSET, static_cast<ALint>(target));
    if (s == AL_STOPPED || s == AL_INITIAL) {
        if (state->paused) {
            state->startOnRelease = true;
        } else {
            alSourcePlay(state->source);
        }
    }
}

int ofSoundPlayer::getPositionMS() const {
    if (!state->haveAlObjects() || state->rate <= 0) {
        return 0;
    }
    ALint offset = 0;
    alGetSourcei(state->source, AL_SAMPLE_OFFSET, &offset);
    return static_cast<int>(static_cast<long long>(offset) * 1000 / state->rate);
}

void ofSoundPlayer::stop() {
    if (state->haveAlObjects()) {
        alSourceStop(state->source);
    }
}

bool ofSoundPlayer::isLoaded() const {
    return state->loaded;
}

bool ofSoundPlayer::isPlaying() const {
    if (!state->haveAlObjects()) {
        return false;
    }
    ALint s = 0;
    alGetSourcei(state->source, AL_SOURCE_STATE, &s);
    return s == AL_PLAYING;
}

int ofSoundPlayer::getSampleRate() const {
    return state->rate;
}

int ofSoundPlayer::getChannels() const {
    return state->channels;
}

const std::vector<std::int16_t>& ofSoundPlayer::getSamples() const {
    return state->samples;
}

const std::string& ofSoundPlayer::getPath() const { return state->path; }

void ofSoundShutdown() {
    auto& a = audio();
    if (a.context) {
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(a.context);
    }
    if (a.device) {
        alcCloseDevice(a.device);
    }
    a.context = nullptr;
    a.device = nullptr;
    a.tried = false;
    ++a.generation;
}
