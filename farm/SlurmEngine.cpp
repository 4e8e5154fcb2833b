/*
 * Drives a render through the Slurm client programs: run writes two small scripts into the work
 * folder, submits the segment array, then a join that depends on it, and records both job ids in
 * the manifest. The order matters, since the join's dependency needs the array's id. waitForJobs
 * then polls squeue until both jobs have left the queue, and verdict judges the result from the
 * manifest and the segment state files, not from Slurm's job states. Calls that ask squeue or
 * scontrol keep "no answer" apart from "nothing there", so a silent controller is not mistaken for
 * finished jobs.
 */
#include "SlurmEngine.h"

#include "ProgramPath.h"
#include "Programs.h"
#include "FarmStatus.h"
#include "InterruptWatch.h"
#include "OptionValues.h"
#include "OutputPath.h"
#include "SegmentJoin.h"
#include "ofUtils.h"

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Every client call is bounded: a stalled munge makes them hang for ever.
constexpr std::chrono::seconds clientTimeout{30};
// Each round of waitForJobs runs squeue at least once, so this also sets how often the controller
// is asked.
constexpr std::chrono::seconds pollInterval{2};
// How often a wait looks for an interrupt.
constexpr std::chrono::milliseconds interruptTick{100};
// How long the controller may stay out of reach before --wait gives up.
constexpr std::chrono::minutes unreachableLimit{10};

// The scripts take the program and the work folder as arguments, so no path
// is ever pasted into shell text.
constexpr const char* taskScript =
    "#!/bin/sh\n"
    "# One segment of fogline-farm's array job: $1 is fogline-farm, $2 the work folder, $3 the render.\n"
    "exec \"$1\" task --workdir \"$2\" --index \"$SLURM_ARRAY_TASK_ID\" --render \"$3\"\n";
// exec puts the program in the shell's place, so its exit status is the job's own. The quotes keep
// a path with spaces in one piece. The arguments must stay in the order in which run passes them.
constexpr const char* joinScript =
    "#!/bin/sh\n"
    "# fogline-farm's join job: $1 is fogline-farm, $2 the work folder, $3 the render.\n"
    "exec \"$1\" join --workdir \"$2\" --render \"$3\"\n";

// The sbatch options the farm sets itself, and what it relies on them for.
struct FarmsOwn {
    // The full long name, dashes included and without "=", because refusal compares it with what
    // stands before the "=" of an argument.
    const char* name;
    // Printed after "is the farm's own: ", so it is a phrase with no capital and no full stop.
    const char* reason;
};
// Order decides which option an ambiguous short form is reported as: "--w" starts both --wrap and
// --wait, and --wrap is named because it stands first. An option that submit's callers start to
// set needs a row here, or a user's --sbatch-arg could compete with it.
constexpr FarmsOwn farmsOwn[] = {
    {"--array", "the farm makes the array, one task per segment"},
    {"--output", "the farm keeps its jobs' logs in the work folder"},
    {"--error", "the farm keeps its jobs' logs in the work folder"},
    {"--input", "the farm's jobs read no input"},
    {"--open-mode", "the farm keeps its jobs' logs in the work folder"},
    {"--dependency", "the join depends on the segment tasks, as the farm sets it"},
    {"--kill-on-invalid-dep", "the join depends on the segment tasks, as the farm sets it"},
    {"--job-name", "the farm names its jobs"},
    {"--wrap", "the farm's jobs run its own scripts"},
    {"--parsable", "the farm reads sbatch's answer in its own form"},
    {"--test-only", "the farm asks sbatch that itself before anything is made"},
    {"--cpus-per-task", "give fogline-farm's --cpus-per-task"},
    {"--partition", "give fogline-farm's --partition"},
    {"--wait", "give fogline-farm's --wait"},
    {"--hold", "the farm's jobs must start on their own"},
    {"--clusters", "the farm follows its jobs on this cluster"},
};

// The first line a Slurm client calls an error, without its "sbatch: error: ".
std::string errorLine(const ProgramResult& r) {
    // "sbatch: error: invalid partition" gives "invalid partition": the search may match anywhere
    // in the line, and 7 is the length of "error: ". With no such line the last line of the output
    // serves instead.
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find("error: ");
        if (at != std::string::npos) return line.substr(at + 7);
    }
    return r.lastLine();
}

// "JobState=CANCELLED Reason=Dependency": what scontrol still knows of an
// ended job (for MinJobAge); empty when it does not say.
std::string jobState(const std::string& job) {
    // Only adds detail to a message, so an empty id, a missing scontrol or a failed call gives an
    // empty string, not an error.
    if (job.empty() || !programOnPath("scontrol")) return {};
    ProgramResult r = runProgram({"scontrol", "-o", "show", "job", job}, clientTimeout);
    if (!r.ok()) return {};
    // Each key is sought with a space before it, so that it matches a whole field name and not the
    // end of a longer one. "JobState=CANCELLED Reason=Dependency" becomes "JobState CANCELLED,
    // Reason Dependency"; a key that is not found is left out.
    std::string said;
    for (const char* key : {"JobState=", "Reason="}) {
        const auto at = r.output.find(std::string(" ") + key);
        if (at == std::string::npos) continue;
        const auto start = at + 1 + std::string(key).size();
        const auto end = r.output.find_first_of(" \n", start);
        said += (said.empty() ? "" : ", ") + std::string(key).substr(0, std::string(key).size() - 1) + " " +
                printable(r.output.substr(start, end - start), 60);
    }
    return said;
}

// Whether Slurm says a job waits on a dependency that can no longer be met.
bool joinNeverRuns(const std::string& job) {
    // A failed or timed-out call counts as no, so the caller does not cancel a join on missing
    // information.
    ProgramResult r = runProgram({"squeue", "-h", "-j", job, "-o", "%r"}, clientTimeout);
    return r.ok() && r.output.find("DependencyNeverSatisfied") != std::string::npos;
}

// Sleeps for span, or less when an interrupt comes.
void sleepUnlessInterrupted(std::chrono::milliseconds span) {
    // Sleeps in short ticks, so an interrupt is noticed within about one tick; the last tick may
    // run slightly past the span. The steady clock keeps the span right when the system time is
    // changed.
    const auto until = std::chrono::steady_clock::now() + span;
    while (!InterruptWatch::requested() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(interruptTick);
    }
}

} // namespace

std::string SlurmEngine::refusal(const std::string& argument) {
    if (argument.size() < 3 || argument.rfind("--", 0) != 0) {
        return "give sbatch's long form with its value, as in --time=30 (not -t 30), so that the farm can tell "
               "what each option changes";
    }
    // "--time=30" is judged as "--time"; without a "=" the whole argument is the name.
    const std::string name = argument.substr(0, argument.find('='));
    for (const auto& own : farmsOwn) {
        // Only a name that is a start of the farm's option matches. "--out" is refused as a short
        // form of --output, while "--wait-all-nodes" is longer than "--wait" and passes.
        const std::string full = own.name;
        // sbatch takes any unambiguous start of an option's name as it.
        if (full.compare(0, name.size(), name) != 0) continue;
        if (name == full) return full + " is the farm's own: " + own.reason;
        return "sbatch may read " + name + " as " + full + ", which is the farm's own: " + own.reason +
               " (give options by their full names)";
    }
    return {};
}

// Mirrors the options submit would send, in the same order, so that a bad partition or extra
// option shows up before anything is made. --wrap=true stands in for a script, which does not
// exist yet at this point.
bool SlurmEngine::checkSubmission(const FarmOptions& options, std::string* error) {
    std::vector<std::string> argv = {"sbatch", "--test-only"};
    if (!options.partition.empty()) argv.push_back("--partition=" + options.partition);
    argv.insert(argv.end(), options.sbatchArgs.begin(), options.sbatchArgs.end());
    argv.insert(argv.end(), {"--job-name=fogline-check", "--cpus-per-task=" + std::to_string(options.cpusPerTask),
                             "--output=/dev/null", "--wrap=true"});
    std::string why;
    ProgramResult r = runProgram(argv, clientTimeout, &why);
    if (r.ok()) return true;
    if (error) {
        *error = "sbatch refuses the farm's jobs: " + printable(why.empty() ? errorLine(r) : why) +
                 " (asked with sbatch --test-only; nothing was submitted)";
    }
    return false;
}

SlurmEngine::SlurmEngine(WorkFolder folder, const FarmOptions& options)
    : folder(std::move(folder)), options(options) {}

// Returns the exit status, so callers can end with "return fail(...)".
int SlurmEngine::fail(const std::string& message) {
    std::fprintf(stderr, "fogline-farm: %s\n", message.c_str());
    return 1;
}

// Joins each run of consecutive indices: for 4, 5, 6, 9 the inner loop moves j from 4 to 6 and
// writes "4-6", then 9 stands alone, giving "4-6,9". The list must be sorted, as a run is only
// seen between neighbours; an empty list gives an empty string.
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

// The caller's args go last because they end with the script and its arguments, and sbatch hands
// everything after the script's name to the script. The user's options therefore have to come
// before them.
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
    // "41;cluster" is cut to "41", the form that --dependency, scancel and the squeue comparisons
    // need.
    if (const auto semicolon = id.find(';'); semicolon != std::string::npos) id.erase(semicolon);
    const bool numeric = !id.empty() && id.find_first_not_of("0123456789") == std::string::npos;
    if (!r.ok() || !numeric) {
        if (error) *error = "sbatch failed: " + (why.empty() ? r.lastLine() : why);
        return {};
    }
    return id;
}

// Reads the line "MaxArraySize = 1001" as 1001. The newline in the search pins the name to the
// start of a line. Every way of not finding a number gives nullopt, which callers must treat as
// unknown and not as a limit of zero.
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
    // Nine digits at most, so the conversion below cannot overflow or throw.
    if (number.size() > 9) return std::nullopt;
    return std::stoll(number);
}

// Slurm expands % codes in --output, so "/a/50%b" has to be given as "/a/50%%b". Apply it to the
// folder part only: run adds %A, %a and %j afterwards, and those must stay live.
std::string SlurmEngine::outputPattern(const std::string& path) {
    std::string pattern;
    for (char c : path) {
        pattern += c;
        if (c == '%') pattern += '%';
    }
    return pattern;
}

int SlurmEngine::run(const std::vector<std::size_t>& todo, const std::string& renderId) {
    // From here an interrupt ends the waiting, never the submission half-way.
    InterruptWatch interrupts;
    std::string error;
    // Absolute, since the path is handed to jobs that run elsewhere and must not depend on the
    // directory the farm was started in.
    const fs::path dir = fs::absolute(folder.path());
    const fs::path taskFile = dir / "slurm-task.sh";
    const fs::path joinFile = dir / "slurm-join.sh";
    if (!OutputPath::writeAtomically(taskFile.string(), taskScript, &error) || !OutputPath::writeAtomically(joinFile.string(), joinScript, &error)) {
        return fail(error);
    }
    const std::string self = ofGetExecutablePath();

    std::string arrayJob;
    // With nothing to render, no array is submitted: arrayJob stays empty, and the join goes in
    // without a dependency.
    if (!todo.empty()) {
        arrayJob = submit({"--job-name=fogline-segments", "--array=" + arrayList(todo),
                           "--cpus-per-task=" + std::to_string(options.cpusPerTask),
                           "--output=" + outputPattern((dir / "logs").string()) + "/slurm-%A_%a.out",
                           taskFile.string(), self, dir.string(), renderId},
                          &error);
        if (arrayJob.empty()) return fail(error);
    }
    // verdict builds this log's name again from the join's id, so the two must change together.
    std::vector<std::string> joinArgs = {"--job-name=fogline-join", "--cpus-per-task=1",
                                         "--output=" + outputPattern((dir / "logs").string()) + "/slurm-join-%j.out"};
    if (!arrayJob.empty()) {
        // afterok holds the join until every task of the array has exited with 0. The second
        // option asks Slurm to cancel the join once that can no longer happen.
        joinArgs.insert(joinArgs.end(), {"--dependency=afterok:" + arrayJob, "--kill-on-invalid-dep=yes"});
    }
    joinArgs.insert(joinArgs.end(), {joinFile.string(), self, dir.string(), renderId});
    const std::string joinJob = submit(joinArgs, &error);
    if (joinJob.empty()) {
        // Without its join the array would render with nothing to put the segments together, so it
        // is withdrawn. The result of scancel is not checked, and the message reports the sbatch
        // error first.
        if (!arrayJob.empty()) {
            runProgram({"scancel", arrayJob}, clientTimeout);
            return fail(error + "; segment job " + arrayJob + " cancelled");
        }
        return fail(error);
    }
    if (!folder.update(
            [&](Manifest& m) {
                // An empty arrayJob is stored too, replacing the id left by an earlier run.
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
    // Shows the ids at once even when stdout is a pipe, as the wait that may follow can be long.
    std::fflush(stdout);
    // An interrupt that came during the submission goes on to waitForJobs even without --wait:
    // there it is seen first, and the user is told that the jobs go on and how to stop them.
    if (!options.wait && !InterruptWatch::requested()) return 0;
    return waitForJobs(arrayJob, joinJob, renderId);
}

// Compares whole ids or the id with "_" after it, so array job 41 matches "41_3" and "41_[4-9]"
// but not "410_3". Empty ids are skipped; otherwise an empty array id would match every line that
// starts with "_". The last line needs no newline.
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

// With no ids there is nothing to ask, and the answer is false. Pending tasks may stay folded in
// one line here, because listHolds needs only the start of the id.
std::optional<bool> SlurmEngine::stillQueued(const std::string& arrayJob, const std::string& joinJob) {
    if (arrayJob.empty() && joinJob.empty()) return false;
    // Every job in the queue, not "-j": squeue refuses ids it has already
    // forgotten, and the array may be forgotten while the join still runs.
    ProgramResult r = runProgram({"squeue", "-h", "-o", "%i"}, clientTimeout);
    if (!r.ok()) return std::nullopt;
    return listHolds(r.output, arrayJob, joinJob);
}

// For array 41, the line "41_[4-6,12%2]" loses its prefix, brackets and throttle to become
// "4-6,12", which gives 4, 5, 6 and 12. Lines of other jobs are passed over, and the set absorbs
// repeats.
std::set<std::size_t> SlurmEngine::tasksIn(const std::string& lines, const std::string& arrayJob) {
    std::set<std::size_t> tasks;
    if (arrayJob.empty()) return tasks;
    std::istringstream in(lines);
    const std::string prefix = arrayJob + "_";
    // The bounds matter for more than tidiness: they limit how far a range read from outside text
    // can make the loop below run.
    auto whole = [](const std::string& text) { return cli::parseWhole(text, 0, SegmentPlan::maxSegments); };
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) != 0) continue;
        std::string listed = line.substr(prefix.size());
        // "3", or a folded pending range "[4-9,12%2]" (%: a throttle).
        if (!listed.empty() && listed.front() == '[' && listed.back() == ']') listed = listed.substr(1, listed.size() - 2);
        listed = listed.substr(0, listed.find('%'));
        std::istringstream parts(listed);
        for (std::string part; std::getline(parts, part, ',');) {
            const auto dash = part.find('-');
            const auto low = whole(part.substr(0, dash));
            // A part without a dash is a range of one: "3" gives low and high 3. A part that does
            // not parse is skipped, and the rest of the line still counts.
            const auto high = dash == std::string::npos ? low : whole(part.substr(dash + 1));
            if (!low || !high) continue;
            for (auto k = *low; k <= *high; ++k) tasks.insert(static_cast<std::size_t>(k));
        }
    }
    return tasks;
}

std::optional<std::set<std::size_t>> SlurmEngine::queuedTasks(const std::string& arrayJob) {
    // An empty set means squeue answered and holds no task of the array; nullopt means that
    // nothing is known.
    if (arrayJob.empty() || !programOnPath("squeue")) return std::nullopt;
    // -r: one line for each task, pending ones too.
    ProgramResult r = runProgram({"squeue", "-h", "-r", "-o", "%i"}, clientTimeout);
    if (!r.ok()) return std::nullopt;
    return tasksIn(r.output, arrayJob);
}

int SlurmEngine::waitForJobs(const std::string& arrayJob, const std::string& joinJob, const std::string& renderId) {
    // Starts as if squeue had just answered, so the limit for an unreachable controller is counted
    // from the start of the wait.
    auto lastAnswer = std::chrono::steady_clock::now();
    for (;;) {
        if (InterruptWatch::requested()) {
            std::string jobs = arrayJob.empty() ? joinJob : arrayJob + " " + joinJob;
            std::fprintf(stderr,
                         "fogline-farm: interrupted: no longer waiting, but the jobs go on in Slurm (%s); see "
                         "fogline-farm status %s, or stop them with scancel %s\n",
                         jobs.c_str(), folder.path().c_str(), jobs.c_str());
            return InterruptWatch::exitStatus();
        }
        const auto queued = stillQueued(arrayJob, joinJob);
        if (queued) {
            // Any answer restarts the limit, so only an unbroken silence uses it up.
            lastAnswer = std::chrono::steady_clock::now();
            if (!*queued) break;
            // A join whose segment tasks did not all succeed never runs;
            // where Slurm does not cancel it, it would be waited for ever.
            if (!stillQueued(arrayJob, "").value_or(true) && joinNeverRuns(joinJob)) {
                // Reached only when the array is known to be gone and squeue names the dependency
                // as the reason. A query without an answer counts as "still queued", so silence
                // cannot cancel a join that may yet run.
                runProgram({"scancel", joinJob}, clientTimeout);
                std::fprintf(stderr,
                             "fogline-farm: the join (job %s) could never run (its dependency on the segment tasks "
                             "cannot be met); it is cancelled\n",
                             joinJob.c_str());
                break;
            }
        } else if (std::chrono::steady_clock::now() - lastAnswer > unreachableLimit) {
            return fail("squeue has not answered for 10 minutes; the jobs may still run (see fogline-farm status " +
                        folder.path().string() + ")");
        }
        sleepUnlessInterrupted(pollInterval);
    }
    return verdict(renderId, joinJob);
}

// What the files say, not what the scheduler says.
int SlurmEngine::verdict(const std::string& renderId, const std::string& joinJob) {
    std::string error;
    // Loaded afresh, because the manifest may have been changed by the jobs since run wrote to it.
    auto m = folder.load(&error);
    if (!m) return fail(error);
    const auto segments = m->plan.segments();
    std::size_t failures = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        // Only the manifest's done set counts as success; the state file is read just to explain a
        // segment that is not in it.
        if (m->done.count(i)) continue;
        ++failures;
        auto state = folder.loadState(i, &error);
        // The error_code form of exists does not throw, so a log that cannot be looked up is
        // simply not mentioned.
        std::error_code ec;
        const bool logged = fs::exists(folder.logFile(i), ec);
        if (state) {
            std::fprintf(stderr, "fogline-farm: segment %zu failed%s%s\n", i,
                         state->reason.empty() ? "" : (": " + printable(state->reason)).c_str(),
                         logged ? (" (log: " + folder.logFile(i).string() + ")").c_str() : "");
        } else {
            std::fprintf(stderr, "fogline-farm: segment %zu was not rendered: its task never ran (cancelled?)\n", i);
        }
    }
    // Checked before the outputs, so a video already in place cannot hide a missing segment.
    if (failures > 0) return fail("the join did not run; the same command renders only what is missing");
    if (SegmentJoin::outputsInPlace(*m)) {
        std::fprintf(stderr, "fogline-farm: %s complete and verified\n", FarmStatus::outputsText(*m).c_str());
        return 0;
    }
    const fs::path log = folder.path() / "logs" / ("slurm-join-" + joinJob + ".out");
    std::error_code ec;
    const std::string logText = fs::exists(log, ec) ? " (log: " + log.string() + ")" : "";
    // A joinRender that differs from this render's id is taken to mean that the join did not start
    // for it. This comes before joinError, which could otherwise be one left by another render.
    if (m->joinRender != renderId) {
        const std::string state = jobState(joinJob);
        return fail("the join (job " + joinJob + ") never ran" + (state.empty() ? "" : " (Slurm: " + state + ")") +
                    ": it was cancelled, or its dependency on the segment tasks could not be met (a task that ended "
                    "badly after recording its segment: a time limit, a node that failed). Every segment is done: "
                    "the same command joins them");
    }
    // What remains is a join that did start: either it recorded its error, or it ended without
    // recording one, which the last message covers.
    if (!m->joinError.empty()) return fail("the join failed: " + printable(m->joinError) + logText);
    return fail("the join (job " + joinJob + ") stopped before it finished" + logText +
                "; the same command joins again");
}
