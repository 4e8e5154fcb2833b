#pragma once
#include "SegmentPlan.h"
#include "WorkFolder.h"

#include <filesystem>
#include <optional>
#include <string>

// Proof, by looking at them, that a finished segment's files are frames of
// its plan: every PNG a PNG of the plan's size, the video one stream of the
// plan's size, codec and pixel format that decodes to every frame. A
// piece that exits 0 and reports done proves nothing by itself.
class SegmentCheck {
public:
    // What the capture's encoder makes (FfmpegCommand's libx264 and
    // -pix_fmt), as ffprobe names it.
    static constexpr const char* videoCodec = "h264";
    static constexpr const char* videoPixelFormat = "yuv420p";

    struct Found {
        SegmentPlan::Size size;
        std::string codec;  // empty without video
        std::string pixelFormat;
    };

    // The size in a PNG's header, read from an open file: its signature,
    // an IHDR of 8-bit RGB, and the IEND chunk that ends a whole file.
    // nullopt with *error saying what name is instead.
    static std::optional<SegmentPlan::Size> pngSize(int fd, const std::string& name, std::string* error);

    // The PNG folder holds the segment's frames and nothing else, each a PNG
    // of the expected size (when the plan knows it; else all of one size).
    static std::optional<SegmentPlan::Size> checkPngs(const WorkFolder& folder, const std::filesystem::path& pngFolder,
                                                      const Segment& segment,
                                                      const std::optional<SegmentPlan::Size>& expected,
                                                      std::string* error);
    // The video file (a regular file of the work folder) decodes to the
    // segment's frames in one stream of the expected kind and size, without
    // sound.
    static std::optional<Found> checkVideo(const WorkFolder& folder, const std::filesystem::path& file,
                                           const Segment& segment, const std::optional<SegmentPlan::Size>& expected,
                                           std::string* error);
};
