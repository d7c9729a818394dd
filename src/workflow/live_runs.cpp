/*
 * Finds the work that an earlier driver left in a folder and brings it to an end before a new one
 * touches the points. A driver records its child processes in a file through LocalRunRecord, and
 * live_local_runs later reads that file and keeps the processes that still exist. A Slurm job is
 * known by the id in slurm/job.txt. settle_earlier_runs waits for both kinds or cancels them, and
 * returns 0 or the number of the signal that asked to stop.
 */
#include "workflow/live_runs.hpp"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <ostream>
#include <sstream>

#include "workflow/child_process.hpp"
#include "workflow/files.hpp"
#include "workflow/slurm_client.hpp"

namespace olg::workflow {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

LocalRunRecord::LocalRunRecord(const fs::path& root) : file_(root / kLocalRunsFile) {}

void LocalRunRecord::started(pid_t pid, const std::string& point_id) {
    // The system reuses process ids, so the start time is kept beside the id to tell this run from
    // a later process with the same number. A time that could not be read is stored as 0.
    const auto start = process_start_time(pid);
    live_[pid] = {start ? *start : 0, point_id};
    write();
}

void LocalRunRecord::ended(pid_t pid) {
    live_.erase(pid);
    write();
}

// Rewrites the whole list at each change, one line for a run: pid, start time, point id.
// live_local_runs splits these at white space, so a point id must not contain any.
void LocalRunRecord::write() const {
    std::string text;
    for (const auto& [pid, run] : live_)
        text += std::to_string(pid) + " " + std::to_string(run.first) + " " + run.second + "\n";
    write_file_whole(file_, text);
}

std::map<pid_t, std::string> live_local_runs(const fs::path& root) {
    std::map<pid_t, std::string> live;
    const auto text = read_file(root / kLocalRunsFile);
    if (!text) return live;
    std::istringstream in(*text);
    long long pid = 0;
    unsigned long long start = 0;
    std::string id;
    while (in >> pid >> start >> id) {
        if (pid <= 0) continue;
        const auto now = process_start_time(static_cast<pid_t>(pid));
        // Kept only if the process exists now and started at the recorded time.
        if (now && *now == start) live[static_cast<pid_t>(pid)] = id;
    }
    return live;
}

std::string recorded_job(const fs::path& root) {
    const auto text = read_file(root / "slurm" / "job.txt");
    if (!text) return "";
    // Takes the first line; without a newline find gives npos and substr returns the whole text.
    return text->substr(0, text->find('\n'));
}

// An empty string covers several cases: no job recorded, no active task, no answer from the
// controller, or no Slurm commands here.
std::string live_recorded_job(const fs::path& root) {
    const std::string job = recorded_job(root);
    if (job.empty()) return "";
    try {
        const SlurmClient slurm;
        const auto active = slurm.active_tasks(job);
        return active && !active->empty() ? job : "";
    } catch (const SlurmError&) {  // Slurm's commands are not here
        return "";
    }
}

namespace {

// The active tasks of `job`, riding out a controller that does not answer
// for up to 10 minutes. Nothing when a stop request came first.
std::optional<std::map<int, ActiveTask>> ask(const SlurmClient& slurm, const std::string& job,
                                             const BatchOptions& opt, StopSignals& signals) {
    const auto since = Clock::now();
    for (;;) {
        // An empty optional means no answer and leads to another try; an empty map is an answer,
        // that no task is active. The 10 minutes start anew with each call of ask.
        if (auto a = slurm.active_tasks(job)) return a;
        if (Clock::now() - since > std::chrono::minutes(10))
            throw SlurmError("squeue has not answered for 10 minutes; job " + job +
                             " of an earlier run in " + opt.root.string() +
                             " may still run, so no point was touched: start the same command "
                             "again when the controller answers");
        if (signals.pause(opt.slurm.poll) != 0) return std::nullopt;
    }
}

int settle_slurm(const BatchOptions& opt, std::ostream& out, StopSignals& signals) {
    const std::string job = recorded_job(opt.root);
    if (job.empty()) return 0;
    if (!on_path("squeue") || !on_path("scancel")) {
        out << opt.tag << ": " << (opt.root / "slurm" / "job.txt").string() << " names job " << job
            << ", but Slurm's commands are not on PATH here to ask whether it still runs\n";
        return 0;
    }
    const SlurmClient slurm;
    auto active = ask(slurm, job, opt, signals);
    if (!active) return signals.stopped();
    if (active->empty()) return 0;

    bool held = true;  // every task held: its driver ended before it let them start
    // One task in another state is enough to clear held. The map has at least one entry here,
    // since an empty one returned above.
    for (const auto& [t, a] : *active) held = held && a.state == "PENDING" && a.reason == "JobHeldUser";
    const size_t n = active->size();
    out << opt.tag << ": job " << job << " of an earlier run in this folder has " << n
        << (n == 1 ? " task" : " tasks") << " pending or running; ";
    bool cancel = opt.cancel_running || held;
    if (held)
        out << "it was never released, so its tasks never started: cancelling it\n";
    else if (opt.cancel_running)
        out << "cancelling it (--cancel-running)\n";
    else
        out << "following it to its end before any point is touched (--cancel-running cancels it "
               "instead)\n";
    out << std::flush;
    for (;;) {
        // Sent again on each round until squeue shows no active task, not just once.
        if (cancel) slurm.cancel(job);
        // The first stop request while following the job turns to cancelling, and continue goes
        // straight to the cancel call. After that a signal no longer breaks the loop, which ends
        // only when the job has gone.
        if (signals.pause(opt.slurm.poll) != 0 && !cancel) {
            cancel = true;  // the job was adopted: a stop request ends it
            out << opt.tag << ": stopped by " << signal_name(signals.stopped()) << "; cancelling job "
                << job << "\n" << std::flush;
            continue;
        }
        active = ask(slurm, job, opt, signals);
        if (!active) {
            cancel = true;
            continue;
        }
        if (active->empty()) break;
    }
    out << opt.tag << ": job " << job << " has ended\n" << std::flush;
    return signals.stopped();
}

int settle_local(const BatchOptions& opt, std::ostream& out, StopSignals& signals) {
    std::map<pid_t, std::string> live = live_local_runs(opt.root);
    if (live.empty()) return 0;
    out << opt.tag << ": " << live.size() << (live.size() == 1 ? " run" : " runs")
        << " of an earlier driver of this folder still " << (live.size() == 1 ? "runs" : "run")
        << " on this machine (process";
    for (const auto& [pid, id] : live) out << " " << pid;
    out << "); "
        << (opt.cancel_running ? "ending them (--cancel-running)"
                               : "waiting for their end before any point is touched "
                                 "(--cancel-running ends them instead)")
        << "\n" << std::flush;
    bool end = opt.cancel_running;
    while (!live.empty()) {
        if (end)
            for (const auto& [pid, id] : live) ::kill(pid, SIGTERM);
        if (signals.pause(std::chrono::milliseconds(200)) != 0) end = true;
        // Reads the list again with the start times checked, so a run that has ended drops out and
        // is sent no further SIGTERM.
        live = live_local_runs(opt.root);
    }
    out << opt.tag << ": the earlier runs have ended\n" << std::flush;
    return signals.stopped();
}

}  // namespace

int settle_earlier_runs(const BatchOptions& opt, std::ostream& out, StopSignals& signals) {
    // A stop request during the local wait returns here, before the Slurm job is asked about or
    // cancelled.
    if (const int s = settle_local(opt, out, signals); s != 0) return s;
    return settle_slurm(opt, out, signals);
}

}  // namespace olg::workflow
