/*
 * Runs a batch of points, resuming from what their folders already hold. run_batch checks the
 * options, deals with runs left by an earlier driver, and passes the points without a complete
 * result to the local or the Slurm backend. The folders are the record: states are read from them
 * before and after the runs, not taken from the backend's return value. The sizing functions share
 * out the CPUs, with a floor of one run and one thread.
 */
#include "workflow/batch.hpp"

#include <sched.h>

#include <ostream>
#include <thread>

#include "io/errors.hpp"
#include "setup/demography.hpp"
#include "workflow/backends.hpp"
#include "workflow/live_runs.hpp"
#include "workflow/slurm_client.hpp"

namespace olg::workflow {

namespace fs = std::filesystem;

fs::path point_folder(const fs::path& root, const Point& p) { return root / "points" / p.id; }

std::vector<InputRecord> input_records(const fs::path& input_dir) {
    return {record_input(input_dir / kSurvivalFile), record_input(input_dir / kAgeFile)};
}

// Counts the CPUs this process may run on, so a restricted affinity mask lowers the number. The
// call can fail, for example when the kernel's mask is larger than cpu_set_t; the hardware count
// then stands in, and as that may be 0 when unknown, the result is at least 1.
size_t usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<size_t>(n);
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

// The division rounds down so that the runs together do not exceed the usable cores: 16 cores at 3
// threads give 5 runs. A run wider than the machine still gets one job.
size_t default_jobs(int threads_per_run) {
    const size_t t = threads_per_run > 0 ? static_cast<size_t>(threads_per_run) : 1;
    const size_t n = usable_cores() / t;
    return n > 0 ? n : 1;
}

// Shares free CPUs among the runs that go at once. A slots of 0 sets no limit, and neither does
// most when it is 0 or less. With 64 free, 4 slots and 10 points, 4 runs get 16 threads each; with
// 8 free, no slot limit and 10 points, the quotient is 0 and each run gets 1 thread.
BatchSize sized_to(size_t free, size_t slots, size_t count, int most) {
    BatchSize b;
    const size_t n = count > 0 ? count : 1;
    b.at_once = slots > 0 && slots < n ? slots : n;
    const size_t t = free / b.at_once;
    b.threads = t > 1 ? static_cast<int>(t > 4096 ? 4096 : t) : 1;
    if (most > 0 && b.threads > most) b.threads = most;
    return b;
}

// The second value is the partition's cpus figure, or 0 on the local backend. Nothing is returned
// when the partitions cannot be read or none matches; a matching partition with no idle CPU still
// counts as 1.
std::optional<FreeCpus> free_cpus(const BatchOptions& opt) {
    if (opt.backend != "slurm") return FreeCpus{usable_cores(), 0};
    const auto parts = SlurmClient().partitions();
    if (!parts) return std::nullopt;
    for (const Partition& p : *parts)
        if (opt.slurm.partition.empty() ? p.is_default : p.name == opt.slurm.partition)
            return FreeCpus{p.idle > 0 ? static_cast<size_t>(p.idle) : 1, p.cpus};
    return std::nullopt;
}

// Uses the shell convention of 128 plus the signal number, so codes 129 to 192 stand for signals 1
// to 64. A run killed by SIGKILL ends with 137.
bool ended_by_signal(const PointState& st) {
    return st.status == PointStatus::failed && st.exit && st.exit->exit_code > 128 &&
           st.exit->exit_code < 128 + 65;
}

void keep_as_asked(const BatchOptions& opt, const fs::path& folder, const PointState& st) {
    if (opt.keep == BatchOptions::Keep::summary && st.status == PointStatus::complete) prune_point_folder(folder);
}

std::string outcome_text(const PointState& st) {
    if (st.status == PointStatus::complete) return "complete";
    return std::string(status_name(st.status)) + ": " + st.why;
}

void check_batch_options(const BatchOptions& opt) {
    if (opt.backend != "local" && opt.backend != "slurm")
        throw InputError("--backend " + opt.backend + ": the backends are local and slurm");
    if (opt.threads_per_run < 1)
        throw InputError(opt.threads_option + " " + std::to_string(opt.threads_per_run) +
                         ": a run needs at least one thread");
    if (opt.detach && opt.backend != "slurm")
        throw InputError("--detach needs --backend slurm: on the " + opt.backend +
                         " backend the runs are children of this command and end with it");
    if (opt.backend == "slurm") check_slurm_requests(opt);
}

BatchResult run_batch(const std::vector<Point>& points, const BatchOptions& opt, std::ostream& out,
                      StopSignals& signals) {
    // Bad options throw here, before any folder is read or any job submitted.
    check_batch_options(opt);
    const std::vector<InputRecord> inputs = input_records(opt.input_dir);

    BatchResult r;
    // Detached, a job an earlier driver left running is not followed (that
    // is the collecting run's part): it is left to run, and nothing else is
    // submitted.
    if (opt.detach && !opt.cancel_running) {
        const std::string job = live_recorded_job(opt.root);
        if (!job.empty()) {
            out << opt.tag << ": job " << job << " of an earlier run in this folder is still pending or "
                << "running; nothing more is submitted (--cancel-running cancels it instead)\n" << std::flush;
            r.detached_job = job;
            for (const Point& p : points)
                r.states.push_back(read_point_folder(point_folder(opt.root, p), p.params_text, inputs, opt.build_rule()));
            return r;
        }
    }
    // Nothing in a point's folder is touched while a run of an earlier
    // driver may still write there.
    r.stopped_by = settle_earlier_runs(opt, out, signals);
    // The states are still filled in on a stop, so the caller finds one per point, in the order of
    // points.
    if (r.stopped_by != 0) {
        for (const Point& p : points)
            r.states.push_back(read_point_folder(point_folder(opt.root, p), p.params_text, inputs, opt.build_rule()));
        return r;
    }
    r.states.reserve(points.size());
    // Holds pointers into points, which therefore has to outlive both backend runs.
    std::vector<const Point*> todo;
    for (const Point& p : points) {
        r.states.push_back(read_point_folder(point_folder(opt.root, p), p.params_text, inputs, opt.build_rule()));
        if (r.states.back().status != PointStatus::complete) todo.push_back(&p);
    }
    // This branch prunes here because the call returns below, before the closing loop that does it
    // otherwise.
    if (todo.empty())
        for (size_t i = 0; i < points.size(); ++i) keep_as_asked(opt, point_folder(opt.root, points[i]), r.states[i]);
    const size_t done_before = points.size() - todo.size();
    out << opt.tag << ": " << points.size() << (points.size() == 1 ? " point, " : " points, ") << done_before
        << " with a complete result, "
        << todo.size() << " to run";
    if (!todo.empty()) {
        out << " on the " << opt.backend << " backend, " << opt.threads_per_run
            << (opt.threads_per_run == 1 ? " thread" : " threads") << " each";
        if (opt.backend == "local")
            out << ", " << (opt.jobs > 0 ? opt.jobs : default_jobs(opt.threads_per_run))
                << " at once";
    }
    out << "\n" << std::flush;
    if (todo.empty()) return r;

    Progress progress(out, opt.terminal, points.size(), done_before, opt.tag);
    progress.on_end(opt.run_ended);
    const BackendRun run{todo, inputs, opt, out, progress, signals};
    r.stopped_by = opt.backend == "local" ? run_local(run) : run_slurm(run);
    progress.close();
    r.ran = todo.size();
    // Read only after the backend has returned, since the submission happens in there.
    if (opt.detach) r.detached_job = recorded_job(opt.root);

    // A run ended by a signal from outside (the out-of-memory killer, an
    // administrator) says nothing of its point: it runs once more at once,
    // and only a second such end counts as failed.
    if (r.stopped_by == 0 && !opt.detach) {
        // Each folder is read afresh, as r.states still holds what was found before the runs.
        std::vector<const Point*> again;
        size_t complete = 0;
        for (const Point* p : todo) {
            const PointState st = read_point_folder(point_folder(opt.root, *p), p->params_text, inputs, opt.build_rule());
            complete += st.status == PointStatus::complete;
            if (ended_by_signal(st)) again.push_back(p);
        }
        if (!again.empty()) {
            out << opt.tag << ": " << again.size() << (again.size() == 1 ? " run" : " runs")
                << " ended by a signal; running " << (again.size() == 1 ? "it" : "them") << " once more\n"
                << std::flush;
            // The new count starts from all points complete so far: with 3 of 10 done before and 5
            // of the 7 runs complete, it begins at 8.
            Progress retry(out, opt.terminal, points.size(), done_before + complete, opt.tag);
            retry.on_end(opt.run_ended);
            const BackendRun second{again, inputs, opt, out, retry, signals};
            // There is no loop around this, so a second end by a signal stays in the folder as a
            // failure. r.ran keeps counting points, not attempts.
            r.stopped_by = opt.backend == "local" ? run_local(second) : run_slurm(second);
            retry.close();
        }
    }
    // Every complete point ends as --keep asks, those of earlier runs too
    // (a collected job's, or a resumed folder's).
    for (size_t i = 0; i < points.size(); ++i) {
        const fs::path folder = point_folder(opt.root, points[i]);
        // The state is taken before any pruning, so it describes the folder as the run left it.
        r.states[i] = read_point_folder(folder, points[i].params_text, inputs, opt.build_rule());
        keep_as_asked(opt, folder, r.states[i]);
    }
    return r;
}

}  // namespace olg::workflow
