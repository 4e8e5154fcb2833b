/*
 * Turns a work folder's files into a snapshot of its render and words it for the terminal. Reading
 * loads the manifest once for all rows, then judges each segment from its done record, its task's
 * state file and, for a Slurm render, the tasks still queued. The report and the time estimate
 * work only on that snapshot and its stored time, so their figures agree with each other. The
 * tests for a live task and for printable text stand apart, because starting a render and running
 * it locally use them too.
 */
#include "FarmStatus.h"

#include "SegmentJoin.h"
#include "SlurmEngine.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>

#include <sys/types.h>

bool taskAlive(const SegmentState& s, double now) {
    if (s.state != "running") return false;
    // Signal 0 only asks whether the process exists. ESRCH alone proves it gone; a refusal for
    // lack of permission means that it is there. The pid must be positive, as zero and negative
    // values address process groups, and a pid from another host means nothing here.
    if (s.host == hostName() && s.pid > 0 && kill(static_cast<pid_t>(s.pid), 0) != 0 && errno == ESRCH) return false;
    // Both bounds are strict: at now = 1000 an update at 941 is alive, while one at 940 or 1060 is
    // not.
    return s.updated > now - FarmStatus::silenceLimit && s.updated < now + FarmStatus::silenceLimit;
}

std::string printable(std::string_view text, std::size_t limit) {
    std::string out;
    char escape[8];
    auto hex = [&](unsigned char c) {
        std::snprintf(escape, sizeof escape, "\\x%02x", c);
        out += escape;
    };
    // The limit is tested between characters, so no escape or UTF-8 sequence is split and the
    // result may run a few bytes past it.
    for (std::size_t i = 0; i < text.size() && out.size() < limit;) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Doubled, so that a backslash in the text cannot be mistaken for the start of an escape
        // written here.
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c >= 0x20 && c < 0x7f) {
            // From 0x80 to 0xc1 no byte can begin a valid UTF-8 sequence, and none above 0xf4 can;
            // those fall through to the hex escape.
            out += static_cast<char>(c);
        } else if (c >= 0xc2 && c <= 0xf4) {
            // A whole UTF-8 sequence passes, but not the C1 controls
            // (U+0080 to U+009F), which some terminals obey.
            const std::size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
            // The length test comes first and keeps the look at the next byte inside the text. The
            // bytes c2 9b (U+009B) fail here and come out as \xc2\x9b, while c2 a9 passes whole.
            bool valid = i + length <= text.size() && !(c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0);
            for (std::size_t k = 1; valid && k < length; ++k) {
                valid = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
            }
            if (valid) {
                out.append(text.substr(i, length));
                i += length;
                continue;
            }
            // Only the lead byte is escaped; the bytes after it are judged afresh, so e2 followed
            // by a final A gives \xe2A.
            hex(c);
        } else {
            hex(c);
        }
        ++i;
    }
    if (out.size() >= limit) out += "...";
    return out;
}

// Asks Slurm only when the manifest names that engine. A load error is ignored here because the
// other overload loads the manifest again and reports it.
std::optional<FarmStatus> FarmStatus::read(const WorkFolder& folder, std::string* error) {
    std::optional<std::set<std::size_t>> queued;
    if (auto m = folder.exists() ? folder.load(nullptr) : std::nullopt; m && m->engine == "slurm") {
        queued = SlurmEngine::queuedTasks(m->arrayJob);
    }
    return read(folder, error, queued);
}

std::optional<FarmStatus> FarmStatus::read(const WorkFolder& folder, std::string* error,
                                           const std::optional<std::set<std::size_t>>& queued) {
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
        // Planned is what remains when nothing below finds a record, a state or a queued task.
        Row row{i, segments[i], State::Planned, 0, {}};
        const bool held = queued && queued->count(i);
        const std::string job = m->arrayJob + "_" + std::to_string(i);
        std::string why;
        // A verified done record outranks whatever state file the task left. One that does not
        // verify falls through, and its detail stands unless a state, a read error or a queued
        // task replaces it.
        if (auto r = m->done.find(i); r != m->done.end()) {
            if (folder.segmentMatches(m->plan, i, r->second)) {
                row.state = State::Done;
                row.framesDone = r->second.frames;
                char text[64];
                std::snprintf(text, sizeof text, " in %.0f s, ", r->second.seconds);
                row.detail = "on " + printable(r->second.host, 80) + text + printable(r->second.renderer, 120);
                status.rows.push_back(row);
                continue;
            }
            row.detail = "its file does not match its checksum; it will be rendered again";
        }
        if (auto s = folder.loadState(i, &why)) {
            if (taskAlive(*s, status.now)) {
                row.state = State::Running;
                row.framesDone = s->framesDone;
                row.detail = "on " + printable(s->host, 80) + ", task " + std::to_string(s->pid);
                status.running.push_back(*s);
            } else {
                const std::string reason = s->state == "failed" ? printable(s->reason)
                                                                : "the task stopped without a word after " +
                                                                      std::to_string(s->framesDone) + " frames";
                // Slurm runs a task it requeued (a node that went down, a
                // preemption) again: its last run's end is not the segment's.
                row.state = held ? State::Queued : State::Failed;
                row.detail = held ? "requeued: Slurm runs task " + job + " again; its last run: " + reason
                                  : reason + "; log: " + folder.logFile(i).string();
            }
        } else if (!why.empty()) {
            // An empty message means that there is no state yet; a message means that the state
            // could not be read, which must not pass for a segment not started.
            row.state = State::Failed;
            row.detail = why;
        } else if (held) {
            row.state = State::Queued;
            row.detail = "Slurm task " + job;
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

// The pace is task time per frame, summed over finished and running segments. With 100 frames done
// in 50 s and two tasks each at 25 of 100 frames after 15 s, that is 80 s for 150 frames; the 150
// left, shared by two tasks, take 40 s.
std::optional<double> FarmStatus::secondsLeft() const {
    double seconds = 0;
    std::int64_t frames = 0, left = 0;
    for (const auto& row : rows) {
        if (row.state == State::Done) {
            // The lookup cannot throw: a row becomes Done only from an entry in this same
            // manifest.
            seconds += manifest.done.at(row.index).seconds;
            frames += row.framesDone;
        } else {
            // Failed, queued and planned rows have zero frames done, so they count in full.
            left += row.segment.frames - row.framesDone;
        }
    }
    for (const auto& s : running) {
        // The start time may come from another host whose clock is ahead; it must not take time
        // off the sum.
        seconds += std::max(0.0, now - s.started);
        frames += s.framesDone;
    }
    // Tested before the pace, so that a finished range gives zero rather than no estimate.
    if (left == 0) return 0.0;
    if (frames <= 0) return std::nullopt;
    // Tasks running now share what is left.
    const double parallel = running.empty() ? 1.0 : static_cast<double>(running.size());
    const double estimate = seconds / static_cast<double>(frames) * static_cast<double>(left) / parallel;
    if (!std::isfinite(estimate) || estimate < 0) return std::nullopt;
    return estimate;
}

std::string FarmStatus::duration(double seconds) {
    // Past ten thousand hours an estimate says nothing more (and a number
    // of seconds from a damaged record must not overflow the arithmetic).
    constexpr double longest = 10000.0 * 3600;
    // Written as a negation so that NaN, which compares false with everything, also ends here and
    // never reaches the integer conversion.
    if (!(seconds < longest)) return "over 10000 hours";
    // Rounds to the nearest second, with negatives shown as zero: 3722.6 becomes 3723, printed as
    // 1:02:03.
    const long long s = static_cast<long long>(std::max(0.0, seconds) + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    return text;
}

std::string FarmStatus::report() const {
    std::string text = "work folder " + folder.path().string() + ": " + manifest.plan.describe() + "\n";
    // Indexed by the numeric value of State, from Planned at 0 to Queued at 4. The summary below
    // uses the same numbers, so reordering or extending the enum means changing both.
    std::size_t counts[5] = {};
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
        case State::Queued: text += "queued"; break;
        }
        // Details have no fixed length, so they are appended to the string and kept out of the
        // fixed line buffer.
        if (!row.detail.empty()) text += " (" + row.detail + ")";
        text += "\n";
    }
    char line[256];
    std::snprintf(line, sizeof line, "%zu done, %zu running, %zu failed, %zu planned", counts[2], counts[1], counts[3],
                  counts[0]);
    text += line;
    if (counts[4] > 0) text += ", " + std::to_string(counts[4]) + " queued in Slurm";
    if (!manifest.joinJob.empty()) {
        text += "; Slurm jobs " + printable(manifest.arrayJob, 40) + " (segments), " + printable(manifest.joinJob, 40) +
                " (join)";
    }
    text += "\n";
    if (joined) {
        text += "joined: " + outputsText(manifest) + " (verified)\n";
    } else if (auto left = secondsLeft()) {
        text += "about " + duration(*left) + " of rendering left, then the join\n";
    } else {
        text += "no estimate yet: no frame finished\n";
    }
    // The error is shown only when it belongs to the current render id, so an earlier render's
    // failed join is not blamed on this one.
    if (!joined && !manifest.joinError.empty() && manifest.joinRender == manifest.renderId) {
        text += "the join failed: " + printable(manifest.joinError) + "\n";
    }
    return text;
}
