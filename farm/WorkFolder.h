#pragma once
#include "SegmentPlan.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// What a verified segment file is: recorded once it has been checked, and
// checked against again before anyone uses the file.
struct SegmentRecord {
    std::int64_t frames = 0;
    std::string sha256;        // of the video file; empty without video
    std::string framesSha256;  // of the PNGs (MediaCheck::framesSha256); empty without PNGs
    std::string renderer;  // the GL renderer that drew it
    std::string host;
    double seconds = 0;    // wall time of its capture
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
    // What the join may replace: anything (--overwrite), or the video an
    // earlier join of this folder made, known by its checksum.
    bool overwrite = false;
    std::string replaceableSha256;
    // The render that holds the folder; its tasks and join refuse to work
    // for another ("host 12345 1765900000").
    std::string renderId;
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
// per range, one state file per running or failed task, logs/.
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

    bool exists() const;
    // Creates the folder and logs/, and proves it writable.
    bool create(std::string* error) const;

    std::optional<Manifest> load(std::string* error) const;
    bool save(const Manifest& manifest, std::string* error) const;
    // Load, change and save under a lock, so tasks that finish at the same
    // time on different nodes do not lose each other's records.
    bool update(const std::function<void(Manifest&)>& change, std::string* error) const;

    // The lock one render holds on the folder from its first check to its
    // end (released by the kernel however the process ends). nullopt with
    // *error naming the holder when another render holds it.
    class RenderLock {
    public:
        explicit RenderLock(int fd) : fd(fd) {}
        RenderLock(RenderLock&& other) noexcept : fd(other.fd) { other.fd = -1; }
        RenderLock& operator=(RenderLock&&) = delete;
        ~RenderLock();

    private:
        int fd;
    };
    std::optional<RenderLock> lockRender(std::string* error) const;
    std::filesystem::path renderLockFile() const { return dir / "render.lock"; }

    std::optional<SegmentState> loadState(std::size_t index) const;
    bool saveState(std::size_t index, const SegmentState& state) const;
    // Whether a segment's files are those its record was made from:
    // checksums of what the plan renders.
    bool segmentMatches(const SegmentPlan& plan, std::size_t index, const SegmentRecord& record) const;
    // Removes a segment's files, its state and whatever a cut-off capture left.
    void clearSegment(std::size_t index) const;
    // Removes only what a task writes before its file is verified.
    void removeTemporaries(std::size_t index) const;

    static std::string segmentName(std::size_t index);  // "segment-000003"

private:
    std::filesystem::path dir;
};

double secondsSinceEpoch();
std::string hostName();
