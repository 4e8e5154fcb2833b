#include "FarmStatus.h"

#include "SegmentJoin.h"

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <sys/types.h>

bool taskAlive(const SegmentState& s, double now) {
    if (s.state != "running") return false;
    if (s.host == hostName() && s.pid > 0 && kill(static_cast<pid_t>(s.pid), 0) != 0 && errno == ESRCH) return false;
    return now - s.updated < FarmStatus::silenceLimit;
}

std::optional<FarmStatus> FarmStatus::read(const WorkFolder& folder, std::string* error) {
    if (!folder.exists()) {
        if (error) *error = folder.path().string() + " is not a work folder of fogline-farm (no manifest.json)";
        return std::nullopt;
    }
    auto m = folder.load(error);
    if (!m) return std::nullopt;
    FarmStatus status;
    status.folder = folder;
    status.manifest = *m;
    status.now = secondsSinceEpoch();
    const auto segments = m->plan.segments();
    for (std::size_t i = 0; i < segments.size(); ++i) {
        Row row{i, segments[i], State::Planned, 0, {}};
        if (auto r = m->done.find(i); r != m->done.end()) {
            if (folder.segmentMatches(m->plan, i, r->second)) {
                row.state = State::Done;
                row.framesDone = r->second.frames;
                char text[512];
                std::snprintf(text, sizeof text, "on %s in %.0f s, %s", r->second.host.c_str(), r->second.seconds,
                              r->second.renderer.c_str());
                row.detail = text;
            } else {
                row.detail = "its file does not match its checksum; it will be rendered again";
            }
        } else if (auto s = folder.loadState(i)) {
            if (taskAlive(*s, status.now)) {
                row.state = State::Running;
                row.framesDone = s->framesDone;
                row.detail = "on " + s->host + ", task " + std::to_string(s->pid);
                status.running.push_back(*s);
            } else {
                row.state = State::Failed;
                row.framesDone = 0;
                const std::string reason =
                    s->state == "failed" ? s->reason : "the task stopped without a word after " +
                                                           std::to_string(s->framesDone) + " frames";
                row.detail = reason + "; log: " + folder.logFile(i).string();
            }
        }
        status.rows.push_back(row);
    }
    status.joined = SegmentJoin::outputsInPlace(*m);
    return status;
}

std::string FarmStatus::outputsText(const Manifest& m) {
    std::string text = m.plan.video ? m.output : "";
    if (m.plan.png) text += (text.empty() ? "" : " and ") + m.pngOutput + "/";
    return text;
}

std::optional<double> FarmStatus::secondsLeft() const {
    double seconds = 0;
    std::int64_t frames = 0, left = 0;
    for (const auto& row : rows) {
        if (row.state == State::Done) {
            seconds += manifest.done.at(row.index).seconds;
            frames += row.framesDone;
        } else {
            left += row.segment.frames - row.framesDone;
        }
    }
    for (const auto& s : running) {
        seconds += now - s.started;
        frames += s.framesDone;
    }
    if (left == 0) return 0.0;
    if (frames == 0) return std::nullopt;
    // Tasks running now share what is left.
    const double parallel = running.empty() ? 1.0 : static_cast<double>(running.size());
    return seconds / static_cast<double>(frames) * static_cast<double>(left) / parallel;
}

std::string FarmStatus::report() const {
    std::string text = "work folder " + folder.path().string() + ": " + manifest.plan.describe() + "\n";
    std::size_t counts[4] = {};
    for (const auto& row : rows) {
        ++counts[static_cast<int>(row.state)];
        char line[160];
        std::snprintf(line, sizeof line, "segment %-4zu frames %lld-%lld  ", row.index,
                      static_cast<long long>(row.segment.first), static_cast<long long>(row.segment.last()));
        text += line;
        switch (row.state) {
        case State::Planned: text += "planned"; break;
        case State::Running:
            text += "running, " + std::to_string(row.framesDone) + "/" + std::to_string(row.segment.frames) + " frames";
            break;
        case State::Done: text += "done, verified"; break;
        case State::Failed: text += "failed"; break;
        }
        if (!row.detail.empty()) text += " (" + row.detail + ")";
        text += "\n";
    }
    char line[256];
    std::snprintf(line, sizeof line, "%zu done, %zu running, %zu failed, %zu planned", counts[2], counts[1], counts[3],
                  counts[0]);
    text += line;
    if (!manifest.joinJob.empty()) text += "; Slurm jobs " + manifest.arrayJob + " (segments), " + manifest.joinJob + " (join)";
    text += "\n";
    if (joined) {
        text += "joined: " + outputsText(manifest) + " (verified)\n";
    } else if (auto left = secondsLeft()) {
        const long long s = static_cast<long long>(*left + 0.5);
        std::snprintf(line, sizeof line, "about %lld:%02lld:%02lld of rendering left, then the join\n", s / 3600,
                      s / 60 % 60, s % 60);
        text += line;
    } else {
        text += "no estimate yet: no frame finished\n";
    }
    return text;
}
