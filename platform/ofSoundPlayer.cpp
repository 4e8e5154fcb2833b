/*
 * Plays MP3 files through OpenAL. Loading decodes the whole file into 16-bit samples, and play()
 * hands them to an AL buffer on a source of the player's own. All players share one device and
 * context, opened when a loaded sound is first played, so loading needs no sound hardware.
 * Pausing, seeking and stopping do nothing until play() has made the AL objects. Each player notes
 * the device generation its objects belong to; a shutdown raises that number, and the next play()
 * makes new objects from the kept samples.
 */
#include "ofSoundPlayer.h"

#include "ofLog.h"
#include "ofUtils.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <mpg123.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* module = "ofSoundPlayer";

// Longer than anything this program plays; a bound on what a strange file
// can make us hold in memory.
constexpr long maxSeconds = 60 * 60;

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
    // The flush sends text already buffered to the real stderr before the switch. If the scratch
    // file or the duplicate can't be had, saved is -1 and stderr is not redirected at all.
    StderrCapture() {
        std::fflush(stderr);
        scratch = std::tmpfile();
        saved = scratch ? ::dup(STDERR_FILENO) : -1;
        if (saved >= 0) {
            ::dup2(::fileno(scratch), STDERR_FILENO);
        }
    }
    // Covers a scope left before restore() was called. A second restore() finds saved at -1 and
    // scratch null, so it changes nothing.
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Restores stderr and returns the last non-empty line written meanwhile.
    std::string restore() {
        std::string last;
        if (saved >= 0) {
            // Flushed while stderr still points at the scratch file, or buffered text would miss
            // it and come out on the real stderr.
            std::fflush(stderr);
            ::dup2(saved, STDERR_FILENO);
            ::close(saved);
            saved = -1;
            // The duplicated descriptor shares its file offset with scratch, and the writes left
            // it at their end, so reading must start again from the top.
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

// Returns true once a context is current. A failed first attempt is remembered in tried: later
// plays get false without another try or another log line, until ofSoundShutdown() clears it.
bool ensureDevice() {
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
    // Ends the capture before anything is logged below, so only the opening of the device is
    // diverted.
    std::string detail = capture.restore();
    if (!a.device) {
        ofLogError(module, "play(): no audio device could be opened; the sound stays silent" +
                               (detail.empty() ? std::string() : " (" + detail + ")"));
        return false;
    }
    a.context = alcCreateContext(a.device, nullptr);
    if (!a.context || !alcMakeContextCurrent(a.context)) {
        ofLogError(module, "play(): the audio device gave no usable context; the sound stays silent");
        // The context goes before the device it was made on. Both pointers are then nulled,
        // because ensureDevice() and haveAlObjects() take a non-null context as usable.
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

// libmpg123 does not close a descriptor passed to it with mpg123_open_fd(), so this does it on
// each way out of decodeMp3().
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

struct Mpg123Handle {
    mpg123_handle* handle = nullptr;
    ~Mpg123Handle() {
        if (handle) {
            mpg123_close(handle);
            mpg123_delete(handle);
        }
    }
};

struct DecodeResult {
    std::vector<std::int16_t> samples;
    long rate = 0;
    int channels = 0;
    std::string error;
};

// Decodes the file to the end before returning. Each failure comes back as text in error with no
// samples, so the caller needs to test only error.
DecodeResult decodeMp3(const std::string& path) {
    DecodeResult result;
    FdCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) {
        result.error = std::strerror(errno);
        return result;
    }
    struct stat st {};
    // Asked of the open descriptor and not of the path, so the answer is about the very file that
    // gets read. Directories, pipes and devices stop here.
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        result.error = "not a regular file";
        return result;
    }
    // The descriptor was opened non-blocking only so that a FIFO could not
    // stall the open; a regular file reads the same either way.
    ::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);

#if MPG123_API_VERSION < 46
    mpg123_init();
#endif
    int err = MPG123_OK;
    // Declared after file, so it is destroyed first: the decoder is done with the descriptor
    // before that is closed.
    Mpg123Handle mh{mpg123_new(nullptr, &err)};
    if (!mh.handle) {
        result.error = mpg123_plain_strerror(err);
        return result;
    }
    mpg123_param(mh.handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    // One output layout whatever the stream: interleaved signed 16-bit
    // stereo at the stream's own rate (mono is spread to both sides).
    mpg123_format_none(mh.handle);
    const long* rates = nullptr;
    std::size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    // Each rate the library knows is allowed again, with this one layout only.
    for (std::size_t i = 0; i < rateCount; ++i) {
        mpg123_format(mh.handle, rates[i], MPG123_STEREO, MPG123_ENC_SIGNED_16);
    }
    if (mpg123_open_fd(mh.handle, file.fd) != MPG123_OK) {
        result.error = mpg123_strerror(mh.handle);
        return result;
    }

    std::vector<unsigned char> chunk(64 * 1024);
    // Stays 0 until the decoder announces its format, which it does before delivering the first
    // samples.
    std::size_t limit = 0;
    for (;;) {
        std::size_t got = 0;
        int rc = mpg123_read(mh.handle, chunk.data(), chunk.size(), &got);
        if (rc == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0;
            int encoding = 0;
            mpg123_getformat(mh.handle, &rate, &channels, &encoding);
            // The result has a single rate for all its samples, so a stream that switches rate
            // can't be represented. A new format report with the same rate passes.
            if (result.rate != 0 && rate != result.rate) {
                result.error = "the sample rate changes inside the stream";
                result.samples.clear();
                return result;
            }
            result.rate = rate;
            result.channels = channels;
            // At 44100 Hz stereo this is 44100 * 2 * 3600 = 317520000 samples, about 635 MB.
            limit = std::size_t(rate) * std::size_t(channels) * maxSeconds;
            continue;
        }
        // MPG123_DONE can arrive together with the last bytes, so it passes here and ends the loop
        // only after they are appended.
        if (rc != MPG123_OK && rc != MPG123_DONE) {
            result.error = mpg123_strerror(mh.handle);
            result.samples.clear();
            return result;
        }
        if (got > 0) {
            const std::size_t count = got / sizeof(std::int16_t);
            if (result.samples.size() + count > limit) {
                result.error = "longer than " + std::to_string(maxSeconds) + " s";
                result.samples = {};
                return result;
            }
            // Grow by doubling, but never past the cap: plain insert would
            // double an hour's worth of samples into two hours' memory.
            if (result.samples.size() + count > result.samples.capacity()) {
                // With 100000 samples filling a capacity of 100000 and 32768 more to come, this
                // reserves 200000, or limit if that is lower. The check above has made sure that
                // limit is enough.
                result.samples.reserve(std::min(limit, std::max(result.samples.size() + count, 2 * result.samples.capacity())));
            }
            const auto* begin = reinterpret_cast<const std::int16_t*>(chunk.data());
            result.samples.insert(result.samples.end(), begin, begin + count);
        }
        if (rc == MPG123_DONE) {
            break;
        }
    }
    if (result.samples.empty() || result.rate == 0) {
        result.error = "no MPEG audio found";
        result.samples.clear();
    }
    return result;
}

} // namespace

struct ofSoundPlayer::State {
    std::vector<std::int16_t> samples;
    int rate = 0;
    int channels = 0;
    bool loaded = false;
    ALuint buffer = 0;
    ALuint source = 0;
    // Device generations start at 0 and only rise, so -1 matches none of them.
    int generation = -1;
    // Kept here because AL can't show a hold on a source that has already stopped.
    bool paused = false;
    // A seek into a sound that had ended, made while held: the release
    // plays it from there.
    bool startOnRelease = false;

    // A non-zero source is not enough: after a shutdown the old number is still here, and a new
    // context may give the same number to another player.
    bool haveAlObjects() const { return source != 0 && generation == audio().generation && audio().context; }

    // AL refuses to delete a buffer that is still attached to a source, hence the detaching and
    // the order. Names from an older context are simply forgotten, as they went with it.
    void releaseAl() {
        if (haveAlObjects()) {
            alSourceStop(source);
            alSourcei(source, AL_BUFFER, 0);
            alDeleteSources(1, &source);
            alDeleteBuffers(1, &buffer);
        }
        source = 0;
        buffer = 0;
        generation = -1;
    }
};

ofSoundPlayer::ofSoundPlayer() : state(std::make_unique<State>()) {}

ofSoundPlayer::~ofSoundPlayer() {
    unload();
}

bool ofSoundPlayer::load(const std::string& fileName, bool stream) {
    // Unloading first means that a failed load leaves the player empty, not holding the previous
    // sound.
    unload();
    if (stream) {
        ofLogWarning(module, "load(): streaming is not supported; \"" + fileName + "\" is decoded whole");
    }
    std::string path = ofToDataPath(fileName);
    DecodeResult decoded = decodeMp3(path);
    if (!decoded.error.empty()) {
        ofLogError(module, "load(): couldn't load sound \"" + path + "\": " + decoded.error);
        return false;
    }
    state->samples = std::move(decoded.samples);
    state->rate = static_cast<int>(decoded.rate);
    state->channels = decoded.channels;
    state->loaded = true;
    return true;
}

void ofSoundPlayer::unload() {
    state->releaseAl();
    state->samples.clear();
    state->samples.shrink_to_fit();
    state->rate = 0;
    state->channels = 0;
    state->loaded = false;
}

void ofSoundPlayer::play() {
    if (!state->loaded || !ensureDevice()) {
        return;
    }
    // The objects are made once and reused, so a repeated play() only rewinds and starts.
    if (!state->haveAlObjects()) {
        state->source = 0;
        state->buffer = 0;
        // Clears any older error. AL keeps the first error until it is asked, so the one check
        // below covers all three calls.
        alGetError();
        alGenBuffers(1, &state->buffer);
        alBufferData(state->buffer, state->channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16, state->samples.data(),
                     static_cast<ALsizei>(state->samples.size() * sizeof(std::int16_t)), state->rate);
        alGenSources(1, &state->source);
        if (ALenum e = alGetError(); e != AL_NO_ERROR) {
            ofLogError(module, std::string("play(): the audio device refused the sound: ") + alGetString(e));
            if (state->source) {
                alDeleteSources(1, &state->source);
            }
            if (state->buffer) {
                alDeleteBuffers(1, &state->buffer);
            }
            state->source = 0;
            state->buffer = 0;
            return;
        }
        state->generation = audio().generation;
        alSourcei(state->source, AL_BUFFER, static_cast<ALint>(state->buffer));
        alSourcei(state->source, AL_LOOPING, AL_FALSE);
        alSourcef(state->source, AL_GAIN, 1.0f);
        alSourcef(state->source, AL_PITCH, 1.0f);
        alSource3f(state->source, AL_POSITION, 0.0f, 0.0f, 0.0f);
        alSourcei(state->source, AL_SOURCE_RELATIVE, AL_TRUE);
    }
    state->paused = false;
    state->startOnRelease = false;
    // Without the rewind, a paused source would go on from where it stood instead of starting
    // over.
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
    // Only a playing source is paused, and only a paused one or one with a pending seek is
    // started. Releasing a sound that has run out therefore does not replay it.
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
    // samples counts every channel, whereas AL offsets count frames of one sample per channel.
    const long long frames = static_cast<long long>(state->samples.size()) / state->channels;
    // Negative times count as 0. 2500 ms at 44100 Hz is frame 110250. The product is taken in 64
    // bits, since at that rate it leaves the int range after about 48 seconds.
    const long long target = static_cast<long long>(std::max(ms, 0)) * state->rate / 1000;
    // Seeking to the end or past it ends the sound, as if it had played out.
    if (target >= frames) {
        alSourceStop(state->source);
        state->startOnRelease = false;
        return;
    }
    ALint s = 0;
    alGetSourcei(state->source, AL_SOURCE_STATE, &s);
    alSourcei(state->source, AL_SAMPLE_OFFSET, static_cast<ALint>(target));
    // A playing or paused source just takes the new offset. A stopped one is started there, or,
    // while held, waits for setPaused(false).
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
    // A sound that runs out stops by itself, so AL is asked each time. A paused sound counts as
    // not playing.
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

// Lets go of the context, destroys it and then closes the device, in that order. Raising
// generation makes haveAlObjects() false for all players at once, and clearing tried lets the next
// play() open a device again.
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
