// The local backend: each point a separate olgsim process, at most `jobs` at
// once, each with OMP_NUM_THREADS threads.
#include <unistd.h>

#include <ostream>

#include "workflow/backends.hpp"
#include "workflow/live_runs.hpp"
#include "workflow/process_pool.hpp"

namespace olg::workflow {

namespace {

// One byte less than the buffer is offered, so a name that is cut short still ends in a zero. When
// the call fails the exit records carry an empty `where`.
std::string host_name() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return "";
    return buf;
}

}  // namespace

int run_local(const BackendRun& run) {
    const BatchOptions& opt = run.opt;
    const size_t slots = opt.jobs > 0 ? opt.jobs : default_jobs(opt.threads_per_run);
    const std::string host = host_name();
    std::vector<const Point*> failed;
    // Every run's process with its start time, so that a driver started
    // after this one died finds the runs that still live.
    LocalRunRecord record(opt.root);
    std::vector<pid_t> pid_of(run.todo.size(), 0);

    PoolEvents events;
    events.prepare = [&](size_t i) {
        const Point& p = *run.todo[i];
        const auto folder = point_folder(opt.root, p);
        // Emptying the folder first also drops an old exit record and log, so the state read in
        // `ended` is that of this run.
        prepare_point_folder(folder, p.params_text);
        ChildCommand command;
        command.argv = {opt.olgsim.string(), "--config", (folder / kParamsFile).string(),
                     "--input-dir", opt.input_dir.string(), "--output-dir", folder.string()};
        command.env = {"OMP_NUM_THREADS=" + std::to_string(opt.threads_per_run)};
        command.output = folder / kLogFile;
        return command;
    };
    events.started = [&](size_t i, pid_t pid) {
        pid_of[i] = pid;
        record.started(pid, run.todo[i]->id);
    };
    events.ended = [&](size_t i, int exit_code, double wall) {
        record.ended(pid_of[i]);
        const Point& p = *run.todo[i];
        const auto folder = point_folder(opt.root, p);
        // The exit record has to be on disk before the folder is read back; without it
        // read_point_folder would call the point incomplete. The status comes from the folder, not
        // from exit_code: a run that exits with 0 but leaves no summary.json counts as failed.
        write_exit_record(folder, {exit_code, wall, "local", host});
        const PointState st = read_point_folder(folder, p.params_text, run.inputs, opt.build_rule());
        if (st.status != PointStatus::complete) failed.push_back(&p);
        keep_as_asked(opt, folder, st);
        run.progress.ended(p.id, st.status, outcome_text(st), wall);
    };
    // No exit record is written here, so a folder that has a log reads as incomplete afterwards.
    events.abandoned = [&](size_t i) { record.ended(pid_of[i]); };
    events.tick = [&](size_t running) { run.progress.running(running); };

    const int stopped = run_pool(run.todo.size(), slots, events, run.signals);
    run.progress.close();
    // The failures are told once the pool has returned and the progress is closed, each with its
    // state read afresh from its folder.
    for (const Point* p : failed) {
        const auto log = point_folder(opt.root, *p) / kLogFile;
        run.out << opt.tag << ": point " << p->id << ", " << p->label << ": "
                << outcome_text(read_point_folder(point_folder(opt.root, *p), p->params_text,
                                                  run.inputs, opt.build_rule()))
                << "; the end of " << log.string() << ":\n"
                << tail_of(log, 5);
    }
    if (stopped != 0)
        run.out << opt.tag << ": stopped by " << signal_name(stopped)
                << "; the points that were running are incomplete, the finished ones stay\n";
    return stopped;
}

}  // namespace olg::workflow
