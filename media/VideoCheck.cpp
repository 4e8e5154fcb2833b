/*
 * Runs ffprobe on a video and judges the file by what comes back. VideoCheck::verify counts
 * packets and compares them and the numbers of streams with what was expected, while
 * VideoStreams::probe counts decoded frames and returns what it found for the caller to judge. In
 * both, a successful exit is not enough: a single line of complaint fails the video. verify keeps
 * the report and the complaints in two memory files; probe gets them mixed in one text and has to
 * tell them apart by their form.
 */
#include "VideoCheck.h"

#include "ChildProcess.h"
#include "FfmpegCommand.h"
#include "FileDescriptor.h"
#include "Programs.h"

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <set>
#include <sstream>
#include <vector>

namespace {

constexpr std::size_t complaintLines = 3;
constexpr std::size_t complaintLength = 400;

bool fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    // An empty text is found at every position, so the loop would never end.
    if (from.empty()) return;
    // The search goes on behind the inserted text, so a replacement that itself contains the
    // searched text is not replaced again.
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
}

} // namespace

// Joins the last three non-empty lines into one. An empty result means there were only blank lines
// or none, which both verify and probe take as no complaint.
std::string VideoCheck::complaints(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    std::string joined;
    // Five lines start at index 2, two lines at 0; the test comes first because the unsigned
    // subtraction would wrap.
    for (std::size_t i = lines.size() > complaintLines ? lines.size() - complaintLines : 0; i < lines.size(); ++i) {
        if (!joined.empty()) joined += " / ";
        joined += lines[i];
    }
    if (joined.size() > complaintLength) joined = joined.substr(0, complaintLength) + "...";
    return joined;
}

bool VideoCheck::verify(const std::string& path, const Expected& expected, std::string* error,
                        const std::function<bool()>& stop, std::chrono::milliseconds timeout) {
    return verify(path, path, expected, error, stop, timeout);
}

// path is what ffprobe opens and name is what the messages show, so a file can be reported under a
// name other than its own.
bool VideoCheck::verify(const std::string& path, const std::string& name, const Expected& expected, std::string* error,
                        const std::function<bool()>& stop, std::chrono::milliseconds timeout) {
    const std::string url = FfmpegCommand::fileArgument(path);
    const FileDescriptor out = FileDescriptor::memoryFile("ffprobe-out");
    const FileDescriptor err = FileDescriptor::memoryFile("ffprobe-err");
    if (!out || !err) return fail(error, std::string("cannot check the video: ") + std::strerror(errno));
    ChildProcess probe;
    ChildProcess::Options options;
    // Packets are counted without decoding, which is quick but takes one packet for one frame. p=0
    // leaves out the section name, so that a line reads like "0,video,250".
    options.argv = {
        program, "-v",      "error", "-count_packets", "-show_entries", "stream=index,codec_type,nb_read_packets",
        "-of",   "csv=p=0", url};
    options.stdoutFd = out.get();
    options.stderrFd = err.get();
    std::string why;
    bool ok = probe.start(options, &why);
    std::optional<int> status;
    if (ok) {
        status = probe.wait(timeout, stop);
        if (!status) {
            // The child is ended before its output is read below.
            probe.terminate(std::chrono::seconds(1));
            why = "ffprobe did not finish";
            ok = false;
        }
    }
    const std::string report = out.contents();
    std::string complaint = complaints(err.contents());
    // ffprobe names the file as it was given to it.
    replaceAll(complaint, url.substr(std::string("file:").size()), name);
    replaceAll(complaint, path, name);
    if (!ok) return fail(error, "cannot check the video " + name + ": " + why);
    // status is set whenever this is reached: without one, ok is false and the function has
    // returned.
    if (!ChildProcess::succeeded(*status) || !complaint.empty()) {
        return fail(error, "the video " + name + " does not read back (ffprobe: " +
                               (complaint.empty() ? ChildProcess::describe(*status) : complaint) + ")");
    }

    std::int64_t videoPackets = -1;
    int videoStreams = 0, audioStreams = 0;
    std::set<std::string> seen;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) {
        // "index,type,packets"
        const auto first = line.find(',');
        // A stream is counted once by its index, however many lines repeat it: a second
        // "0,video,250" would otherwise make two video streams. Lines without a comma are skipped.
        if (first == std::string::npos || !seen.insert(line.substr(0, first)).second) continue;
        const auto second = line.find(',', first + 1);
        const std::string type =
            line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
        if (type == "video") {
            ++videoStreams;
            const char* begin = line.data() + (second == std::string::npos ? line.size() : second + 1);
            const char* end = line.data() + line.size();
            // A missing count leaves begin equal to end, and "N/A" is no number either; both give
            // -1, which matches no real frame count.
            if (std::from_chars(begin, end, videoPackets).ec != std::errc()) videoPackets = -1;
        } else if (type == "audio") {
            ++audioStreams;
        }
    }
    // Checked before the packets, since videoPackets holds the count of the last video stream read
    // and is clear in meaning only when there is one.
    if (videoStreams != 1) {
        return fail(error, "the video " + name + " has " + std::to_string(videoStreams) + " video streams, not 1");
    }
    if (videoPackets != expected.frames) {
        return fail(error, "the video " + name + " holds " + std::to_string(videoPackets) + " frames, not " +
                               std::to_string(expected.frames));
    }
    if (audioStreams != (expected.audio ? 1 : 0)) {
        return fail(error, "the video " + name + " has " + std::to_string(audioStreams) + " audio streams, not " +
                               (expected.audio ? "1" : "0"));
    }
    return true;
}

std::optional<VideoStreams> VideoStreams::probe(const std::string& path, std::string* error,
                                                std::chrono::milliseconds timeout) {
    std::string why;
    // Counting frames makes ffprobe decode the whole video, so this takes longer than counting
    // packets, but damage inside the frames can show up as well. nw=0 keeps the [STREAM] and
    // [/STREAM] lines that the parser below depends on.
    const ProgramResult r = runProgram({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                        "stream=codec_type,codec_name,width,height,pix_fmt,nb_read_frames", "-of",
                                        "default=nw=0", FfmpegCommand::fileArgument(path)},
                                       timeout, &why);
    if (!r.finished) {
        fail(error, "cannot check the video " + path + ": " + (why.empty() ? "ffprobe did not finish" : why));
        return std::nullopt;
    }
    // Sections of key=value lines; anything else is ffprobe complaining on
    // its error output (the two share the one file).
    VideoStreams streams;
    std::string complaint;
    std::string type, codec, pixelFormat;
    std::int64_t width = 0, height = 0, frames = -1;
    auto number = [](const std::string& text) {
        std::int64_t n = -1;
        // Text such as "N/A" gives -1, as does a number too large for 64 bits.
        if (std::from_chars(text.data(), text.data() + text.size(), n).ec != std::errc()) n = -1;
        return n;
    };
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) {
        if (line == "[STREAM]") {
            // Cleared for each section, so that a key absent from this stream does not keep the
            // previous one's value.
            type.clear();
            codec.clear();
            pixelFormat.clear();
            width = height = 0;
            frames = -1;
        } else if (line == "[/STREAM]") {
            if (type == "audio") ++streams.audioStreams;
            // Every video stream is counted, but only the first fills in the fields; the values
            // are complete only at the closing line, as keys may come in any order.
            if (type == "video" && ++streams.videoStreams == 1) {
                // The clamp keeps the cast to int in range; -1 still marks a size that could not
                // be read.
                streams.width = static_cast<int>(std::clamp<std::int64_t>(width, -1, 1 << 20));
                streams.height = static_cast<int>(std::clamp<std::int64_t>(height, -1, 1 << 20));
                streams.codec = codec;
                streams.pixelFormat = pixelFormat;
                streams.frames = frames;
            }
        } else if (const auto eq = line.find('='); eq != std::string::npos && line[0] != '[') {
            // Split at the first '=', so a value may contain more of them. A key not asked for is
            // taken as a complaint that happens to contain '='.
            const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
            if (key == "codec_type")
                type = value;
            else if (key == "codec_name")
                codec = value;
            else if (key == "pix_fmt")
                pixelFormat = value;
            else if (key == "width")
                width = number(value);
            else if (key == "height")
                height = number(value);
            else if (key == "nb_read_frames")
                frames = number(value);
            else
                complaint += line + "\n";
        } else if (!line.empty()) {
            complaint += line + "\n";
        }
    }
    complaint = VideoCheck::complaints(complaint);
    if (!ChildProcess::succeeded(r.status) || !complaint.empty()) {
        fail(error, "the video " + path + " does not read back (ffprobe: " +
                        (complaint.empty() ? ChildProcess::describe(r.status) : complaint) + ")");
        return std::nullopt;
    }
    // A file with no video stream, or with several, gets here too: the counts are left to the
    // caller.
    return streams;
}
