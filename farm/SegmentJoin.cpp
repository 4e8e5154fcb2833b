#include "SegmentJoin.h"

#include "ChildProcess.h"
#include "OutputPath.h"
#include "Programs.h"
#include "VideoCheck.h"
#include "MediaCheck.h"
#include "VideoEncoder.h"

#include "ofSoundPlayer.h"
#include "ofUtils.h"

#include <cstdio>
#include <numeric>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Concatenation copies packets; the music is the only thing encoded.
constexpr std::chrono::hours joinTimeout{4};
constexpr std::int64_t defaultTimescale = 1000;
// The music reaches ffmpeg as this child descriptor.
constexpr int soundFd = 3;

// Microseconds, the concat demuxer's unit, rounded to the nearest.
std::int64_t microseconds(std::int64_t frame, int fps) {
    return (frame * 1000000 + fps / 2) / fps;
}

} // namespace

SegmentJoin::SegmentJoin(WorkFolder folder) : folder(std::move(folder)) {}

int SegmentJoin::fail(const std::string& message) {
    std::fprintf(stderr, "fogline-farm: join: %s\n", message.c_str());
    return 1;
}

std::string SegmentJoin::concatList(const SegmentPlan& plan) {
    std::string list = "ffconcat version 1.0\n";
    const auto segments = plan.segments();
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto& s = segments[i];
        const std::int64_t us = microseconds(s.first + s.frames, plan.fps) - microseconds(s.first, plan.fps);
        char duration[64];
        std::snprintf(duration, sizeof duration, "%lld.%06lld", static_cast<long long>(us / 1000000),
                      static_cast<long long>(us % 1000000));
        list += "file " + WorkFolder::segmentName(i) + ".mp4\nduration " + duration + "\n";
    }
    return list;
}

int SegmentJoin::run() {
    std::string error;
    auto manifest = folder.load(&error);
    if (!manifest) return fail(error);
    if (manifest->output.empty()) return fail("the manifest names no output video");
    const SegmentPlan& plan = manifest->plan;
    const auto segments = plan.segments();

    // Every segment checked again: the files may have been touched since.
    std::vector<std::string> problems;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        auto r = manifest->done.find(i);
        auto sum = r == manifest->done.end() ? std::nullopt : MediaCheck::sha256(folder.segmentFile(i), nullptr);
        std::string why;
        if (r == manifest->done.end()) {
            problems.push_back("segment " + std::to_string(i) + " is not done");
        } else if (!sum || *sum != r->second.sha256) {
            problems.push_back("segment " + std::to_string(i) + " does not match its checksum");
        } else if (!VideoCheck::verify(folder.segmentFile(i).string(), {segments[i].frames, false}, &why)) {
            problems.push_back("segment " + std::to_string(i) + ": " + why);
        }
    }
    if (!problems.empty()) {
        std::string text = problems.front();
        if (problems.size() > 1) text += " (and " + std::to_string(problems.size() - 1) + " more)";
        return fail(text + "; nothing joined");
    }

    const fs::path list = folder.path() / "concat.txt";
    if (!writeFileAtomically(list, concatList(plan), &error)) return fail(error);
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-xerror", "-y",
                                     "-f", "concat", "-i", MediaCheck::ffmpegFileArgument(list)};

    // The music as the capture gives it: decoded by the piece's own decoder,
    // from the range's first frame, cut to the video's length by the sample.
    std::vector<std::pair<int, int>> handOver;
    int soundData = -1;
    // The movie's time scale measures the edit lists that cut each track to
    // its length; at the default (milliseconds) 235 frames of sound came out
    // 29 samples short. A multiple of the frame and the sample rate is exact.
    std::int64_t timescale = std::lcm<std::int64_t>(plan.fps, defaultTimescale);
    ofSoundPlayer music;
    const bool withMusic = plan.music && music.load("music.mp3");
    if (plan.music && !withMusic) {
        std::fprintf(stderr, "fogline-farm: join: warning: no usable music (%s); the video will have no sound\n",
                     ofToDataPath("music.mp3").c_str());
    }
    if (withMusic) {
        const VideoEncoder::Music sound{&music.getSamples(), music.getSampleRate(), music.getChannels()};
        soundData = ChildProcess::memoryFile("farm-music");
        if (soundData < 0 ||
            !VideoEncoder::writeSound(soundData, sound, plan.firstFrame, plan.frameCount, plan.fps, &error)) {
            if (soundData >= 0) close(soundData);
            return fail(soundData < 0 ? "cannot hold the music for ffmpeg" : error);
        }
        handOver.push_back({soundData, soundFd});
        timescale = std::lcm<std::int64_t>(plan.fps, sound.sampleRate);
        argv.insert(argv.end(), {"-f", "s16le", "-ar", std::to_string(sound.sampleRate), "-ac",
                                 std::to_string(sound.channels), "-i", "pipe:" + std::to_string(soundFd), "-map",
                                 "0:v:0", "-map", "1:a:0", "-c:a", "aac", "-b:a", "192k"});
    } else {
        argv.insert(argv.end(), {"-map", "0:v:0"});
    }
    music.unload();

    const std::string output = manifest->output;
    const std::string temporary = OutputPath::createTemporary(output, &error);
    if (temporary.empty()) {
        if (soundData >= 0) close(soundData);
        return fail(error);
    }
    argv.insert(argv.end(), {"-c:v", "copy", "-movie_timescale", std::to_string(timescale), "-f", "mp4",
                             MediaCheck::ffmpegFileArgument(temporary)});
    auto discard = [&] {
        std::error_code ec;
        fs::remove(temporary, ec);
    };
    ProgramResult r = runProgram(argv, joinTimeout, &error, handOver);
    if (soundData >= 0) close(soundData);
    // ffmpeg can exit 0 after failing: it must also have said nothing, and
    // the file must hold every frame.
    if (!r.ok() || !r.output.empty()) {
        discard();
        const std::string why = r.lastLine();
        return fail("ffmpeg failed (" + (error.empty() ? ChildProcess::describe(r.status) : error) + ")" +
                    (why.empty() ? "" : ": " + why));
    }
    if (!VideoCheck::verify(temporary, {plan.frameCount, withMusic}, &error)) {
        discard();
        return fail(error);
    }
    auto sum = MediaCheck::sha256(temporary, &error);
    if (!sum || !OutputPath::publish(temporary, output, true, &error)) {
        discard();
        return fail(error);
    }
    if (!folder.update([&](Manifest& m) { m.joinedSha256 = *sum; }, &error)) return fail(error);
    std::fprintf(stderr, "fogline-farm: joined %zu segments into %s: %lld frames%s\n", segments.size(),
                 output.c_str(), static_cast<long long>(plan.frameCount), withMusic ? " with the music" : "");
    return 0;
}
