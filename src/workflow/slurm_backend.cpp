// The Slurm backend: one job array over the points to run, written to
// root/slurm/sweep.sbatch, submitted with sbatch and followed with squeue
// until every task has ended.
#include <chrono>
#include <map>
#include <ostream>
#include <set>
#include <thread>

#include "io/errors.hpp"
#include "workflow/backends.hpp"
#include "workflow/files.hpp"
#include "workflow/slurm_client.hpp"

namespace olg::workflow {

namespace fs = std::filesystem;

namespace {

// A word for bash: in single quotes, a single quote written '\''.
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

bool has_blank(const std::string& s) { return s.find_first_of(" \t\n") != std::string::npos; }

}  // namespace

std::string sbatch_script(const std::vector<const Point*>& todo, const BatchOptions& opt) {
    const fs::path slurm = opt.root / "slurm";
    const size_t limit = opt.jobs > 0 ? opt.jobs : todo.size();
    std::string s = "#!/bin/bash\n";
    s += "# olgsim " + opt.tag + ": one array task per point of " + (opt.root / "points").string() +
         " that had no complete result.\n";
    s += "#SBATCH --job-name=" + opt.slurm.job_name + "\n";
    s += "#SBATCH --array=0-" + std::to_string(todo.size() - 1) + "%" + std::to_string(limit) + "\n";
    s += "#SBATCH --ntasks=1\n";
    s += "#SBATCH --cpus-per-task=" + std::to_string(opt.threads_per_run) + "\n";
    s += "#SBATCH --output=" + (slurm / "logs" / "%A_%a.out").string() + "\n";
    s += "#SBATCH --chdir=" + opt.root.string() + "\n";
    if (!opt.slurm.partition.empty()) s += "#SBATCH --partition=" + opt.slurm.partition + "\n";
    if (!opt.slurm.time.empty()) s += "#SBATCH --time=" + opt.slurm.time + "\n";
    if (!opt.slurm.account.empty()) s += "#SBATCH --account=" + opt.slurm.account + "\n";
    for (const std::string& a : opt.slurm.sbatch_args) s += "#SBATCH " + a + "\n";
    s += "set -u\nexport LC_ALL=C\n";
    s += "olgsim=" + quoted(opt.olgsim.string()) + "\n";
    s += "input=" + quoted(opt.input_dir.string()) + "\n";
    s += "points=" + quoted((opt.root / "points").string()) + "\n";
    s += "ids=(";
    for (size_t i = 0; i < todo.size(); ++i) s += (i % 8 == 0 ? "\n  " : " ") + todo[i]->id;
    s += "\n)\n";
    s += R"SH(dir="$points/${ids[$SLURM_ARRAY_TASK_ID]}"
export OMP_NUM_THREADS="${SLURM_CPUS_PER_TASK:-1}"
start=$EPOCHREALTIME
"$olgsim" --config "$dir/params.toml" --input-dir "$input" --output-dir "$dir" \
  </dev/null >"$dir/olgsim.log" 2>&1
rc=$?
wall=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }')
printf '{"exit_code": %d, "wall_seconds": %s, "backend": "slurm", "where": "job %s_%s on %s"}\n' \
  "$rc" "$wall" "$SLURM_ARRAY_JOB_ID" "$SLURM_ARRAY_TASK_ID" "$(hostname -s)" >"$dir/exit.json.part" &&
  mv "$dir/exit.json.part" "$dir/exit.json"
exit $rc
)SH";
    return s;
}

int run_slurm(const BackendRun& run) {
    const BatchOptions& opt = run.opt;
    for (const fs::path& p : {opt.root, opt.olgsim, opt.input_dir})
        if (has_blank(p.string()))
            throw InputError(p.string() + ": the slurm backend needs paths without blanks");
    const SlurmClient slurm;  // every command is there before anything is written

    for (const Point* p : run.todo) prepare_point_folder(point_folder(opt.root, *p), p->params_text);
    const fs::path dir = opt.root / "slurm";
    std::error_code ec;
    fs::create_directories(dir / "logs", ec);
    if (ec) throw OutputError((dir / "logs").string() + ": cannot create the folder: " + ec.message());
    const fs::path script = dir / "sweep.sbatch";
    write_file_whole(script, sbatch_script(run.todo, opt));

    const std::string job = slurm.submit(script);
    write_file_whole(dir / "job.txt", job + "\n");
    const size_t n = run.todo.size();
    run.out << opt.tag << ": submitted job " << job << ", an array of " << n << (n == 1 ? " task (" : " tasks (")
            << (opt.jobs > 0 ? opt.jobs : n) << " at once); the script is " << script.string()
            << "\n" << std::flush;

    std::map<int, TaskEnd> ends;  // what the controller said of tasks that ended
    std::set<int> ended;
    int silent_polls = 0;  // squeue did not answer
    auto settle = [&](int task, const std::map<int, TaskEnd>& known) {
        const Point& p = *run.todo[static_cast<size_t>(task)];
        if (auto it = known.find(task); it != known.end()) ends[task] = it->second;
        const PointState st = read_point_folder(point_folder(opt.root, p), p.params_text, run.inputs);
        std::string what = outcome_text(st);
        if (st.status != PointStatus::complete && ends.count(task))
            what += " (Slurm: " + ends[task].state + ", exit code " + ends[task].exit_code + ")";
        run.progress.ended(p.id, st.status == PointStatus::complete, what,
                           st.exit ? st.exit->wall_seconds : 0.0);
        ended.insert(task);
    };

    while (ended.size() < n) {
        if (run.signals.wait(opt.slurm.poll) != 0) break;
        const auto active = slurm.active_tasks(job);
        if (!active) {
            if (++silent_polls * opt.slurm.poll > std::chrono::minutes(10))
                throw SlurmError("squeue has not answered for 10 minutes; job " + job +
                                 " may still run: start the sweep again with --resume later");
            continue;
        }
        silent_polls = 0;
        size_t running = 0;
        for (const auto& [task, state] : *active) running += state == "RUNNING";
        std::map<int, TaskEnd> known;
        bool asked = false;
        for (int t = 0; t < static_cast<int>(n); ++t) {
            if (ended.count(t) || active->count(t)) continue;
            if (!asked) {
                known = slurm.ended_tasks(job);
                asked = true;
            }
            settle(t, known);
        }
        run.progress.running(running);
    }

    const int stopped = run.signals.stopped();
    if (stopped != 0) {
        slurm.cancel(job);
        run.out << "\n" << opt.tag << ": stopped by " << (stopped == SIGINT ? "SIGINT" : "SIGTERM")
                << "; cancelled job " << job << "\n";
        // Wait (a while) for the cancelled tasks to end.
        for (int i = 0; i < 300; ++i) {
            const auto active = slurm.active_tasks(job);
            if (active && active->empty()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    run.progress.close();

    // The tasks without a complete result, with what Slurm and the logs say.
    const std::map<int, TaskEnd> known = slurm.ended_tasks(job);
    for (const auto& [t, e] : known) ends[t] = e;
    for (int t = 0; t < static_cast<int>(n); ++t) {
        const Point& p = *run.todo[static_cast<size_t>(t)];
        const fs::path folder = point_folder(opt.root, p);
        const PointState st = read_point_folder(folder, p.params_text, run.inputs);
        if (st.status == PointStatus::complete) continue;
        run.out << opt.tag << ": task " << t << ", point " << p.id << ", " << p.label << ": "
                << outcome_text(st);
        if (auto it = ends.find(t); it != ends.end())
            run.out << "; Slurm: " << it->second.state << ", exit code " << it->second.exit_code;
        run.out << "\n";
        for (const fs::path& log :
             {folder / kLogFile, dir / "logs" / (job + "_" + std::to_string(t) + ".out")}) {
            const std::string tail = tail_of(log, 5);
            if (!tail.empty()) run.out << "  the end of " << log.string() << ":\n" << tail;
        }
    }
    return stopped;
}

}  // namespace olg::workflow
