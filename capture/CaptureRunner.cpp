#include "CaptureRunner.h"

#include "FileDescriptor.h"
#include "FrameWriter.h"
#include "InterruptWatch.h"
#include "OutputPath.h"
#include "OutputSet.h"
#include "PngSequenceWriter.h"
#include "ProgressBar.h"
#include "RenderContext.h"
#include "VideoEncoder.h"

#include "ofAsyncPixelReader.h"
#include "ofBaseApp.h"
#include "ofClock.h"
#include "ofFrameStep.h"
#include "ofGpuTimer.h"
#include "ofGraphics.h"
#include "ofLog.h"
#include "ofScreenTarget.h"
#include "ofSoundPlayer.h"
#include "ofUtils.h"
#include "ofWindowState.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* soundModule = "ofSoundPlayer";

// The app's own player is no concern of a capture (its sound goes to a null
// device), and what it would say about the music file the capture says once
// itself: its lines are left out while this lives.
class QuietSoundPlayers {
public:
    QuietSoundPlayers() : previous(ofGetLogLevel(soundModule)) { ofSetLogLevel(soundModule, OF_LOG_SILENT); }
    ~QuietSoundPlayers() { ofSetLogLevel(soundModule, previous); }
    QuietSoundPlayers(const QuietSoundPlayers&) = delete;
    QuietSoundPlayers& operator=(const QuietSoundPlayers&) = delete;

private:
    ofLogLevel previous;
};

} // namespace

CaptureRunner::CaptureRunner(CaptureOptions options, AppFactory makeApp)
    : options(std::move(options)), makeApp(std::move(makeApp)) {}

int CaptureRunner::fail(const std::string& message) const {
    std::fprintf(stderr, "%s: error: %s\n", program.c_str(), message.c_str());
    return exitFailed;
}

bool CaptureRunner::checkOutputs(const CaptureOptions& o, OutputSet& outputs, std::string* error) {
    if (!o.videoFile.empty()) {
        if (!OutputPath::checkTarget(o.videoFile, o.overwrite, error) ||
            !OutputPath::checkFileFolder(o.videoFile, "video", error)) {
            return false;
        }
        outputs.addFile("--video", o.videoFile);
    }
    if (!o.pngDir.empty()) {
        if (!OutputPath::checkNewFolder(o.pngDir, "PNG", error)) return false;
        // Frames of an earlier capture beside the new ones would make a
        // mixed sequence.
        const std::vector<std::string> earlier = PngSequenceWriter::framesIn(o.pngDir);
        if (!earlier.empty() && !o.overwrite) {
            const bool one = earlier.size() == 1;
            *error = "the PNG folder " + o.pngDir + " already holds " +
                     (one ? "1 frame (" + earlier.front()
                          : std::to_string(earlier.size()) + " frames (" + earlier.front() + " to " + earlier.back()) +
                     "); give --overwrite to remove " + (one ? "it" : "them") + " first";
            return false;
        }
        outputs.addFrameFolder("--png", o.pngDir);
    }
    if (!outputs.checkDistinct(error)) return false;
    // Both are needed at the end of the render: found before its start.
    return o.videoFile.empty() || VideoEncoder::findPrograms("ffmpeg", error);
}

bool CaptureRunner::prepareOutputs(const CaptureOptions& o, std::string* error, bool* madePngFolder) {
    if (madePngFolder) *madePngFolder = false;
    OutputSet outputs;
    if (!checkOutputs(o, outputs, error)) return false;
    if (o.pngDir.empty()) return true;
    if (!OutputPath::makeFolder(o.pngDir, "PNG", madePngFolder, error)) return false;
    for (const auto& name : o.overwrite ? PngSequenceWriter::framesIn(o.pngDir) : std::vector<std::string>{}) {
        std::error_code ec;
        if (!fs::remove(fs::path(o.pngDir) / name, ec) && ec) {
            *error = "cannot remove the earlier frame " + (fs::path(o.pngDir) / name).string() + ": " + ec.message();
            return false;
        }
    }
    return true;
}

void CaptureRunner::tidyAfterFailure() const {
    // rmdir() takes only an empty folder: a frame written stays.
    if (madePngFolder) rmdir(options.pngDir.c_str());
}

std::string CaptureRunner::keptText(const CaptureOptions& o) {
    std::string text;
    if (!o.pngDir.empty()) {
        const std::int64_t n = PngSequenceWriter::countFrames(o.pngDir, o.timeline().startFrame(), o.frames);
        text = n == 0 ? "no frames in " + o.pngDir + "/"
                      : "kept " + std::to_string(n) + " of " + std::to_string(o.frames) + " frames in " + o.pngDir + "/";
    }
    if (!o.videoFile.empty()) text += (text.empty() ? "" : "; ") + std::string("no video written to ") + o.videoFile;
    return text;
}

std::string CaptureRunner::outputsText() const {
    std::string text;
    if (!options.videoFile.empty()) text = options.videoFile;
    if (!options.pngDir.empty()) text += (text.empty() ? "" : " and ") + options.pngDir + "/";
    return text;
}

int CaptureRunner::run() {
    // A closed stderr must not make the progress file (or a frame) fd 2.
    reserveStandardDescriptors();
    InterruptWatch interrupts;
    std::string error;
    // Everything is checked before anything the user named is opened for
    // writing or made.
    OutputSet outputs;
    if (!ProgressReport::check(options.progress, outputs, &error)) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
        return ProgressReport::isDescriptor(options.progress) ? 2 : exitFailed;
    }
    if (!checkOutputs(options, outputs, &error)) return fail(error);
    if (!report.open(options.progress, &error, &InterruptWatch::requested)) {
        if (!InterruptWatch::requested()) return fail(error);
        std::fprintf(stderr, "%s: interrupted by %s while waiting for a reader of --progress %s; nothing written\n",
                     program.c_str(), InterruptWatch::signalName(InterruptWatch::signalNumber()).c_str(),
                     options.progress.c_str());
        return InterruptWatch::exitStatus();
    }
    report.setWarn([this](const std::string& message) {
        std::fprintf(stderr, "%s: warning: %s\n", program.c_str(), message.c_str());
    });
    report.start(options.frames);
    const int status = render();
    if (status != 0) tidyAfterFailure();
    report.end(written, status == 0 ? "done" : status > 128 ? "interrupted" : "failed");
    return status;
}

int CaptureRunner::render() {
    QuietSoundPlayers quietSound;
    const auto started = std::chrono::steady_clock::now();
    std::string error;
    if (!prepareOutputs(options, &error, &madePngFolder)) return fail(error);

    const ofxTimeline timeline = options.timeline();
    // Sinks outlive the writer thread that feeds them.
    std::unique_ptr<PngSequenceWriter> png;
    std::unique_ptr<VideoEncoder> video;
    std::vector<FrameSink*> sinks;
    auto abandon = [&](const std::string& message) {
        for (FrameSink* sink : sinks) sink->finish(false, nullptr);
        return fail(message + "; " + keptText(options));
    };

    const char* display = std::getenv("DISPLAY");
    auto context = RenderContext::create(display && *display, &error);
    if (!context) return abandon(error);
    report.renderer(ofGpuTimer::rendererDescription());
    ofSetGLProgrammableRenderer(false);

    // Elapsed time is zero at clock zero; each update sets the clock itself.
    auto clock = std::make_shared<ofManualClock>();
    ofSetClock(clock);

    ofScreenTarget screen;
    ofAsyncPixelReader reader;
    if (!screen.allocate(options.width, options.height, &error)) return abandon(error);
    if (!reader.allocate(options.width, options.height)) return abandon("no pixel buffers for reading frames back");

    // The screen is bound whenever the app runs, as a window's framebuffer
    // would be: framebuffer bindings inside the app restore it.
    screen.bind();
    ofSoundForgetPlayed();
    ofSetExitRequested(false);
    std::unique_ptr<ofBaseApp> app = makeApp();
    app->setup();
    auto releaseApp = [&] {
        app.reset();  // its GL objects go while the context is there
        ofSoundShutdown();
        screen.unbind();
        ofSetClock(nullptr);
    };
    if (setupCheck && !setupCheck(*app, &error)) {
        releaseApp();
        return abandon(error);
    }

    // Decided once the app is set up, the way the window decides: what it
    // plays, or the piece's music; music its player cannot load (missing,
    // empty, unreadable) is no music.
    ofSoundPlayer music;
    if (!options.videoFile.empty() && !options.noAudio) {
        const ofSoundPlayer* played = ofSoundFirstPlayed();
        const std::string file = !musicFile.empty() ? musicFile : played ? played->getPath() : std::string();
        std::string why;
        if (file.empty()) {
            std::fprintf(stderr, "%s: the piece plays no music; the video will have no sound\n", program.c_str());
        } else if (!music.load(file, false, &why)) {
            std::fprintf(stderr, "%s: warning: no usable music (%s); the video will have no sound\n", program.c_str(),
                         why.c_str());
        }
    }
    if (!options.pngDir.empty()) {
        png = std::make_unique<PngSequenceWriter>(options.pngDir, options.width, options.height, timeline.startFrame());
        sinks.push_back(png.get());
    }
    if (!options.videoFile.empty()) {
        VideoEncoder::Settings settings;
        settings.path = options.videoFile;
        settings.width = options.width;
        settings.height = options.height;
        settings.fps = options.fps;
        settings.keyframeInterval = options.keyframeInterval;
        settings.startFrame = timeline.startFrame();
        settings.frames = options.frames;
        settings.overwrite = options.overwrite;
        settings.stop = &InterruptWatch::requested;
        if (music.isLoaded()) {
            settings.music = {&music.getSamples(), music.getSampleRate(), music.getChannels()};
        }
        video = std::make_unique<VideoEncoder>();
        if (!video->start(settings, &error)) {
            releaseApp();
            return fail(error);
        }
        sinks.push_back(video.get());
    }
    // The music stays loaded: the encoder reads its samples as it goes.

    bool failed = false;
    std::int64_t rendered = 0;
    {
        // Frames are counted once written, so that no line says more than
        // the last one will; only the writer's thread reports meanwhile.
        FrameWriter writer(options.width, options.height, sinks, 3, [this](std::int64_t done) { report.frame(done); });
        ProgressBar progress(options.frames, !options.quiet && isatty(STDERR_FILENO));
        auto collect = [&] {
            std::vector<std::uint8_t> buffer = writer.takeBuffer();
            std::string why;
            if (!reader.fetch(buffer.data(), &why)) {
                if (!failed) error = why;
                failed = true;
            }
            if (!failed) writer.submit(std::move(buffer));
        };

        progress.update(0);
        for (std::int64_t u = timeline.firstUpdate();
             u <= timeline.lastUpdate() && !failed && !InterruptWatch::requested() && !ofExitRequested(); ++u) {
            clock->set(timeline.updateTimeNanos(u));
            if (!options.updateMouse.empty()) {
                const CaptureOptions::Point& p = options.updateMouse[static_cast<std::size_t>(u - 1)];
                ofSetMousePosition(p.x, p.y);
            }
            screen.bind();
            ofRunFrame(*app, screen);
            if (u >= timeline.firstOutputUpdate()) {
                if (reader.full()) collect();
                reader.request();
                ++rendered;
                progress.update(rendered);
            }

            failed = failed || writer.failed();
        }
        if (InterruptWatch::requested()) {
            // Frames still queued are dropped: an interrupted capture ends now.
            writer.cancel();
        } else {
            while (reader.pending() && !failed) collect();
        }
        // The loop may have stopped on the writer's failure before its
        // cause was known: drain() tells it.
        std::string writeError;
        if (!writer.drain(&writeError)) {
            failed = true;
            if (error.empty()) error = writeError;
        }
        written = writer.framesWritten();
        progress.clear();
    }
    // The app's last word, then its GL objects, while its context is there.
    app->exit();
    app.reset();
    ofSoundShutdown();
    screen.unbind();

    bool complete = !failed && !InterruptWatch::requested() && written == options.frames;
    for (FrameSink* sink : sinks) {
        std::string why;
        if (!sink->finish(complete, &why) && complete) {
            complete = false;
            if (!InterruptWatch::requested()) {
                failed = true;
                error = why;
            }
        }
    }
    ofSetClock(nullptr);
    if (!options.updateMouse.empty()) ofSetMousePosition(0, 0);

    if (!complete && InterruptWatch::requested()) {
        std::fprintf(stderr, "%s: interrupted by %s; %s\n", program.c_str(),
                     InterruptWatch::signalName(InterruptWatch::signalNumber()).c_str(), keptText(options).c_str());
        return InterruptWatch::exitStatus();
    }
    if (failed) return fail(error + "; " + keptText(options));
    if (!complete && ofExitRequested()) {
        std::fprintf(stderr, "%s: the piece ended itself (ofExit()) after %lld of %lld frames; %s\n", program.c_str(),
                     static_cast<long long>(written), static_cast<long long>(options.frames),
                     keptText(options).c_str());
        return options.videoFile.empty() ? 0 : exitFailed;
    }
    if (!complete) {
        return fail("only " + std::to_string(written) + " of " + std::to_string(options.frames) +
                    " frames were written; " + keptText(options));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char summary[8192];  // two paths
    std::snprintf(summary, sizeof summary,
                  "%s: wrote %lld of %lld frames (from %.3f s at %d fps) to %s in %.1f s (%.2f frames/s, %s)\n",
                  program.c_str(), static_cast<long long>(written), static_cast<long long>(options.frames),
                  timeline.audioStartSeconds(), options.fps, outputsText().c_str(), seconds,
                  seconds > 0 ? static_cast<double>(written) / seconds : 0.0, context->describe());
    std::fputs(summary, stderr);
    return 0;
}
