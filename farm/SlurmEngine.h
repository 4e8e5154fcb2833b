#pragma once
#include "FarmOptions.h"
#include "WorkFolder.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Hands the segments to Slurm: one array job whose tasks each render one
// segment ("fogline-farm task" on a node), and one join job that runs only
// when every task succeeded. The nodes need this build at the same path
// with its data/ beside it, and the work folder on storage they all see.
class SlurmEngine {
public:
    SlurmEngine(WorkFolder folder, const FarmOptions& options);
    // Submits; prints the job ids. With --wait, waits for the join and
    // returns 0 only when the joined video is there and verified.
    int run(const std::vector<std::size_t>& todo, const std::string& renderId);

    // Whether sbatch would take the farm's jobs with the partition and the
    // --sbatch-arg options given, asked without submitting anything
    // (sbatch --test-only). False with *error: sbatch's own words.
    static bool checkSubmission(const FarmOptions& options, std::string* error);
    // Why an --sbatch-arg is refused (an option the farm sets itself, in
    // any form sbatch would read as it); empty when it is not.
    static std::string refusal(const std::string& sbatchArgument);

    // The cluster's MaxArraySize; nullopt when scontrol does not say.
    static std::optional<std::int64_t> maxArraySize();
    // A path as sbatch's --output reads it: its own "%" kept literal.
    static std::string outputPattern(const std::string& path);

    // Whether Slurm still holds (queues or runs) any task of the array job
    // or the join job; nullopt when squeue does not answer in time.
    static std::optional<bool> stillQueued(const std::string& arrayJob, const std::string& joinJob);
    // The same, read from squeue's "%i" lines ("41_3", "42", "41_[4-9]").
    static bool listHolds(const std::string& squeueLines, const std::string& arrayJob, const std::string& joinJob);
    // The indices of the array's tasks Slurm holds (pending, requeued or
    // running); nullopt when it cannot be asked.
    static std::optional<std::set<std::size_t>> queuedTasks(const std::string& arrayJob);
    // The same, read from squeue's "%i" lines.
    static std::set<std::size_t> tasksIn(const std::string& squeueLines, const std::string& arrayJob);

    // "0-3,5,7-8": sbatch's --array form of a sorted list.
    static std::string arrayList(const std::vector<std::size_t>& indices);

private:
    int fail(const std::string& message);
    // Runs sbatch and returns the job id it printed, or "" with *error.
    std::string submit(std::vector<std::string> args, std::string* error);
    int waitForJobs(const std::string& arrayJob, const std::string& joinJob, const std::string& renderId);
    // What the files say of the render once its jobs (joinJob the join) have left the queue.
    int verdict(const std::string& renderId, const std::string& joinJob);

    WorkFolder folder;
    FarmOptions options;
};
