#include "FfmpegCommand.h"

#include <filesystem>
#include <numeric>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The mp4 muxer's own movie time scale: milliseconds.
constexpr std::int64_t millisecondTimescale = 1000;

} // namespace

std::string FfmpegCommand::fileArgument(const std::string& file) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(file, ec);
    return "file:" + (ec ? file : absolute.string());
}

std::vector<std::string> FfmpegCommand::videoCodecArguments(int keyframeInterval) {
    const std::string interval = std::to_string(keyframeInterval);
    // Key frames exactly every interval from the first (closed GOPs, no
    // scene-cut key frames), so that ranges split at its multiples and
    // encoded apart join without re-encoding into the video of the whole.
    // Rate control by CRF would weigh each frame against its neighbours and
    // the lookahead past a segment's end; x264 splits frames across its
    // threads differently for other counts, and its default follows the
    // machine's cores.
    return {"-c:v", "libx264", "-preset", "medium", "-qp", std::to_string(quantiser), "-g", interval, "-keyint_min",
            interval, "-sc_threshold", "0", "-x264-params",
            "threads=" + std::to_string(encoderThreads) + ":open-gop=0", "-pix_fmt", "yuv420p"};
}

std::int64_t FfmpegCommand::movieTimescale(int fps, int sampleRate) {
    // The edit lists that cut each track to its length are counted in this
    // scale; at milliseconds 235 frames of sound at 60 fps came out 29
    // samples short.
    return std::lcm<std::int64_t>(fps, sampleRate > 0 ? sampleRate : millisecondTimescale);
}

FfmpegCommand::FfmpegCommand(std::string program)
    : inputs{std::move(program), "-hide_banner", "-nostdin", "-loglevel", "error", "-xerror", "-y"} {}

FfmpegCommand& FfmpegCommand::rawVideoInput(int width, int height, int fps) {
    inputs.insert(inputs.end(), {"-f", "rawvideo", "-pix_fmt", "rgb24", "-video_size",
                                 std::to_string(width) + "x" + std::to_string(height), "-framerate",
                                 std::to_string(fps), "-i", "pipe:0"});
    return *this;
}

FfmpegCommand& FfmpegCommand::concatInput(const std::string& list) {
    inputs.insert(inputs.end(), {"-f", "concat", "-i", fileArgument(list)});
    return *this;
}

FfmpegCommand& FfmpegCommand::soundInput(int rate, int channels) {
    sampleRate = rate;
    inputs.insert(inputs.end(), {"-f", "s16le", "-ar", std::to_string(rate), "-ac", std::to_string(channels), "-i",
                                 "pipe:" + std::to_string(soundFd)});
    return *this;
}

FfmpegCommand& FfmpegCommand::encodeVideo(int keyframeInterval) {
    videoCodec = videoCodecArguments(keyframeInterval);
    return *this;
}

FfmpegCommand& FfmpegCommand::copyVideo() {
    videoCodec = {"-c:v", "copy"};
    return *this;
}

std::vector<std::string> FfmpegCommand::arguments(const std::string& file, int fps, bool forceMp4) const {
    std::vector<std::string> args = inputs;
    args.insert(args.end(), {"-map", "0:v:0"});
    if (sampleRate > 0) args.insert(args.end(), {"-map", "1:a:0"});
    args.insert(args.end(), videoCodec.begin(), videoCodec.end());
    if (sampleRate > 0) args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k"});
    args.insert(args.end(), {"-movie_timescale", std::to_string(movieTimescale(fps, sampleRate))});
    if (forceMp4) args.insert(args.end(), {"-f", "mp4"});
    args.push_back(fileArgument(file));
    return args;
}
