/*
 * Joins a render's finished segments into its output video, its PNG folder or both. run() claims
 * the join in the manifest, compares the segment records with the plan and the files with their
 * checksums, then lets joinVideo have ffmpeg copy the segment streams and add the music, and
 * placeFrames link or copy each frame into place. The frame checksums gathered while checking are
 * what placing and the final record use. Results are made under temporary names and noted in the
 * manifest before they are published, so that a repeated join recognises its own files. The final
 * manifest update comes last and marks the join as finished.
 */
#include "SegmentJoin.h"

#include "ChildProcess.h"
#include "FarmStatus.h"
#include "FfmpegCommand.h"
#include "FileDescriptor.h"
#include "InterruptWatch.h"
#include "MediaCheck.h"
#include "OutputPath.h"
#include "PngFrameNames.h"
#include "Programs.h"
#include "SegmentCheck.h"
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
    // The command that renders the plan's segments is asked, so the answer is for the same piece.
    // The error pointer must not be null here, unlike in fail() below.
    std::vector<std::string> argv = SegmentTask::captureCommand(plan);
    argv.push_back("--print-music");
    std::string why;
    const ProgramResult r = runProgram(argv, musicQueryTimeout, &why);
    const std::string said = r.output;
    constexpr std::string_view key = "music=";
    // The piece's log shares the output; the answer is its own line.
    for (std::size_t at = 0; r.ok() && at < said.size();) {
        // With the output "log\nmusic=a.ogg\n" the first line does not match and at becomes 4; end
        // is then 15 and the value is the 15 - 4 - 6 = 5 characters of "a.ogg". The min covers a
        // last line without a newline. After a failed run the loop is not entered, so a music=
        // line printed before the failure does not count.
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

bool fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

// A plain function so that it can be handed to the ffmpeg wait and to VideoCheck::verify as their
// stop condition.
bool interrupted() { return InterruptWatch::requested(); }

// A temporary file in someone's folder that goes away unless kept.
class Temporary {
public:
    // Takes over a name that already exists on disk; copying is deleted because two owners would
    // both unlink it.
    explicit Temporary(std::string path) : name(std::move(path)) {}
    ~Temporary() {
        if (!name.empty()) unlink(name.c_str());
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    const std::string& path() const { return name; }
    // For use after a successful publish: with the name empty, the destructor has nothing to
    // unlink.
    void keep() { name.clear(); }

private:
    std::string name;
};

// Copies an open file into a file of that name (made empty beforehand).
bool copyInto(int from, const std::string& to, std::string* error) {
    // Without O_CREAT the file must already be there, and O_NOFOLLOW refuses a symbolic link put
    // in its place.
    WorkFile out(::open(to.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW));
    if (!out.isOpen()) return fail(error, "cannot write " + to + ": " + std::strerror(errno));
    char buffer[1 << 16];
    for (off_t offset = 0;;) {
        const ssize_t n = pread(from, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(error, std::string("cannot read a frame: ") + std::strerror(errno));
        if (n == 0) break;
        offset += n;
        // write may take only part of the buffer, so the rest is offered again. A result of 0
        // counts as a failure, which keeps the loop from spinning without progress.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out.fd(), buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return fail(error, "cannot write " + to + ": " + std::strerror(errno));
            done += w;
        }
    }
    return true;
}

// Microseconds, the concat demuxer's unit, rounded to the nearest.
std::int64_t microseconds(std::int64_t frame, int fps) {
    // At 30 fps frame 1 gives 1000015 / 30 = 33333 and frame 2 gives 2000015 / 30 = 66667. fps
    // must not be zero.
    return (frame * 1000000 + fps / 2) / fps;
}

std::string sizeText(int width, int height) { return std::to_string(width) + " x " + std::to_string(height); }

std::string someFrames(const std::vector<std::string>& names) {
    // The list must not be empty, because front() is read unconditionally; run() tests for that
    // before each call.
    return std::to_string(names.size()) + " frame(s) (" + names.front() +
           (names.size() > 1 ? " to " + names.back() : "") + ")";
}

} // namespace

SegmentJoin::SegmentJoin(WorkFolder folder, std::string renderId)
    : folder(std::move(folder)), renderId(std::move(renderId)) {}

// Prints the reason, records it where allowed and returns the exit code for run() to pass on. A
// reason that already starts with "interrupted" is kept as it is, so that it is not wrapped twice.
int SegmentJoin::fail(const std::string& why) {
    // Whatever step an interrupt cut short, it is the interrupt that ended the join.
    const std::string message = interrupted() && why.rfind("interrupted", 0) != 0
                                    ? "interrupted (" + why + "); nothing temporary is left"
                                    : why;
    std::fprintf(stderr, "fogline-farm: join: %s\n", message.c_str());
    // Kept for --wait and status, which tell a failed join from one that
    // never ran.
    if (started) {
        // Another join may have claimed the manifest since; its joinError is then left alone. A
        // failure of this update is ignored, as the reason has already gone to stderr.
        folder.update(
            [&](Manifest& m) {
                if (m.joinRender == renderId) m.joinError = message;
            },
            nullptr);
    }
    return interrupted() ? exitInterrupted : 1;
}

std::string SegmentJoin::concatList(const SegmentPlan& plan) {
    std::string list = "ffconcat version 1.0\n";
    const auto segments = plan.segments();
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto& s = segments[i];
        // Each duration is the difference of two rounded absolute times, so rounding errors do not
        // add up. At 30 fps, segments of 10 frames starting at frame 0 last 333333, 333334 and
        // 333333 microseconds, exactly one second together; rounding each length by itself would
        // lose a microsecond.
        const std::int64_t us = microseconds(s.first + s.frames, plan.fps) - microseconds(s.first, plan.fps);
        char duration[64];
        // The fraction is padded to six digits: 1000050 microseconds must read 1.000050, not 1.50.
        std::snprintf(duration, sizeof duration, "%lld.%06lld", static_cast<long long>(us / 1000000),
                      static_cast<long long>(us % 1000000));
        // The names are relative, and ffmpeg resolves them against the folder of the list, so the
        // list has to lie beside the segments.
        list += "file " + WorkFolder::segmentName(i) + ".mp4\nduration " + duration + "\n";
    }
    return list;
}

// Compares only what the records say, without touching a file, and returns an empty string when
// they agree. A segment without a record is not noticed here; run() finds it in its own loop.
std::string SegmentJoin::mixedRecords(const Manifest& m) {
    const SegmentPlan& plan = m.plan;
    const auto planned = plan.frameSize();
    const SegmentRecord* first = nullptr;
    for (const auto& [i, r] : m.done) {
        const std::string segment = "segment " + std::to_string(i);
        if (r.shadersSha256 != plan.shadersSha256) {
            return segment + " was rendered with other programs (--shaders) than the render's";
        }
        if (r.pieceSha256 != plan.pieceSha256) {
            return segment + " was rendered by another build of " +
                   (plan.piece.empty() ? std::string("fogline-capture") : plan.piece) + " than the render's";
        }
        // Skipped when the plan knows no frame size; the comparison with the first record below
        // then still ensures one common size.
        if (planned && (r.width != planned->width || r.height != planned->height)) {
            return segment + " holds frames of " + sizeText(r.width, r.height) + ", not " +
                   sizeText(planned->width, planned->height) + " as planned";
        }
        // Only for plans with a video, since records of PNG-only segments carry no codec to
        // compare.
        if (plan.video && (r.codec != SegmentCheck::videoCodec || r.pixelFormat != SegmentCheck::videoPixelFormat)) {
            return segment + " is not " + SegmentCheck::videoCodec + " in " + SegmentCheck::videoPixelFormat;
        }
        if (first && (r.width != first->width || r.height != first->height)) {
            return segment + " holds frames of " + sizeText(r.width, r.height) + ", the others of " +
                   sizeText(first->width, first->height);
        }
        if (!first) first = &r;
    }
    return {};
}

int SegmentJoin::run() {
    InterruptWatch interrupts;
    std::string error;
    auto manifest = folder.load(&error);
    if (!manifest) return fail(error);
    // A given renderId is the render the caller meant to join. This returns before started is set,
    // so the failure is not written into the other render's manifest.
    if (!renderId.empty() && manifest->renderId != renderId) {
        return fail("the work folder now belongs to another render (" + printable(manifest->renderId, 80) +
                    "); nothing joined");
    }
    // An empty id accepts whichever render the folder holds, but from here on the join is tied to
    // that one.
    if (renderId.empty()) renderId = manifest->renderId;
    // Claims the join: fail() later compares joinRender with this id, and an error left by an
    // earlier attempt is cleared.
    if (!folder.update(
            [&](Manifest& m) {
                m.joinRender = renderId;
                m.joinError.clear();
            },
            &error)) {
        return fail(error);
    }
    started = true;
    const SegmentPlan& plan = manifest->plan;
    if (plan.video && manifest->output.empty()) return fail("the manifest names no output video");
    if (plan.png && manifest->pngOutput.empty()) return fail("the manifest names no PNG folder");
    if (const std::string overlap = folder.overlapWith(manifest->output, manifest->pngOutput); !overlap.empty()) {
        return fail(overlap + "; nothing joined");
    }
    const auto segments = plan.segments();

    // Every segment checked again by its checksums (the files may have been
    // touched since); what they are was proven when their tasks recorded
    // them, so nothing is probed again here.
    if (const std::string mixed = mixedRecords(*manifest); !mixed.empty()) {
        return fail("the segments are not of one render: " + mixed + "; nothing joined");
    }
    std::vector<std::string> problems;
    std::vector<FrameSums> sums(segments.size());
    for (std::size_t i = 0; i < segments.size() && !interrupted(); ++i) {
        auto r = manifest->done.find(i);
        if (r == manifest->done.end()) {
            problems.push_back("segment " + std::to_string(i) + " is not done");
        } else if (!folder.segmentMatches(plan, i, r->second, &sums[i])) {
            problems.push_back("segment " + std::to_string(i) + " does not match its checksum");
        }
    }
    // Must come before the look at problems: an interrupt ends the loop early, and an empty list
    // would then cover only the segments reached.
    if (interrupted()) return fail("interrupted; nothing joined");
    if (!problems.empty()) {
        std::string text = problems.front();
        // Three problems give the first one's text and "(and 2 more)".
        if (problems.size() > 1) text += " (and " + std::to_string(problems.size() - 1) + " more)";
        return fail(text + "; nothing joined");
    }

    std::string said;
    if (plan.video) {
        auto joined = joinVideo(*manifest, &error);
        if (!joined) return fail(error);
        // Changes only the copy loaded above; the folder's manifest receives it in the last
        // update.
        manifest->joinedSha256 = joined->sha256;
        said = manifest->output + " (" + std::to_string(plan.frameCount) + " frames" +
               (joined->music ? ", with the music)" : ")");
    }
    if (plan.png) {
        auto placed = placeFrames(*manifest, sums, &error);
        if (!placed) return fail(error);
        if (!placed->replaced.empty()) {
            std::fprintf(stderr, "fogline-farm: join: replaced %s in %s that this render did not make (--overwrite)\n",
                         someFrames(placed->replaced).c_str(), manifest->pngOutput.c_str());
        }
        // The join counts as failed although every other frame, and the video if there is one, is
        // already in place. pngJoined is not set, so outputsInPlace stays false unless an earlier
        // join had set it.
        if (!placed->kept.empty()) {
            return fail(someFrames(placed->kept) + " appeared in " + manifest->pngOutput +
                        " during the render and are kept (give --overwrite to replace them); the other frames are in "
                        "place, and the same command finishes the join once those are moved away");
        }
        // Counts new links and frames that already were links. A frame found in place with equal
        // bytes but another inode is reported among the copies.
        const std::int64_t linked = placed->linked;
        said += (said.empty() ? "" : "; ") + std::to_string(plan.frameCount) + " PNGs in " + manifest->pngOutput +
                (linked == plan.frameCount ? " (hard links)"
                 : linked == 0             ? " (copies)"
                                           : " (" + std::to_string(linked) + " hard links, the rest copies)");
    }
    if (!folder.update(
            [&](Manifest& m) {
                // A render without video writes back the value it loaded.
                m.joinedSha256 = manifest->joinedSha256;
                m.pngJoined = plan.png;
                m.joinError.clear();
                // Only what is there now is this folder's from here on.
                if (plan.video) m.publishedVideo = {manifest->joinedSha256};
                if (plan.png) {
                    // Drops the sums of earlier attempts that notePublishedFrame may have added,
                    // leaving one checksum for each frame just placed.
                    m.publishedFrames.clear();
                    for (const auto& segment : sums) {
                        for (const auto& [name, sum] : segment) m.publishedFrames[name] = {sum};
                    }
                }
            },
            &error)) {
        return fail(error);
    }
    std::fprintf(stderr, "fogline-farm: joined %zu segment%s into %s\n", segments.size(),
                 segments.size() == 1 ? "" : "s", said.c_str());
    return 0;
}

// Makes the whole video under a temporary name, verifies and hashes it there, and publishes it
// only then. The existing output is untouched by any failure before that.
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
            // Trouble with finding or loading the music only costs the video its sound. Once
            // withMusic is set, a failure to deliver the sound fails the join.
            std::fprintf(stderr, "fogline-farm: join: warning: %s; the video will have no sound\n", why.c_str());
        } else if (file.empty()) {
            std::fprintf(stderr, "fogline-farm: join: the piece plays no music; the video will have no sound\n");
        } else if (!music.load(file, false, &why)) {
            std::fprintf(stderr, "fogline-farm: join: warning: no usable music (%s); the video will have no sound\n",
                         why.c_str());
        } else {
            withMusic = true;
        }
        // Otherwise the text of a warning already printed could turn up in a later, unrelated
        // error.
        why.clear();
    }
    // Holds a pointer to the player's samples rather than a copy, so music must stay loaded until
    // the feed has finished.
    const SoundTrack sound{&music.getSamples(), music.getSampleRate(), music.getChannels()};
    if (withMusic) {
        soundPipe = FileDescriptor::pipe();
        if (!soundPipe.read) return failed(std::string("cannot make a pipe for the music: ") + std::strerror(errno));
        // Pairs our end of the pipe with the descriptor number under which ffmpeg's arguments
        // expect the sound.
        handOver.push_back({soundPipe.read.get(), FfmpegCommand::soundFd});
        command.soundInput(sound.sampleRate, sound.channels);
    }

    const std::string& output = manifest.output;
    const std::string name = OutputPath::createTemporary(output, &why);
    if (name.empty()) return failed(why);
    // From here on each early return removes the unfinished video through this destructor.
    Temporary temporary(name);
    // ffmpeg as a child of ours that an interrupt stops at once.
    const WorkFile said(ChildProcess::memoryFile("farm-ffmpeg"));
    if (!said.isOpen()) return failed(std::string("cannot hold ffmpeg's output: ") + std::strerror(errno));
    ChildProcess ffmpeg;
    ChildProcess::Options options;
    options.argv = command.arguments(temporary.path(), plan.fps, true);
    options.stdoutFd = options.stderrFd = said.fd();
    options.extraFds = handOver;
    if (!ffmpeg.start(options, &why)) return failed(why);
    // The sound goes as ffmpeg takes it: memory does not grow with the range.
    SoundFeed feed;
    // Started only once ffmpeg runs, so a failed start leaves no feed to stop. The range begins at
    // the plan's first frame: a render from frame 300 at 30 fps needs the music from second 10.
    if (withMusic) feed.start(std::move(soundPipe.write), sound, plan.firstFrame, plan.frameCount, plan.fps);
    // An empty status means either the time limit or an interrupt; the message below tells them
    // apart by asking interrupted() again.
    const auto status = ffmpeg.wait(joinTimeout, interrupted);
    if (!status) ffmpeg.terminate(std::chrono::seconds(2));
    // This has to precede finish(): while our own copy of the read end is open, a write to a full
    // pipe would go on blocking even with ffmpeg gone.
    soundPipe.read.reset();  // ffmpeg has ended: a feed still writing stops
    std::string soundWhy;
    // Called even when ffmpeg was stopped, so that the feed is done with the samples before
    // unload() frees them.
    const bool soundWhole = !withMusic || feed.finish(&soundWhy);
    music.unload();
    if (!status) {
        return failed(interrupted() ? "interrupted; nothing joined, nothing temporary left"
                                    : "ffmpeg did not finish within " + std::to_string(joinTimeout.count()) + " hours");
    }
    // ffmpeg can exit 0 after failing: it must also have said nothing, and
    // the file must hold every frame.
    const std::string complaint = VideoCheck::complaints(ChildProcess::readFile(said.fd()));
    if (!ChildProcess::succeeded(*status) || !complaint.empty()) {
        return failed("ffmpeg failed (" + ChildProcess::describe(*status) + ")" +
                      (complaint.empty() ? "" : ": " + complaint));
    }
    // Looked at after ffmpeg's own result, because an ffmpeg that dies also breaks the feed, and
    // its complaint is the more useful one.
    if (!soundWhole) return failed(soundWhy);
    // Reads the temporary file but is given the final name too. It expects every planned frame,
    // and sound exactly when withMusic is set.
    if (!VideoCheck::verify(temporary.path(), output, {plan.frameCount, withMusic}, &why, interrupted)) {
        return failed(why);
    }
    // Taken before publishing, since the manifest has to know the checksum before the file appears
    // under its final name.
    auto sum = MediaCheck::sha256(temporary.path(), &why);
    if (!sum) return failed(why);
    if (interrupted()) return failed("interrupted; nothing joined, nothing temporary left");
    // Only what this folder put there before, unless --overwrite.
    bool replace = manifest.overwrite;
    struct stat st {};
    // lstat does not follow links, so a symbolic link at the output is never hashed or taken for
    // this folder's own video. When nothing is there, replace stays false, and a file that appears
    // in the meantime is not overwritten.
    if (!replace && lstat(output.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        replace = manifest.ownsVideo(MediaCheck::sha256(output, nullptr).value_or(""));
    }
    // Known as this folder's before it is there, so that a join stopped
    // right after the rename still knows it as its own.
    if (!folder.update([&](Manifest& m) { m.notePublishedVideo(*sum); }, &why)) return failed(why);
    if (!OutputPath::publish(temporary.path(), output, replace, &why)) return failed(why);
    temporary.keep();
    return JoinedVideo{*sum, withMusic};
}

// Puts one frame into the PNG folder and returns false only for an error that should end the join.
// A foreign file that stays in place is no such error: its name goes into placed.kept and the
// result is true.
bool SegmentJoin::placeFrame(const WorkFile& segmentFolder, const std::string& name, const std::string& sum,
                             const Manifest& manifest, Placed& placed, std::string* error) {
    const fs::path destination = fs::path(manifest.pngOutput) / name;
    auto source = WorkFile::openAt(segmentFolder, name, O_RDONLY, name, error);
    if (!source) return false;
    struct stat from {};
    struct stat to {};
    if (fstat(source->fd(), &from) != 0) {
        return ::fail(error, "cannot look at the segment's " + name + ": " + std::strerror(errno));
    }
    bool replace = false;
    if (lstat(destination.c_str(), &to) == 0) {
        if (!S_ISREG(to.st_mode)) {
            return ::fail(error,
                          destination.string() + " is " + WorkFile::kindName(to.st_mode) + "; it is never replaced");
        }
        // In place already: a link of an earlier join, or the same bytes.
        if (to.st_dev == from.st_dev && to.st_ino == from.st_ino) {
            ++placed.linked;
            return true;
        }
        const std::string there = MediaCheck::sha256(destination, nullptr).value_or("");
        if (there == sum) return true;
        // A file this folder published before is replaced silently. One it does not know is
        // replaced only with --overwrite, and is then listed so that run() can report it.
        replace = manifest.ownsFrame(name, there);
        if (!replace && manifest.overwrite) {
            placed.replaced.push_back(name);
            replace = true;
        }
        if (!replace) {
            placed.kept.push_back(name);
            return true;
        }
    }
    const std::string made = OutputPath::createTemporary(destination.string(), error);
    if (made.empty()) return false;
    // Covers both ways below, link or copy, because they reuse the same name.
    Temporary temporary(made);
    // linkat() from the segment's folder links the name itself, never a
    // link's target; the inode must be the one opened above.
    struct stat linkedAs {};
    // The placeholder must go first, as linkat refuses an existing name. Hard links cannot cross
    // file systems; then, as after any other failure in this chain, the frame is copied.
    const bool linked =
        unlink(made.c_str()) == 0 && linkat(segmentFolder.fd(), name.c_str(), AT_FDCWD, made.c_str(), 0) == 0 &&
        lstat(made.c_str(), &linkedAs) == 0 && linkedAs.st_ino == from.st_ino && linkedAs.st_dev == from.st_dev;
    if (!linked) {
        // Removes a link that turned out to be to another inode; writing through it would change
        // that other file. O_EXCL then insists on a fresh file.
        unlink(made.c_str());
        const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) return ::fail(error, "cannot write " + made + ": " + std::strerror(errno));
        close(fd);
        if (!copyInto(source->fd(), made, error)) return false;
        // Only a copy is hashed again: a link is the very inode opened above, while a copy could
        // differ from the recorded checksum.
        if (MediaCheck::sha256(made, nullptr).value_or("") != sum) {
            return ::fail(error, "the copy " + made + " differs from the segment's " + name);
        }
    }
    std::string why;
    if (!OutputPath::publish(made, destination.string(), replace, &why)) {
        if (replace) return ::fail(error, why);
        // It appeared after the look above: it is kept, as any other.
        placed.kept.push_back(name);
        return true;
    }
    temporary.keep();
    placed.linked += linked ? 1 : 0;
    return true;
}

// Returns a result even when some frames were kept; run() decides what that means. nullopt is for
// errors and interrupts, which may leave some of the frames placed.
std::optional<SegmentJoin::Placed> SegmentJoin::placeFrames(const Manifest& manifest,
                                                            const std::vector<FrameSums>& sums, std::string* error) {
    const fs::path target = manifest.pngOutput;
    if (!OutputPath::prepareFolder(target.string(), "PNG", error)) return std::nullopt;
    const auto segments = manifest.plan.segments();
    if (manifest.overwrite) {
        // Frames outside the range would make a mixed sequence.
        const std::int64_t first = manifest.plan.firstFrame, last = first + manifest.plan.frameCount - 1;
        // With first frame 100 and 50 frames, last is 149, so frames 99 and 150 are removed and
        // 100 to 149 stay for placeFrame to judge. A file that is already gone is not an error,
        // since remove then reports false without setting ec.
        for (const auto& name : PngFrameNames::framesIn(target.string())) {
            const std::int64_t k = PngFrameNames::frameNumber(name);
            std::error_code ec;
            if ((k < first || k > last) && !fs::remove(target / name, ec) && ec) {
                if (error) *error = "cannot remove " + (target / name).string() + ": " + ec.message();
                return std::nullopt;
            }
        }
    }
    // Known as this folder's before they are there (see joinVideo).
    if (!folder.update(
            [&](Manifest& m) {
                for (const auto& segment : sums) {
                    for (const auto& [name, sum] : segment) m.notePublishedFrame(name, sum);
                }
            },
            error)) {
        return std::nullopt;
    }
    Placed placed;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        // Opened once per segment; every frame is then opened and linked relative to this folder
        // rather than by its full path.
        auto segmentFolder = WorkFile::openFolder(folder.path(), folder.pngFolder(i).filename(), error);
        if (!segmentFolder) return std::nullopt;
        for (const auto& [name, sum] : sums[i]) {
            // Between frames: each is either in place or not begun.
            if (interrupted()) {
                if (error)
                    *error =
                        "interrupted; the frames placed so far are this folder's, and the same command "
                        "finishes the join";
                return std::nullopt;
            }
            if (!placeFrame(*segmentFolder, name, sum, manifest, placed, error)) return std::nullopt;
        }
    }
    return placed;
}

// Tells whether the outputs of a finished join are still there. The video must hash to the
// recorded checksum, and an empty one means no join was recorded, so nothing is hashed. PNGs are
// counted within the planned range, not hashed, and need pngJoined as well. A plan with both kinds
// needs both to hold.
bool SegmentJoin::outputsInPlace(const Manifest& m) {
    if (m.plan.video) {
        auto sum = m.joinedSha256.empty() ? std::nullopt : MediaCheck::sha256(m.output, nullptr);
        if (!sum || *sum != m.joinedSha256) return false;
    }
    return !m.plan.png ||
           (m.pngJoined &&
            PngFrameNames::countFrames(m.pngOutput, m.plan.firstFrame, m.plan.frameCount) == m.plan.frameCount);
}
