#include "CaptureRunner.h"

#include "FrameWriter.h"
#include "InterruptWatch.h"
#include "PngSequenceWriter.h"
#include "ProgressBar.h"
#include "RenderContext.h"
#include "VideoEncoder.h"

#include "ofAsyncPixelReader.h"
#include "ofBaseApp.h"
#include "ofClock.h"
#include "ofGraphics.h"
#include "ofLog.h"
#include "ofScreenTarget.h"
#include "ofSoundPlayer.h"
#include "ofUtils.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* module = "fogline-capture";

// Creates the folder if needed and proves that a file can be made in it.
bool ensureWritableFolder(const fs::path& folder, const std::string& role, std::string* error) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder)) {
        *error = "cannot create the " + role + " folder " + folder.string() + ": " +
                 (ec ? ec.message() : "it exists and is not a folder");
        return false;
    }
    const fs::path probe = folder / (".fogline-capture-probe-" + std::to_string(getpid()));
    int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = "cannot write into the " + role + " folder " + folder.string() + ": " + std::strerror(errno);
        return false;
    }
    close(fd);
    unlink(probe.c_str());
    return true;
}

} // namespace

CaptureRunner::CaptureRunner(CaptureOptions options, AppFactory makeApp)
    : options(std::move(options)), makeApp(std::move(makeApp)) {}

int CaptureRunner::fail(const std::string& message) const {
    std::fprintf(stderr, "fogline-capture: error: %s\n", message.c_str());
    return exitFailed;
}

bool CaptureRunner::prepareOutputs(std::string* error) const {
    if (!options.pngDir.empty() && !ensureWritableFolder(options.pngDir, "PNG", error)) return false;
    if (!options.videoFile.empty()) {
        const fs::path video(options.videoFile);
        if (fs::is_directory(video)) {
            *error = "the video file " + options.videoFile + " is a folder";
            return false;
        }
        const fs::path folder = video.parent_path().empty() ? fs::path(".") : video.parent_path();
        if (!ensureWritableFolder(folder, "video", error)) return false;
    }
    return true;
}

std::string CaptureRunner::outputsText() const {
    std::string text;
    if (!options.videoFile.empty()) text = options.videoFile;
    if (!options.pngDir.empty()) text += (text.empty() ? "" : " and ") + options.pngDir + "/";
    return text;
}

int CaptureRunner::run() {
    InterruptWatch interrupts;
    const auto started = std::chrono::steady_clock::now();
    std::string error;
    if (!prepareOutputs(&error)) return fail(error);

    // Sinks outlive the writer thread that feeds them.
    std::unique_ptr<PngSequenceWriter> png;
    std::unique_ptr<VideoEncoder> video;
    std::vector<FrameSink*> sinks;
    if (!options.pngDir.empty()) {
        png = std::make_unique<PngSequenceWriter>(options.pngDir, width, height, options.startFrame());
        sinks.push_back(png.get());
    }
    if (!options.videoFile.empty()) {
        VideoEncoder::Settings settings;
        settings.path = options.videoFile;
        settings.width = width;
        settings.height = height;
        settings.fps = options.fps;
        settings.musicPath = options.noAudio ? std::string() : ofToDataPath("music.mp3");
        settings.musicStart = options.audioStartSeconds();
        std::error_code ec;
        if (!settings.musicPath.empty() && !fs::is_regular_file(settings.musicPath, ec)) {
            ofLogWarning(module, "no music at " + settings.musicPath + "; the video will have no sound");
            settings.musicPath.clear();
        }
        video = std::make_unique<VideoEncoder>();
        if (!video->start(settings, &error)) return fail(error);
        sinks.push_back(video.get());
    }
    auto abandon = [&](const std::string& message) {
        for (FrameSink* sink : sinks) sink->finish(false, nullptr);
        return fail(message);
    };

    const char* display = std::getenv("DISPLAY");
    auto context = RenderContext::create(display && *display, &error);
    if (!context) return abandon(error);
    ofSetGLProgrammableRenderer(false);

    // Elapsed time is zero at clock zero; each update sets the clock itself.
    auto clock = std::make_shared<ofManualClock>();
    ofSetClock(clock);

    ofScreenTarget screen;
    ofAsyncPixelReader reader;
    if (!screen.allocate(width, height, &error)) return abandon(error);
    if (!reader.allocate(width, height)) return abandon("no pixel buffers for reading frames back");

    // The screen is bound whenever the app runs, as a window's framebuffer
    // would be: framebuffer bindings inside the app restore it.
    screen.bind();
    std::unique_ptr<ofBaseApp> app = makeApp();
    app->setup();

    bool failed = false;
    bool interrupted = false;
    std::int64_t rendered = 0;
    {
        FrameWriter writer(width, height, sinks);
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
        interrupted = InterruptWatch::requested();
        for (std::int64_t u = options.firstUpdate(); u <= options.lastUpdate() && !interrupted && !failed; ++u) {
            clock->set(options.updateTimeNanos(u));
            screen.bind();
            app->update();
            // What the window does between update and draw.
            screen.bind();
            const ofColor background = ofGetBackgroundColor();
            ofClear(background.r, background.g, background.b, background.a);
            screen.setupScreen();
            app->draw();
            if (u >= options.firstOutputUpdate()) {
                if (reader.full()) collect();
                reader.request();
                ++rendered;
                progress.update(rendered);
            }
            failed = failed || writer.failed();
            interrupted = InterruptWatch::requested();
        }
        while (reader.pending() && !failed) collect();
        std::string writeError;
        if (!writer.drain(&writeError) && !failed) {
            failed = true;
            error = writeError;
        }
        written = writer.framesWritten();
        progress.clear();
    }
    // The app's GL objects go while its context is still there.
    app.reset();
    ofSoundShutdown();
    screen.unbind();

    const bool keep = !failed && written > 0;
    for (FrameSink* sink : sinks) {
        std::string why;
        if (!sink->finish(keep, &why) && keep) {
            failed = true;
            error = why;
        }
    }
    ofSetClock(nullptr);

    if (failed) {
        return fail(error + " (" + std::to_string(written) + " of " + std::to_string(options.frames) +
                    " frames were written)");
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char summary[512];
    std::snprintf(summary, sizeof summary, "%lld of %lld frames (from %.3f s at %d fps) to %s in %.1f s (%.2f frames/s, %s)",
                  static_cast<long long>(written), static_cast<long long>(options.frames),
                  options.audioStartSeconds(), options.fps,
                  outputsText().c_str(), seconds, seconds > 0 ? static_cast<double>(written) / seconds : 0.0,
                  context->describe());
    if (interrupted) {
        if (written == 0) {
            std::fprintf(stderr, "fogline-capture: interrupted before the first frame; nothing was written\n");
        } else {
            std::fprintf(stderr, "fogline-capture: interrupted: wrote %s\n", summary);
        }
        return exitInterrupted;
    }
    std::fprintf(stderr, "fogline-capture: wrote %s\n", summary);
    return 0;
}
