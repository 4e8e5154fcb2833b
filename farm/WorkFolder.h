#pragma once
#include "SegmentPlan.h"
#include "WorkFile.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What a verified segment file is: recorded once it has been checked, and
// checked against again before anyone uses the file.
struct SegmentRecord {
    std::int64_t frames = 0;
    std::string sha256;        // of the video file; empty without video
    std::string framesSha256;  // of the PNGs (MediaCheck::framesSha256); empty without PNGs
    std::string renderer;      // the GL renderer that drew it
    std::string host;
    double seconds = 0;  // wall time of its capture
    // What it was rendered with, checked before and after its capture: the
    // plan's programs (--shaders) and the program that rendered.
    std::string shadersSha256;
    std::string pieceSha256;
    // What its files were found to be.
    int width = 0;
    int height = 0;
    std::string codec;  // of the video stream; empty without video
    std::string pixelFormat;
};

// The manifest: the plan and what has been finished.
struct Manifest {
    SegmentPlan plan;
    std::map<std::size_t, SegmentRecord> done;  // by segment index
    std::string output;                         // the joined video
    std::string pngOutput;                      // the folder the join puts the PNGs in
    std::string engine;                         // of the last render
    std::string arrayJob, joinJob;              // Slurm job ids of the last render
    std::string joinedSha256;                   // of the video, set once the join is verified
    bool pngJoined = false;                     // set once every PNG is in pngOutput
    // Replace anything at the outputs (--overwrite); without it only what
    // this folder published there before, known by its checksum.
    bool overwrite = false;
    // What this folder put (or was about to put) at output and in
    // pngOutput: checksums recorded before each file is published, so that
    // a join that stopped half-way knows its own files when run again.
    std::vector<std::string> publishedVideo;
    std::map<std::string, std::vector<std::string>> publishedFrames;  // by frame name
    // The render that holds the folder; its tasks and join refuse to work
    // for another ("host 12345 1765900000").
    std::string renderId;
    // The render whose join last started, and how it failed ("" when it did
    // not): what --wait tells a failed join from one that never ran by.
    std::string joinRender;
    std::string joinError;

    bool ownsVideo(const std::string& sha256) const;
    bool ownsFrame(const std::string& name, const std::string& sha256) const;
    void notePublishedVideo(const std::string& sha256);
    void notePublishedFrame(const std::string& name, const std::string& sha256);
};

// A segment's progress while a task works on it, written by that task only.
struct SegmentState {
    std::string state;  // "running" or "failed"
    std::string host;
    long pid = 0;         // of the task
    long capturePid = 0;  // of its fogline-capture
    std::int64_t framesDone = 0;
    double started = 0;  // seconds since the epoch
    double updated = 0;
    std::string reason;  // why it failed
};

// The work folder of one render: manifest.json, one video-only segment file
// and/or PNG folder per range, one state file per running or failed task,
// logs/. The farm opens nothing in it through a link, takes no folder that
// holds something else as one, and deletes only the names its plan gives.
class WorkFolder {
public:
    explicit WorkFolder(std::filesystem::path dir);
    const std::filesystem::path& path() const { return dir; }

    std::filesystem::path manifestFile() const { return dir / "manifest.json"; }
    std::filesystem::path segmentFile(std::size_t index) const;
    // Where the capture writes; renamed to segmentFile once verified.
    std::filesystem::path renderingFile(std::size_t index) const;
    // A segment's PNGs, and where the capture writes them (the capture
    // refuses a folder that holds frames: each segment has its own).
    std::filesystem::path pngFolder(std::size_t index) const;
    std::filesystem::path renderingPngFolder(std::size_t index) const;
    std::filesystem::path stateFile(std::size_t index) const;
    std::filesystem::path logFile(std::size_t index) const;
    std::filesystem::path joinLog() const { return dir / "logs" / "join.log"; }

    // Whether manifest.json is there (as anything: a link or a FIFO is
    // there, and refused by load).
    bool exists() const;
    // Whether the folder may become a work folder: it does not exist, is
    // empty, or holds a manifest (or only what a render that stopped before
    // writing one leaves). False with *error otherwise.
    bool adoptable(std::string* error) const;
    // Creates the folder and logs/, and proves it writable.
    bool create(std::string* error) const;
    // False with *error naming the first symbolic link in the folder or in
    // logs/: the farm makes none, and follows none.
    bool refuseLinks(std::string* error) const;

    // Empty when the video (a file) and the PNG folder, either may be
    // empty, lie apart from each other and from this folder, compared as
    // they resolve (through links); else why not, in one line.
    std::string overlapWith(const std::string& video, const std::string& png) const;

    std::optional<Manifest> load(std::string* error) const;
    bool save(const Manifest& manifest, std::string* error) const;
    // Load, change and save under a lock, so tasks that finish at the same
    // time on different nodes do not lose each other's records.
    bool update(const std::function<void(Manifest&)>& change, std::string* error) const;

    // The lock one render holds on the folder from its first check to its
    // end (released by the kernel however the process ends). nullopt with
    // *error naming the holder when another render holds it.
    std::optional<WorkFile> lockRender(std::string* error) const;
    std::filesystem::path renderLockFile() const { return dir / "render.lock"; }

    // nullopt when there is no usable state; with *error too when what is
    // there is not a file the farm could have written (a link, a FIFO).
    std::optional<SegmentState> loadState(std::size_t index, std::string* error = nullptr) const;
    bool saveState(std::size_t index, const SegmentState& state) const;
    // A segment's log, opened for appending; a log grown past its cap is
    // moved aside first (one older generation is kept, as .log.1).
    std::optional<WorkFile> openLog(std::size_t index, std::string* error) const;
    static constexpr std::int64_t logLimit = 1 << 20;

    // Whether a segment's files are those its record was made from
    // (checksums of what the plan renders) and the record is of the plan's
    // programs and build. frameSums: each PNG's name and checksum.
    bool segmentMatches(const SegmentPlan& plan, std::size_t index, const SegmentRecord& record,
                        std::vector<std::pair<std::string, std::string>>* frameSums = nullptr) const;
    // The checksum of a file of the folder, opened without following links.
    std::optional<std::string> sha256(const std::filesystem::path& file, std::string* error) const;
    // Each frame's name and checksum, frames [first, first + count) of a
    // PNG folder of the work folder; nullopt with *error when one is missing
    // or not a regular file.
    std::optional<std::vector<std::pair<std::string, std::string>>> frameSums(const std::filesystem::path& folder,
                                                                              std::int64_t first, std::int64_t count,
                                                                              std::string* error) const;

    // Removes a segment's files, its state and whatever a cut-off capture
    // left: the plan's names for it and, in its PNG folders, frames. False
    // with *error naming what else is there (kept).
    bool clearSegment(std::size_t index, std::string* error) const;
    // Removes only what a task writes before its file is verified.
    bool removeTemporaries(std::size_t index, std::string* error) const;

    static std::string segmentName(std::size_t index);  // "segment-000003"

private:
    std::filesystem::path relative(const std::filesystem::path& file) const;
    bool removeFrameFolder(const std::string& name, std::string* error) const;

    std::filesystem::path dir;
};

double secondsSinceEpoch();
std::string hostName();
