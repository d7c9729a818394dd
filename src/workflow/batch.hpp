// A batch of points run on a backend, and their results read back from
// their folders: what a sweep and a calibration both use.
//
//   std::vector<Point> pts = ...;                  // make_point(...) each
//   BatchOptions opt;  opt.root = dir;  opt.input_dir = inputs;  opt.olgsim = self;
//   StopSignals signals;
//   BatchResult r = run_batch(pts, opt, std::cout, signals);
//   r.states[i].headline->get("ownership_rate_type1");
//
// Only points without a complete result run, so a batch that was stopped
// (or killed) picks up where it was when started again.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "io/checksum.hpp"
#include "workflow/child_process.hpp"
#include "workflow/point.hpp"

namespace olg::workflow {

struct SlurmOptions {
    std::string partition, time, account;  // --partition, --time, --account; empty: the site's
    std::vector<std::string> sbatch_args;  // further sbatch options, one #SBATCH line each
    std::string job_name = "olgsim-sweep";
    std::chrono::milliseconds poll{2000};  // how often squeue is asked
};

struct BatchOptions {
    std::string backend = "local";  // local or slurm
    size_t jobs = 0;                // local: runs at once (0: default_jobs); slurm: the array
                                    // throttle (0: every task at once)
    int threads_per_run = 1;        // OMP_NUM_THREADS of a run; Slurm's --cpus-per-task
    std::string threads_option = "--threads-per-run";  // how messages name it
    // What a complete point's folder keeps: every file of its run, or only
    // its summary (prune_point_folder), which the table and a resume need.
    enum class Keep { all, summary } keep = Keep::all;
    SlurmOptions slurm;
    std::filesystem::path olgsim;     // the program that runs a point
    std::filesystem::path input_dir;  // the demographic files, absolute
    std::filesystem::path root;       // points go into root/points/<id>, Slurm's files into root/slurm
    bool terminal = false;            // progress as one line rewritten in place
    bool cancel_running = false;      // end the runs an earlier driver left going, not follow them
    // The build of `olgsim` (its SHA-256): a result of another build is not
    // complete. A folder holding such results is refused unless they are to
    // be run again (rerun) or kept as they are (keep).
    std::string build;
    enum class OtherBuilds { refuse, rerun, keep } other_builds = OtherBuilds::refuse;

    BuildRule build_rule() const { return {build, other_builds == OtherBuilds::keep}; }
    std::string tag = "sweep";        // how the messages begin: "sweep: ...", "calibrate: ..."
    // Slurm only: submit the work and return once it is released, leaving
    // the job to run without this driver. `command` is this command line
    // without --detach (the command that collects), run from `cwd`.
    bool detach = false;
    std::vector<std::string> command;
    std::filesystem::path cwd;
    // Called as each run of the batch ends by itself (complete or failed),
    // after its progress line: a calibration keeps its cost record current.
    std::function<void()> run_ended;
};

struct BatchResult {
    std::vector<PointState> states;  // one per point, read from the folders after the runs
    size_t ran = 0;                  // points started by this batch
    int stopped_by = 0;              // SIGINT, SIGTERM or SIGHUP when a stop request ended the batch
    std::string detached_job;        // opt.detach: the job left running the points ("" when none)
};

// Checks the options against the backend before anything is written: the
// backend's name, the threads, and on Slurm the paths and every request
// against what the partition offers (sinfo). Throws InputError, or
// SlurmError when Slurm's commands are missing.
void check_batch_options(const BatchOptions& opt);

// Runs on opt.backend every point that has no complete result, then reads
// every point's state. Runs that an earlier driver left going in the folder
// are followed to their end (or ended, opt.cancel_running) first. Prints progress and the failures to `out`. Throws
// InputError for options that cannot work (nothing is then run),
// OutputError when a folder or file cannot be written, SlurmError when the
// Slurm commands are missing or fail.
BatchResult run_batch(const std::vector<Point>& points, const BatchOptions& opt, std::ostream& out,
                      StopSignals& signals);

// Whether a point's run ended by a signal (exit code 128 + the signal) that
// the batch did not send: it is run once more before it counts as failed.
bool ended_by_signal(const PointState& st);

// The folder of a point.
std::filesystem::path point_folder(const std::filesystem::path& root, const Point& p);

// The two demographic files of a folder with their checksums. Throws
// InputError naming a file that cannot be read.
std::vector<InputRecord> input_records(const std::filesystem::path& input_dir);

// The processors this process may use.
size_t usable_cores();

// Runs at once by default on the local backend: as many as fit the cores at
// `threads_per_run` threads each.
size_t default_jobs(int threads_per_run);

// The threads of each run of a batch of `count` points and how many run at
// once, when the batch is sized to the CPUs it finds free: `free` CPUs
// shared among the runs at once (at most `slots`, 0: every point), at least
// one thread and at most `most` (0: no cap) each.
struct BatchSize {
    size_t at_once = 1;
    int threads = 1;
};
BatchSize sized_to(size_t free, size_t slots, size_t count, int most);

// The CPUs free for a batch of `opt` now: on the local backend the cores
// this process may use; on Slurm the idle CPUs of the partition (sinfo),
// and the most of one node as `most`. Nothing when sinfo cannot answer.
struct FreeCpus {
    size_t free = 1;
    int most = 0;  // the most threads one run may have (0: no cap)
};
std::optional<FreeCpus> free_cpus(const BatchOptions& opt);

}  // namespace olg::workflow
