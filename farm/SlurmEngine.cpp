#include "SlurmEngine.h"

#include "Programs.h"
#include "FarmStatus.h"
#include "OutputPath.h"
#include "SegmentJoin.h"
#include "ofUtils.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Every client call is bounded: a stalled munge makes them hang for ever.
constexpr std::chrono::seconds clientTimeout{30};
constexpr std::chrono::seconds pollInterval{2};
// How long the controller may stay out of reach before --wait gives up.
constexpr std::chrono::minutes unreachableLimit{10};

// The scripts take the program and the work folder as arguments, so no path
// is ever pasted into shell text.
constexpr const char* taskScript =
    "#!/bin/sh\n"
    "# One segment of fogline-farm's array job: $1 is fogline-farm, $2 the work folder, $3 the render.\n"
    "exec \"$1\" task --workdir \"$2\" --index \"$SLURM_ARRAY_TASK_ID\" --render \"$3\"\n";
constexpr const char* joinScript =
    "#!/bin/sh\n"
    "# fogline-farm's join job: $1 is fogline-farm, $2 the work folder, $3 the render.\n"
    "exec \"$1\" join --workdir \"$2\" --render \"$3\"\n";

} // namespace

SlurmEngine::SlurmEngine(WorkFolder folder, const FarmOptions& options)
    : folder(std::move(folder)), options(options) {}

int SlurmEngine::fail(const std::string& message) {
    std::fprintf(stderr, "fogline-farm: %s\n", message.c_str());
    return 1;
}

std::string SlurmEngine::arrayList(const std::vector<std::size_t>& indices) {
    std::string list;
    for (std::size_t i = 0; i < indices.size();) {
        std::size_t j = i;
        while (j + 1 < indices.size() && indices[j + 1] == indices[j] + 1) ++j;
        if (!list.empty()) list += ",";
        list += std::to_string(indices[i]);
        if (j > i) list += "-" + std::to_string(indices[j]);
        i = j + 1;
    }
    return list;
}

std::string SlurmEngine::submit(std::vector<std::string> args, std::string* error) {
    std::vector<std::string> argv = {"sbatch", "--parsable"};
    if (!options.partition.empty()) argv.push_back("--partition=" + options.partition);
    argv.insert(argv.end(), options.sbatchArgs.begin(), options.sbatchArgs.end());
    argv.insert(argv.end(), args.begin(), args.end());
    std::string why;
    ProgramResult r = runProgram(argv, clientTimeout, &why);
    // --parsable prints "id" or "id;cluster"; anything else is a failure,
    // whatever the exit status.
    std::string id = r.lastLine();
    if (const auto semicolon = id.find(';'); semicolon != std::string::npos) id.erase(semicolon);
    const bool numeric = !id.empty() && id.find_first_not_of("0123456789") == std::string::npos;
    if (!r.ok() || !numeric) {
        if (error) *error = "sbatch failed: " + (why.empty() ? r.lastLine() : why);
        return {};
    }
    return id;
}

std::optional<std::int64_t> SlurmEngine::maxArraySize() {
    if (!programOnPath("scontrol")) return std::nullopt;
    ProgramResult r = runProgram({"scontrol", "show", "config"}, clientTimeout);
    if (!r.ok()) return std::nullopt;
    const auto at = r.output.find("\nMaxArraySize");
    if (at == std::string::npos) return std::nullopt;
    const auto equals = r.output.find('=', at);
    const auto digits = r.output.find_first_of("0123456789", equals);
    if (equals == std::string::npos || digits == std::string::npos) return std::nullopt;
    const auto end = r.output.find_first_not_of("0123456789", digits);
    const std::string number = r.output.substr(digits, end - digits);
    if (number.size() > 9) return std::nullopt;
    return std::stoll(number);
}

std::string SlurmEngine::outputPattern(const std::string& path) {
    std::string pattern;
    for (char c : path) {
        pattern += c;
        if (c == '%') pattern += '%';
    }
    return pattern;
}

int SlurmEngine::run(const std::vector<std::size_t>& todo, const std::string& renderId) {
    std::string error;
    const fs::path dir = fs::absolute(folder.path());
    const fs::path taskFile = dir / "slurm-task.sh";
    const fs::path joinFile = dir / "slurm-join.sh";
    if (!OutputPath::writeAtomically(taskFile.string(), taskScript, &error) || !OutputPath::writeAtomically(joinFile.string(), joinScript, &error)) {
        return fail(error);
    }
    const std::string self = ofGetExecutablePath();

    std::string arrayJob;
    if (!todo.empty()) {
        arrayJob = submit({"--job-name=fogline-segments", "--array=" + arrayList(todo),
                           "--cpus-per-task=" + std::to_string(options.cpusPerTask),
                           "--output=" + outputPattern((dir / "logs").string()) + "/slurm-%A_%a.out",
                           taskFile.string(), self, dir.string(), renderId},
                          &error);
        if (arrayJob.empty()) return fail(error);
    }
    std::vector<std::string> joinArgs = {"--job-name=fogline-join", "--cpus-per-task=1",
                                         "--output=" + outputPattern((dir / "logs").string()) + "/slurm-join-%j.out"};
    if (!arrayJob.empty()) {
        joinArgs.insert(joinArgs.end(), {"--dependency=afterok:" + arrayJob, "--kill-on-invalid-dep=yes"});
    }
    joinArgs.insert(joinArgs.end(), {joinFile.string(), self, dir.string(), renderId});
    const std::string joinJob = submit(joinArgs, &error);
    if (joinJob.empty()) {
        if (!arrayJob.empty()) {
            runProgram({"scancel", arrayJob}, clientTimeout);
            return fail(error + "; segment job " + arrayJob + " cancelled");
        }
        return fail(error);
    }
    if (!folder.update(
            [&](Manifest& m) {
                m.arrayJob = arrayJob;
                m.joinJob = joinJob;
            },
            &error)) {
        return fail(error);
    }
    if (arrayJob.empty()) {
        std::printf("join job %s (every segment was already done)\n", joinJob.c_str());
    } else {
        std::printf("segment job %s (%zu tasks), join job %s\n", arrayJob.c_str(), todo.size(), joinJob.c_str());
    }
    std::fflush(stdout);
    if (!options.wait) return 0;
    return waitForJobs(arrayJob, joinJob);
}

bool SlurmEngine::listHolds(const std::string& lines, const std::string& arrayJob, const std::string& joinJob) {
    std::size_t pos = 0;
    while (pos < lines.size()) {
        std::size_t end = lines.find('\n', pos);
        if (end == std::string::npos) end = lines.size();
        const std::string id = lines.substr(pos, end - pos);
        if (!joinJob.empty() && id == joinJob) return true;
        if (!arrayJob.empty() && (id == arrayJob || id.rfind(arrayJob + "_", 0) == 0)) return true;
        pos = end + 1;
    }
    return false;
}

std::optional<bool> SlurmEngine::stillQueued(const std::string& arrayJob, const std::string& joinJob) {
    if (arrayJob.empty() && joinJob.empty()) return false;
    // Every job in the queue, not "-j": squeue refuses ids it has already
    // forgotten, and the array may be forgotten while the join still runs.
    ProgramResult r = runProgram({"squeue", "-h", "-o", "%i"}, clientTimeout);
    if (!r.ok()) return std::nullopt;
    return listHolds(r.output, arrayJob, joinJob);
}

int SlurmEngine::waitForJobs(const std::string& arrayJob, const std::string& joinJob) {
    auto lastAnswer = std::chrono::steady_clock::now();
    for (;;) {
        const auto queued = stillQueued(arrayJob, joinJob);
        if (queued) {
            lastAnswer = std::chrono::steady_clock::now();
            if (!*queued) break;
        } else if (std::chrono::steady_clock::now() - lastAnswer > unreachableLimit) {
            return fail("squeue has not answered for 10 minutes; the jobs may still run (see fogline-farm status " +
                        folder.path().string() + ")");
        }
        std::this_thread::sleep_for(pollInterval);
    }
    return verdict();
}

// What the files say, not what the scheduler says.
int SlurmEngine::verdict() {
    std::string error;
    auto m = folder.load(&error);
    if (!m) return fail(error);
    const auto segments = m->plan.segments();
    std::vector<std::string> failures;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (m->done.count(i)) continue;
        auto state = folder.loadState(i);
        failures.push_back("segment " + std::to_string(i) + " failed" +
                           (state && !state->reason.empty() ? ": " + state->reason : "") + " (log: " +
                           folder.logFile(i).string() + ")");
    }
    for (const auto& f : failures) std::fprintf(stderr, "fogline-farm: %s\n", f.c_str());
    if (!failures.empty()) {
        return fail("the join did not run; the same command renders only what is missing");
    }
    if (!SegmentJoin::outputsInPlace(*m)) {
        return fail("the join failed (log: " + (folder.path() / "logs").string() + "/slurm-join-" + m->joinJob +
                    ".out)");
    }
    std::fprintf(stderr, "fogline-farm: %s complete and verified\n", FarmStatus::outputsText(*m).c_str());
    return 0;
}
