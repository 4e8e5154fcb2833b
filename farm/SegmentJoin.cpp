#include "SegmentJoin.h"

#include "ChildProcess.h"
#include "FfmpegCommand.h"
#include "FileDescriptor.h"
#include "MediaCheck.h"
#include "OutputPath.h"
#include "PngFrameNames.h"
#include "Programs.h"
#include "SegmentTask.h"
#include "SoundFeed.h"
#include "SoundTrack.h"
#include "VideoCheck.h"

#include "ofSoundPlayer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Concatenation copies packets; the music is the only thing encoded.
constexpr std::chrono::hours joinTimeout{4};
// Asking the piece for its music may set it up, headless, to see what it plays.
constexpr std::chrono::minutes musicQueryTimeout{5};

// The file of the piece's music, as the capture that renders its segments
// names it (--print-music: "music=PATH", empty for none); false with *error.
bool pieceMusic(const SegmentPlan& plan, std::string* file, std::string* error) {
    std::vector<std::string> argv = SegmentTask::captureCommand(plan);
    argv.push_back("--print-music");
    std::string why;
    const ProgramResult r = runProgram(argv, musicQueryTimeout, &why);
    const std::string said = r.output;
    constexpr std::string_view key = "music=";
    // The piece's log shares the output; the answer is its own line.
    for (std::size_t at = 0; r.ok() && at < said.size();) {
        const std::size_t end = std::min(said.find('\n', at), said.size());
        if (said.compare(at, key.size(), key) == 0) {
            *file = said.substr(at + key.size(), end - at - key.size());
            return true;
        }
        at = end + 1;
    }
    *error = "cannot ask " + argv.front() + " for its music (" +
             (!why.empty() ? why
              : r.ok()     ? "it gave no music= line"
                           : ChildProcess::describe(r.status)) +
             (r.lastLine().empty() ? "" : ": " + r.lastLine()) + ")";
    return false;
}

// A frame put in place as a hard link of the segment's file where the file
// system allows (no copy, no space), else as a copy checked against it.
// What stood under the name is replaced only once the new file is whole:
// the render refused, before it began, frames there it had not made.
// True when linked.
std::optional<bool> placeFrame(const fs::path& source, const fs::path& destination, std::string* error) {
    struct stat from {}, to {};
    if (stat(source.c_str(), &from) != 0) {
        if (error) *error = "cannot read " + source.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // Linked by an earlier join (and renaming a file onto itself would
    // leave the temporary name behind).
    if (lstat(destination.c_str(), &to) == 0 && to.st_dev == from.st_dev && to.st_ino == from.st_ino) return true;
    const std::string temporary = OutputPath::createTemporary(destination.string(), error);
    if (temporary.empty()) return std::nullopt;
    auto discard = [&](const std::string& message) -> std::optional<bool> {
        std::error_code ec;
        fs::remove(temporary, ec);
        if (error) *error = message;
        return std::nullopt;
    };
    const bool linked = unlink(temporary.c_str()) == 0 && link(source.c_str(), temporary.c_str()) == 0;
    if (!linked) {
        std::string why;
        if (!OutputPath::copyContents(source.string(), temporary, &why)) return discard(why);
        auto original = MediaCheck::sha256(source, &why);
        auto copy = original ? MediaCheck::sha256(temporary, &why) : std::nullopt;
        if (!copy || *copy != *original) {
            return discard("the copy " + temporary + " differs from " + source.string() + (why.empty() ? "" : ": " + why));
        }
    }
    std::string why;
    if (!OutputPath::publish(temporary, destination.string(), true, &why)) return discard(why);
    return linked;
}

// Microseconds, the concat demuxer's unit, rounded to the nearest.
std::int64_t microseconds(std::int64_t frame, int fps) {
    return (frame * 1000000 + fps / 2) / fps;
}

} // namespace

SegmentJoin::SegmentJoin(WorkFolder folder, std::string renderId)
    : folder(std::move(folder)), renderId(std::move(renderId)) {}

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
    if (!renderId.empty() && manifest->renderId != renderId) {
        return fail("the work folder now belongs to another render (" + manifest->renderId + "); nothing joined");
    }
    const SegmentPlan& plan = manifest->plan;
    if (plan.video && manifest->output.empty()) return fail("the manifest names no output video");
    if (plan.png && manifest->pngOutput.empty()) return fail("the manifest names no PNG folder");
    const auto segments = plan.segments();

    // Every segment checked again: the files may have been touched since.
    std::vector<std::string> problems;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        auto r = manifest->done.find(i);
        std::string why;
        if (r == manifest->done.end()) {
            problems.push_back("segment " + std::to_string(i) + " is not done");
        } else if (!folder.segmentMatches(plan, i, r->second)) {
            problems.push_back("segment " + std::to_string(i) + " does not match its checksum");
        } else if (plan.video &&
                   !VideoCheck::verify(folder.segmentFile(i).string(), {segments[i].frames, false}, &why)) {
            problems.push_back("segment " + std::to_string(i) + ": " + why);
        }
    }
    if (!problems.empty()) {
        std::string text = problems.front();
        if (problems.size() > 1) text += " (and " + std::to_string(problems.size() - 1) + " more)";
        return fail(text + "; nothing joined");
    }

    std::string said;
    if (plan.video) {
        auto joined = joinVideo(*manifest, &error);
        if (!joined) return fail(error);
        manifest->joinedSha256 = joined->sha256;
        said = manifest->output + " (" + std::to_string(plan.frameCount) + " frames" +
               (joined->music ? ", with the music)" : ")");
    }
    if (plan.png) {
        auto linked = placeFrames(*manifest, &error);
        if (!linked) return fail(error);
        said += (said.empty() ? "" : "; ") + std::to_string(plan.frameCount) + " PNGs in " + manifest->pngOutput +
                (*linked == plan.frameCount ? " (hard links)"
                 : *linked == 0             ? " (copies)"
                                            : " (" + std::to_string(*linked) + " hard links, the rest copies)");
    }
    if (!folder.update(
            [&](Manifest& m) {
                m.joinedSha256 = manifest->joinedSha256;
                m.pngJoined = plan.png;
            },
            &error)) {
        return fail(error);
    }
    std::fprintf(stderr, "fogline-farm: joined %zu segments into %s\n", segments.size(), said.c_str());
    return 0;
}

std::optional<SegmentJoin::JoinedVideo> SegmentJoin::joinVideo(const Manifest& manifest, std::string* error) {
    const SegmentPlan& plan = manifest.plan;
    auto failed = [&](const std::string& message) -> std::optional<JoinedVideo> {
        if (error) *error = message;
        return std::nullopt;
    };
    std::string why;
    const fs::path list = folder.path() / "concat.txt";
    if (!OutputPath::writeAtomically(list.string(), concatList(plan), &why)) return failed(why);
    // The segments as they are, and the music as the capture gives it:
    // decoded by the piece's own decoder, from the range's first frame, cut
    // to the video's length by the sample, in the same command form.
    FfmpegCommand command;
    command.concatInput(list.string()).copyVideo();
    std::vector<std::pair<int, int>> handOver;
    FileDescriptor::Pipe soundPipe;
    ofSoundPlayer music;
    bool withMusic = false;
    if (plan.music) {
        // The music of the piece that rendered, as its own capture names it.
        std::string file;
        if (!pieceMusic(plan, &file, &why)) {
            std::fprintf(stderr, "fogline-farm: join: warning: %s; the video will have no sound\n", why.c_str());
        } else if (file.empty()) {
            std::fprintf(stderr, "fogline-farm: join: the piece plays no music; the video will have no sound\n");
        } else if (!music.load(file, false, &why)) {
            std::fprintf(stderr, "fogline-farm: join: warning: no usable music (%s); the video will have no sound\n",
                         why.c_str());
        } else {
            withMusic = true;
        }
        why.clear();
    }
    const SoundTrack sound{&music.getSamples(), music.getSampleRate(), music.getChannels()};
    if (withMusic) {
        soundPipe = FileDescriptor::pipe();
        if (!soundPipe.read) return failed(std::string("cannot make a pipe for the music: ") + std::strerror(errno));
        handOver.push_back({soundPipe.read.get(), FfmpegCommand::soundFd});
        command.soundInput(sound.sampleRate, sound.channels);
    }

    const std::string& output = manifest.output;
    const std::string temporary = OutputPath::createTemporary(output, &why);
    if (temporary.empty()) return failed(why);
    auto discard = [&](const std::string& message) {
        std::error_code ec;
        fs::remove(temporary, ec);
        return failed(message);
    };
    // The sound goes as ffmpeg takes it: memory does not grow with the range.
    SoundFeed feed;
    if (withMusic) feed.start(std::move(soundPipe.write), sound, plan.firstFrame, plan.frameCount, plan.fps);
    ProgramResult r = runProgram(command.arguments(temporary, plan.fps, true), joinTimeout, &why, handOver);
    soundPipe.read.reset();  // ffmpeg has ended: a feed still writing stops
    std::string soundWhy;
    const bool soundWhole = !withMusic || feed.finish(&soundWhy);
    music.unload();
    // ffmpeg can exit 0 after failing: it must also have said nothing, and
    // the file must hold every frame.
    if (!r.ok() || !r.output.empty()) {
        const std::string said = r.lastLine();
        return discard("ffmpeg failed (" + (why.empty() ? ChildProcess::describe(r.status) : why) + ")" +
                       (said.empty() ? "" : ": " + said));
    }
    if (!soundWhole) return discard(soundWhy);
    if (!VideoCheck::verify(temporary, output, {plan.frameCount, withMusic}, &why)) return discard(why);
    auto sum = MediaCheck::sha256(temporary, &why);
    // Only what the render was allowed to replace when it started.
    bool replace = manifest.overwrite;
    if (!replace && !manifest.replaceableSha256.empty()) {
        replace = MediaCheck::sha256(output, nullptr) == manifest.replaceableSha256;
    }
    if (!sum || !OutputPath::publish(temporary, output, replace, &why)) return discard(why);
    return JoinedVideo{*sum, withMusic};
}

std::optional<std::int64_t> SegmentJoin::placeFrames(const Manifest& manifest, std::string* error) {
    const fs::path target = manifest.pngOutput;
    if (!OutputPath::prepareFolder(target.string(), "PNG", error)) return std::nullopt;
    const auto segments = manifest.plan.segments();
    if (manifest.overwrite) {
        // Frames outside the range would make a mixed sequence.
        const std::int64_t first = manifest.plan.firstFrame, last = first + manifest.plan.frameCount - 1;
        for (const auto& name : PngFrameNames::framesIn(target.string())) {
            const std::int64_t k = PngFrameNames::frameNumber(name);
            std::error_code ec;
            if ((k < first || k > last) && !fs::remove(target / name, ec) && ec) {
                if (error) *error = "cannot remove " + (target / name).string() + ": " + ec.message();
                return std::nullopt;
            }
        }
    }
    std::int64_t linked = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        for (std::int64_t k = 0; k < segments[i].frames; ++k) {
            const std::string name = PngFrameNames::fileName(segments[i].first + k);
            auto link = placeFrame(folder.pngFolder(i) / name, target / name, error);
            if (!link) return std::nullopt;
            linked += *link ? 1 : 0;
        }
    }
    return linked;
}

bool SegmentJoin::outputsInPlace(const Manifest& m) {
    if (m.plan.video) {
        auto sum = m.joinedSha256.empty() ? std::nullopt : MediaCheck::sha256(m.output, nullptr);
        if (!sum || *sum != m.joinedSha256) return false;
    }
    return !m.plan.png ||
           (m.pngJoined &&
            PngFrameNames::countFrames(m.pngOutput, m.plan.firstFrame, m.plan.frameCount) == m.plan.frameCount);
}
