// The Slurm commands a sweep uses: sbatch to submit a job array, squeue to
// see its active tasks, scontrol for the end of each task and to release a
// held job, scancel to stop it, sinfo for what the partitions offer.
// Scheduling only.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace olg::workflow {

struct SlurmError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ActiveTask {
    std::string state;   // PENDING, RUNNING, COMPLETING, ...
    std::string reason;  // why a pending task waits: Resources, Priority, JobHeldUser, ...
};

// What a partition offers, from sinfo.
struct Partition {
    std::string name;
    bool is_default = false;
    int cpus = 0;             // the most CPUs of one of its nodes
    int idle = 0;             // the CPUs of its nodes that no job holds now
    int total = 0;            // the CPUs of all its nodes
    std::string time_limit;   // as sinfo prints it: infinite, or [days-]hours:minutes:seconds
};

struct TaskEnd {
    std::string state;      // COMPLETED, FAILED, CANCELLED, TIMEOUT, ...
    std::string exit_code;  // as Slurm shows it: code:signal
};

class SlurmClient {
public:
    // Throws SlurmError naming the first command that is not on PATH.
    SlurmClient();

    // Submits a batch script with further sbatch options (each a word of
    // sbatch's command line, so nothing in them is parsed as a script line);
    // returns the job id. Throws SlurmError with what sbatch said.
    std::string submit(const std::filesystem::path& script,
                       const std::vector<std::string>& options = {}) const;

    // Lets a job submitted held (--hold) start.
    void release(const std::string& job) const;

    // The tasks of the array that are pending or running, with their state;
    // nothing when squeue cannot answer now.
    std::optional<std::map<int, ActiveTask>> active_tasks(const std::string& job) const;

    // The partitions of the cluster; nothing when sinfo cannot answer.
    std::optional<std::vector<Partition>> partitions() const;

    // The tasks whose end the controller still knows.
    std::map<int, TaskEnd> ended_tasks(const std::string& job) const;

    // Cancels the whole array, or one task when task >= 0.
    void cancel(const std::string& job, int task = -1) const;
};

// A Slurm time ("minutes", "minutes:seconds", "hours:minutes:seconds",
// "days-hours", "days-hours:minutes", "days-hours:minutes:seconds") in
// seconds; -1 for "infinite" or "unlimited"; nothing when it is not a time.
std::optional<long long> slurm_seconds(const std::string& time);

// "ArrayTaskId=3 JobState=CANCELLED ... ExitCode=0:15" lines of
// `scontrol -o show job` into the tasks that ended.
std::map<int, TaskEnd> parse_task_ends(const std::string& scontrol_output);

}  // namespace olg::workflow
