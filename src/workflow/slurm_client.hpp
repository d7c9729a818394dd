// The Slurm commands a sweep uses: sbatch to submit a job array, squeue to
// see its active tasks, scontrol for the end of each task, scancel to stop
// it. Scheduling only.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace olg::workflow {

struct SlurmError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct TaskEnd {
    std::string state;      // COMPLETED, FAILED, CANCELLED, TIMEOUT, ...
    std::string exit_code;  // as Slurm shows it: code:signal
};

class SlurmClient {
public:
    // Throws SlurmError naming the first command that is not on PATH.
    SlurmClient();

    // Submits a batch script; returns the job id. Throws SlurmError with
    // what sbatch said.
    std::string submit(const std::filesystem::path& script) const;

    // The tasks of the array that are pending or running, with their state;
    // nothing when squeue cannot answer now.
    std::optional<std::map<int, std::string>> active_tasks(const std::string& job) const;

    // The tasks whose end the controller still knows.
    std::map<int, TaskEnd> ended_tasks(const std::string& job) const;

    // Cancels the whole array, or one task when task >= 0.
    void cancel(const std::string& job, int task = -1) const;
};

// "ArrayTaskId=3 JobState=CANCELLED ... ExitCode=0:15" lines of
// `scontrol -o show job` into the tasks that ended.
std::map<int, TaskEnd> parse_task_ends(const std::string& scontrol_output);

}  // namespace olg::workflow
