// The runs an earlier driver of a folder may have left going: its Slurm job
// (root/slurm/job.txt) and its children on this machine (root/local-runs.txt).
// A driver that was killed cannot end them, so the next one looks before it
// touches a point's folder: a run that still lives is followed to its end
// (or, on request, ended), never written over.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <iosfwd>
#include <map>
#include <string>
#include <utility>

#include "workflow/batch.hpp"

namespace olg::workflow {

inline constexpr const char* kLocalRunsFile = "local-runs.txt";

// The record of the local runs going on now: one line each, "pid
// start_time point_id", rewritten whole at every start and end.
class LocalRunRecord {
public:
    explicit LocalRunRecord(const std::filesystem::path& root);
    void started(pid_t pid, const std::string& point_id);
    void ended(pid_t pid);

private:
    void write() const;
    std::filesystem::path file_;
    std::map<pid_t, std::pair<unsigned long long, std::string>> live_;
};

// The local runs of the record in `root` that still live (the same process
// id with the same start time), by process id.
std::map<pid_t, std::string> live_local_runs(const std::filesystem::path& root);

// The job of root/slurm/job.txt, or "" when there is none.
std::string recorded_job(const std::filesystem::path& root);

// The job of root/slurm/job.txt when squeue shows it with tasks pending or
// running, or "" (no job, no answer, or every task ended).
std::string live_recorded_job(const std::filesystem::path& root);

// Waits until the runs an earlier driver left in opt.root have ended, or,
// with opt.cancel_running, ends them and waits for that; says which on
// `out`. Returns the stop signal when one came meanwhile (an adopted job is
// then cancelled), 0 otherwise. Throws SlurmError when the controller does
// not answer for 10 minutes.
int settle_earlier_runs(const BatchOptions& opt, std::ostream& out, StopSignals& signals);

}  // namespace olg::workflow
