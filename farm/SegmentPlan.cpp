/*
 * Splits a render's range of frames into segments, keeps the plan's numbers within their bounds
 * and carries the plan to and from JSON. A plan read from JSON passes the field readers and then
 * check(), so it meets the same limits as one built from options; the first failure writes the
 * message and ends the reading. segments() and describe() divide the range by segmentFrames and so
 * need a plan that check() has accepted. differenceFrom() compares two plans and answers with a
 * reason in words, empty when they are equal.
 */
#include "SegmentPlan.h"

#include "CaptureOptions.h"
#include "OptionValues.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include <type_traits>

// Needs a positive segmentFrames: with 0 the loop would never advance. From first frame 60, 250
// frames in segments of 120 give done = 0, 120, 240 and so the ranges 60 + 120, 180 + 120 and 300
// + 10 frames.
std::vector<Segment> SegmentPlan::segments() const {
    std::vector<Segment> list;
    for (std::int64_t done = 0; done < frameCount; done += segmentFrames) {
        list.push_back({firstFrame + done, std::min(segmentFrames, frameCount - done)});
    }
    return list;
}

// The value is the element after the first one equal to the name. A name that stands last has no
// value and gives the same empty string as a name that is not there.
std::string SegmentPlan::captureOption(const std::string& name) const {
    const auto option = std::find(captureOptions.begin(), captureOptions.end(), name);
    return option != captureOptions.end() && option + 1 != captureOptions.end() ? *(option + 1) : std::string();
}

// A --size that does not parse counts as not given. The fallback is read from a default
// CaptureOptions, so it follows the capture's own default when that changes.
std::optional<SegmentPlan::Size> SegmentPlan::frameSize() const {
    if (auto size = cli::parseSize(captureOption("--size"))) return Size{size->width, size->height};
    if (!piece.empty()) return std::nullopt;
    const CaptureOptions defaults;
    return Size{defaults.width, defaults.height};
}

// Rounds up without building the list: 250 frames in 120s are (250 + 119) / 120 = 3. The test for
// zero guards the division in a plan not yet checked.
std::int64_t SegmentPlan::segmentCount() const {
    return segmentFrames > 0 ? (frameCount + segmentFrames - 1) / segmentFrames : 0;
}

namespace {

// Returns false in every case, so that a caller can report and fail in one return statement. A
// null error drops the message.
bool outOfRange(std::string* error, const std::string& field, std::int64_t low, std::int64_t high) {
    if (error) *error = field + " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high);
    return false;
}

// A whole number in [low, high]; a fraction, a string or a huge number is
// out of range, never truncated.
bool readWhole(const nlohmann::json& j, const char* key, std::int64_t low, std::int64_t high, std::int64_t& out,
               std::string* error) {
    // The library keeps a parsed whole number as unsigned unless it has a minus sign, so both
    // kinds must be read. A value such as 60.0 is a floating-point number there and is refused.
    const auto it = j.find(key);
    bool ok = it != j.end() && it->is_number_integer();
    if (ok && it->is_number_unsigned()) {
        // Compared while still unsigned: a number above the signed range would turn negative in
        // the cast. This relies on high not being negative.
        const auto u = it->get<std::uint64_t>();
        ok = u <= static_cast<std::uint64_t>(high);
        out = ok ? static_cast<std::int64_t>(u) : 0;
    } else if (ok) {
        out = it->get<std::int64_t>();
    }
    // A failed read may already have changed out, so the caller has to drop the plan it was
    // filling, as fromJson() does.
    if (!ok || out < low || out > high) return outOfRange(error, std::string("the plan's ") + key, low, high);
    return true;
}

// The type of the field picks the JSON kind asked for, and whatever is neither bool nor string is
// taken as a list of strings. The kind is tested first because get() throws on a mismatch; this
// way a bad plan ends in a message instead.
template <typename T>
bool readField(const nlohmann::json& j, const char* key, T& out, const char* kind, std::string* error) {
    const auto it = j.find(key);
    bool ok = it != j.end();
    if constexpr (std::is_same_v<T, bool>) {
        ok = ok && it->is_boolean();
    } else if constexpr (std::is_same_v<T, std::string>) {
        ok = ok && it->is_string();
    } else {
        ok = ok && it->is_array();
        if (ok) {
            // One element that is not a string spoils the whole list; an empty list passes.
            for (const auto& e : *it) ok = ok && e.is_string();
        }
    }
    if (!ok) {
        if (error) *error = std::string("the plan's ") + key + " must be " + kind;
        return false;
    }
    out = it->get<T>();
    return true;
}

} // namespace

// Only the first problem is reported. segmentFrames has to be tested before the number of
// segments, which is derived from it.
bool SegmentPlan::check(std::string* error) const {
    if (fps < 1 || fps > maxFps) return outOfRange(error, "the frame rate (fps)", 1, maxFps);
    if (firstFrame < 0 || firstFrame > maxFrame) return outOfRange(error, "the first frame", 0, maxFrame);
    if (frameCount < 1 || frameCount > maxFrame) return outOfRange(error, "the frame count", 1, maxFrame);
    if (segmentFrames < 1 || segmentFrames > maxSegmentFrames) {
        return outOfRange(error, "the frames per segment (--segment-frames)", 1, maxSegmentFrames);
    }
    if (keyframeInterval < 1 || keyframeInterval > maxKeyframeInterval) {
        return outOfRange(error, "the key-frame interval", 1, maxKeyframeInterval);
    }
    // With segments of 120, 120120 frames make 1001 segments and pass; one frame more makes 1002
    // and fails.
    if (segmentCount() > maxSegments) {
        if (error) {
            *error = std::to_string(frameCount) + " frames in segments of " + std::to_string(segmentFrames) +
                     " are " + std::to_string(segmentCount()) + " segments; the number of segments must be from 1 to " +
                     std::to_string(maxSegments) + " (what Slurm holds in one array): give a larger --segment-frames";
        }
        return false;
    }
    if (!video && !png) {
        if (error) *error = "the plan makes neither a video nor PNGs";
        return false;
    }
    return true;
}

// A new field belongs here, in fromJson() and in differenceFrom(); left out of the last, two plans
// that differ in it would count as equal.
nlohmann::json SegmentPlan::toJson() const {
    return {{"fps", fps},
            {"first_frame", firstFrame},
            {"frame_count", frameCount},
            {"segment_frames", segmentFrames},
            {"keyframe_interval", keyframeInterval},
            {"video", video},
            {"png", png},
            {"version", version},
            {"capture_options", captureOptions},
            {"music", music},
            {"shaders_sha256", shadersSha256},
            {"piece", piece},
            {"piece_arguments", pieceArguments},
            {"piece_sha256", pieceSha256}};
}

std::optional<SegmentPlan> SegmentPlan::fromJson(const nlohmann::json& json, std::string* error) {
    if (!json.is_object()) {
        if (error) *error = "the plan is not a JSON object";
        return std::nullopt;
    }
    SegmentPlan plan;
    // readWhole() fills 64-bit numbers, so these two are read aside and narrowed below, once their
    // ranges are known to fit an int.
    std::int64_t fps = 0, interval = 0;
    if (!readWhole(json, "fps", 1, maxFps, fps, error) ||
        !readWhole(json, "first_frame", 0, maxFrame, plan.firstFrame, error) ||
        !readWhole(json, "frame_count", 1, maxFrame, plan.frameCount, error) ||
        !readWhole(json, "segment_frames", 1, maxSegmentFrames, plan.segmentFrames, error) ||
        !readWhole(json, "keyframe_interval", 1, maxKeyframeInterval, interval, error) ||
        !readField(json, "video", plan.video, "true or false", error) ||
        !readField(json, "png", plan.png, "true or false", error) ||
        !readField(json, "version", plan.version, "a string", error) ||
        !readField(json, "capture_options", plan.captureOptions, "a list of strings", error) ||
        !readField(json, "music", plan.music, "true or false", error)) {
        return std::nullopt;
    }
    // This key and the three piece keys may be absent and then leave their fields empty. Present
    // with the wrong kind of value, they still fail the plan.
    if (json.contains("shaders_sha256") &&
        !readField(json, "shaders_sha256", plan.shadersSha256, "a string", error)) {
        return std::nullopt;
    }
    if ((json.contains("piece") && !readField(json, "piece", plan.piece, "a string", error)) ||
        (json.contains("piece_arguments") &&
         !readField(json, "piece_arguments", plan.pieceArguments, "a list of strings", error)) ||
        (json.contains("piece_sha256") && !readField(json, "piece_sha256", plan.pieceSha256, "a string", error))) {
        return std::nullopt;
    }
    plan.fps = static_cast<int>(fps);
    plan.keyframeInterval = static_cast<int>(interval);
    // Catches what no single field shows: too many segments, or a plan with neither video nor
    // PNGs.
    if (!plan.check(error)) return std::nullopt;
    return plan;
}

// Reads as this plan "instead of" the other, and names only the first difference found.
std::string SegmentPlan::differenceFrom(const SegmentPlan& o) const {
    // These are the fields describe() puts into words, so the two descriptions in the message are
    // sure to differ.
    if (fps != o.fps || firstFrame != o.firstFrame || frameCount != o.frameCount || segmentFrames != o.segmentFrames ||
        video != o.video || png != o.png) {
        return describe() + " instead of " + o.describe();
    }
    if (keyframeInterval != o.keyframeInterval) {
        return "a key frame every " + std::to_string(keyframeInterval) + " frames instead of every " +
               std::to_string(o.keyframeInterval);
    }
    if (version != o.version) return "made by version " + version + " instead of " + o.version;
    if (captureOptions != o.captureOptions || music != o.music) return "made with other capture settings";
    if (shadersSha256 != o.shadersSha256) return "made with other programs (--shaders)";
    if (piece != o.piece || pieceArguments != o.pieceArguments) return "made by another piece (--piece)";
    // Reached only with equal pieces, so this plan's piece names the right program for both.
    if (pieceSha256 != o.pieceSha256) {
        return piece.empty() ? "made by another build of fogline-capture"
                             : "made by another build of the piece (--piece)";
    }
    return {};
}

// The last frame is inclusive: 120 frames from 60 end at 60 + 120 - 1 = 179.
std::string SegmentPlan::describe() const {
    return "frames " + std::to_string(firstFrame) + "-" + std::to_string(firstFrame + frameCount - 1) + " (" +
           std::to_string(frameCount) + " at " + std::to_string(fps) + " fps) in " + std::to_string(segments().size()) +
           (segments().size() == 1 ? " segment of " : " segments of ") + std::to_string(segmentFrames) + ", " +
           (video && png ? "video and PNGs"
            : video      ? "video"
                         : "PNGs");
}
