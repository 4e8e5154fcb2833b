#include "SegmentJoin.h"

#include "ChildProcess.h"
#include "MediaCheck.h"
#include "VideoEncoder.h"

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

// Microseconds, the concat demuxer's unit, rounded to the nearest.
std::int64_t microseconds(std::int64_t frame, int fps) {
    return (frame * 1000000 + fps / 2) / fps;
}

// Samples of a rate in frames, rounded to the nearest.
std::int64_t samples(std::int64_t frames, int fps, int rate) {
    return (frames * rate + fps / 2) / fps;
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

std::string SegmentJoin::audioFilter(const SegmentPlan& plan, int rate) {
    const std::int64_t from = samples(plan.firstFrame, plan.fps, rate);
    const std::int64_t length = samples(plan.firstFrame + plan.frameCount, plan.fps, rate) - from;
    return "atrim=start_sample=" + std::to_string(from) + ":end_sample=" + std::to_string(from + length) +
           ",asetpts=N/SR/TB,apad=whole_len=" + std::to_string(length);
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
        if (r == manifest->done.end()) {
            problems.push_back("segment " + std::to_string(i) + " is not done");
            continue;
        }
        auto sum = MediaCheck::sha256(folder.segmentFile(i), &error);
        if (!sum || *sum != r->second.sha256) {
            problems.push_back("segment " + std::to_string(i) + " does not match its checksum");
            continue;
        }
        auto facts = MediaCheck::probeVideo(folder.segmentFile(i), &error);
        if (!facts || facts->frames != segments[i].frames) {
            problems.push_back("segment " + std::to_string(i) + (facts ? " holds " + std::to_string(facts->frames) +
                                                                             " frames, not " +
                                                                             std::to_string(segments[i].frames)
                                                                       : ": " + error));
        }
    }
    if (!problems.empty()) {
        std::string text = problems.front();
        if (problems.size() > 1) text += " (and " + std::to_string(problems.size() - 1) + " more)";
        return fail(text + "; nothing joined");
    }

    const fs::path list = folder.path() / "concat.txt";
    if (!writeFileAtomically(list, concatList(plan), &error)) return fail(error);

    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
                                     "-f", "concat", "-i", MediaCheck::ffmpegFileArgument(list)};
    const std::string music = ofToDataPath("music.mp3");
    bool withMusic = false;
    // The movie's time scale measures the edit lists that cut each track to
    // its length; at the default (milliseconds) 235 frames of sound came out
    // 29 samples short. A multiple of the frame and the sample rate is exact.
    std::int64_t timescale = std::lcm<std::int64_t>(plan.fps, defaultTimescale);
    if (plan.music) {
        std::error_code ec;
        if (fs::is_regular_file(music, ec)) {
            auto rate = MediaCheck::sampleRate(music, &error);
            if (!rate) return fail(error);
            timescale = std::lcm<std::int64_t>(plan.fps, *rate);
            argv.insert(argv.end(), {"-i", MediaCheck::ffmpegFileArgument(music), "-map", "0:v:0", "-map", "1:a:0",
                                     "-af", audioFilter(plan, *rate), "-c:a", "aac", "-b:a", "192k"});
            withMusic = true;
        } else {
            std::fprintf(stderr, "fogline-farm: join: no music at %s; the video will have no sound\n", music.c_str());
            argv.insert(argv.end(), {"-map", "0:v:0"});
        }
    } else {
        argv.insert(argv.end(), {"-map", "0:v:0"});
    }
    const fs::path output = manifest->output;
    const fs::path temporary = VideoEncoder::temporaryPath(output.string());
    argv.insert(argv.end(), {"-c:v", "copy", "-movie_timescale", std::to_string(timescale), "-f", "mp4",
                             MediaCheck::ffmpegFileArgument(temporary)});

    auto discard = [&] {
        std::error_code ec;
        fs::remove(temporary, ec);
    };
    ProgramResult r = runProgram(argv, joinTimeout, &error);
    if (!r.ok()) {
        discard();
        const std::string why = r.lastLine();
        return fail("ffmpeg failed (" + (error.empty() ? ChildProcess::describe(r.status) : error) + ")" +
                    (why.empty() ? "" : ": " + why));
    }
    auto facts = MediaCheck::probeVideo(temporary, &error);
    if (!facts) {
        discard();
        return fail(error);
    }
    if (facts->frames != plan.frameCount || facts->audio != withMusic) {
        discard();
        return fail("the joined video holds " + std::to_string(facts->frames) + " frames" +
                    (facts->audio ? " with sound" : " without sound") + ", not " + std::to_string(plan.frameCount));
    }
    auto sum = MediaCheck::sha256(temporary, &error);
    std::error_code ec;
    if (sum) fs::rename(temporary, output, ec);
    if (!sum || ec) {
        discard();
        return fail(sum ? "cannot rename " + temporary.string() + ": " + ec.message() : error);
    }
    if (!folder.update([&](Manifest& m) { m.joinedSha256 = *sum; }, &error)) return fail(error);
    std::fprintf(stderr, "fogline-farm: joined %zu segments into %s: %lld frames%s\n", segments.size(),
                 output.c_str(), static_cast<long long>(plan.frameCount), withMusic ? " with the music" : "");
    return 0;
}
