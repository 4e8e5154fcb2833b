#include "SegmentPlan.h"

#include <nlohmann/json.hpp>

std::vector<Segment> SegmentPlan::segments() const {
    std::vector<Segment> list;
    for (std::int64_t done = 0; done < frameCount; done += segmentFrames) {
        list.push_back({firstFrame + done, std::min(segmentFrames, frameCount - done)});
    }
    return list;
}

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
            {"music", music}};
}

std::optional<SegmentPlan> SegmentPlan::fromJson(const nlohmann::json& json, std::string* error) {
    try {
        SegmentPlan plan;
        plan.fps = json.at("fps").get<int>();
        plan.firstFrame = json.at("first_frame").get<std::int64_t>();
        plan.frameCount = json.at("frame_count").get<std::int64_t>();
        plan.segmentFrames = json.at("segment_frames").get<std::int64_t>();
        plan.keyframeInterval = json.at("keyframe_interval").get<int>();
        plan.video = json.at("video").get<bool>();
        plan.png = json.at("png").get<bool>();
        plan.version = json.at("version").get<std::string>();
        plan.captureOptions = json.at("capture_options").get<std::vector<std::string>>();
        plan.music = json.at("music").get<bool>();
        if (plan.fps < 1 || plan.firstFrame < 0 || plan.frameCount < 1 || plan.segmentFrames < 1 ||
            plan.keyframeInterval < 1 || (!plan.video && !plan.png)) {
            if (error) *error = "the plan's numbers are out of range";
            return std::nullopt;
        }
        return plan;
    } catch (const nlohmann::json::exception& e) {
        if (error) *error = std::string("the plan is incomplete: ") + e.what();
        return std::nullopt;
    }
}

std::string SegmentPlan::differenceFrom(const SegmentPlan& o) const {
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
    return {};
}

std::string SegmentPlan::describe() const {
    return "frames " + std::to_string(firstFrame) + "-" + std::to_string(firstFrame + frameCount - 1) + " (" +
           std::to_string(frameCount) + " at " + std::to_string(fps) + " fps) in " +
           std::to_string(segments().size()) + " segments of " + std::to_string(segmentFrames) + ", " +
           (video && png ? "video and PNGs" : video ? "video" : "PNGs");
}
