// The Slurm backend: one job array over the points to run, written to
// root/slurm/sweep-<n>.sbatch (one script per submission, kept), submitted
// held with sbatch, released once the point folders are ready, and followed
// with squeue until every task has ended.
#include <chrono>
#include <map>
#include <ostream>
#include <set>
#include <string_view>
#include <thread>

#include "io/errors.hpp"
#include "workflow/backends.hpp"
#include "workflow/files.hpp"
#include "workflow/slurm_client.hpp"

namespace olg::workflow {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A word for bash: in single quotes, a single quote written '\''.
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

bool has_control(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// Pending reasons that no wait resolves: the job asks what its partition,
// account or constraints never give.
bool cannot_start(const std::string& reason) {
    for (const char* r : {"PartitionConfig", "PartitionNodeLimit", "PartitionTimeLimit", "BadConstraints",
                          "InvalidAccount", "InvalidQOS", "DependencyNeverSatisfied"})
        if (reason == r) return true;
    return false;
}

// The number of the next submission in `dir`: one more than the last
// sweep-<n>.sbatch kept there.
int next_submission(const fs::path& dir) {
    int last = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("sweep-", 0) != 0 || name.size() <= 13 || name.substr(name.size() - 7) != ".sbatch")
            continue;
        try {
            const int n = std::stoi(name.substr(6, name.size() - 13));
            if (n > last) last = n;
        } catch (const std::exception&) {
        }
    }
    return last + 1;
}

}  // namespace

// The sbatch options of a submission that come from paths and the command
// line: given to sbatch as words of its command line, never written into the
// script, so no character of theirs is read as a script line or a comment.
std::vector<std::string> sbatch_options(const BatchOptions& opt) {
    const fs::path slurm = opt.root / "slurm";
    std::vector<std::string> o = {"--hold", "--output=" + (slurm / "logs" / "%A_%a.out").string(),
                                  "--chdir=" + opt.root.string()};
    if (!opt.slurm.partition.empty()) o.push_back("--partition=" + opt.slurm.partition);
    if (!opt.slurm.time.empty()) o.push_back("--time=" + opt.slurm.time);
    if (!opt.slurm.account.empty()) o.push_back("--account=" + opt.slurm.account);
    for (const std::string& a : opt.slurm.sbatch_args) o.push_back(a);
    return o;
}

std::string sbatch_script(const std::vector<const Point*>& todo, const BatchOptions& opt) {
    const size_t limit = opt.jobs > 0 ? opt.jobs : todo.size();
    std::string s = "#!/bin/bash\n";
    // Each line appended piece by piece: GCC 12 warns (-Wrestrict) of the
    // temporaries that a chain of literal + string makes.
    auto line = [&s](std::initializer_list<std::string_view> parts) {
        for (std::string_view p : parts) s.append(p);
        s.append("\n");
    };
    const std::string last = std::to_string(todo.size() - 1), at_once = std::to_string(limit),
                      cpus = std::to_string(opt.threads_per_run);
    line({"# olgsim ", opt.tag, ": one array task per point that had no complete result."});
    line({"#SBATCH --job-name=", opt.slurm.job_name});
    line({"#SBATCH --array=0-", last, "%", at_once});
    line({"#SBATCH --ntasks=1"});
    line({"#SBATCH --cpus-per-task=", cpus});
    s += "# Submitted with these further options on sbatch's command line:\n#   sbatch";
    for (const std::string& o : sbatch_options(opt)) s.append(" ").append(quoted(o));
    s += "\n";
    s += "set -u\nexport LC_ALL=C\n";
    line({"olgsim=", quoted(opt.olgsim.string())});
    line({"input=", quoted(opt.input_dir.string())});
    line({"points=", quoted((opt.root / "points").string())});
    s += "ids=(";
    for (size_t i = 0; i < todo.size(); ++i) {
        s += i % 8 == 0 ? "\n  " : " ";
        s += todo[i]->id;
    }
    s += "\n)\n";
    // The record of the end goes under a temporary name that nothing planted
    // there can redirect (noclobber opens it exclusively), then is renamed.
    s += R"SH(dir="$points/${ids[$SLURM_ARRAY_TASK_ID]}"
export OMP_NUM_THREADS="${SLURM_CPUS_PER_TASK:-1}"
start=$EPOCHREALTIME
"$olgsim" --config "$dir/params.toml" --input-dir "$input" --output-dir "$dir" \
  </dev/null >"$dir/olgsim.log" 2>&1
rc=$?
wall=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }')
rm -f "$dir/exit.json.part"
(set -C; printf '{"exit_code": %d, "wall_seconds": %s, "backend": "slurm", "where": "job %s_%s on %s"}\n' \
  "$rc" "$wall" "$SLURM_ARRAY_JOB_ID" "$SLURM_ARRAY_TASK_ID" "$(hostname -s)" >"$dir/exit.json.part") &&
  mv "$dir/exit.json.part" "$dir/exit.json"
exit $rc
)SH";
    return s;
}

void check_slurm_requests(const BatchOptions& opt) {
    const SlurmClient slurm;  // every command is there
    // The output folder goes into sbatch's --output and --chdir, where `%`
    // starts a file-name pattern and `\` turns the patterns off.
    for (const fs::path& p : {opt.root, opt.olgsim, opt.input_dir}) {
        const std::string s = p.string();
        if (has_control(s))
            throw InputError(quoted(s) + ": the slurm backend needs paths without control characters "
                                         "(a newline, a tab)");
    }
    if (opt.root.string().find_first_of("%\\") != std::string::npos)
        throw InputError(quoted(opt.root.string()) +
                         ": the slurm backend needs an output folder without '%' or '\\' (sbatch reads "
                         "them in its log file names); choose another --output-dir");
    const std::pair<const char*, const std::string*> named[] = {
        {"--partition", &opt.slurm.partition}, {"--time", &opt.slurm.time}, {"--account", &opt.slurm.account}};
    for (const auto& [name, value] : named)
        if (has_control(*value)) throw InputError(std::string(name) + " " + quoted(*value) + ": holds a control character");
    for (const std::string& a : opt.slurm.sbatch_args) {
        if (has_control(a)) throw InputError("--sbatch-arg " + quoted(a) + ": holds a control character");
        if (a.rfind("--", 0) != 0 && a.rfind("-", 0) != 0)
            throw InputError("--sbatch-arg " + quoted(a) + ": not an sbatch option (write --sbatch-arg=--qos=short)");
    }
    std::optional<long long> seconds;
    if (!opt.slurm.time.empty()) {
        seconds = slurm_seconds(opt.slurm.time);
        if (!seconds || *seconds == 0)
            throw InputError("--time " + quoted(opt.slurm.time) +
                             ": not a Slurm time (minutes, minutes:seconds, hours:minutes:seconds, "
                             "days-hours, days-hours:minutes or days-hours:minutes:seconds)");
    }

    // What the partition offers.
    const auto parts = slurm.partitions();
    if (!parts) return;  // sinfo cannot answer now; sbatch still checks
    const Partition* part = nullptr;
    std::string names;
    for (const Partition& p : *parts) {
        names += (names.empty() ? "" : ", ") + p.name;
        if (opt.slurm.partition.empty() ? p.is_default : p.name == opt.slurm.partition) part = &p;
    }
    if (!part) {
        if (opt.slurm.partition.empty()) return;  // no default partition: sbatch says what it needs
        throw InputError("--partition " + quoted(opt.slurm.partition) + ": the cluster has no such partition (it has " +
                         (names.empty() ? std::string("none") : names) + ")");
    }
    if (part->cpus > 0 && opt.threads_per_run > part->cpus)
        throw InputError(opt.threads_option + " " + std::to_string(opt.threads_per_run) + ": the nodes of partition " +
                         part->name + " have at most " + std::to_string(part->cpus) +
                         " CPUs, so no task could ever start");
    const auto limit = slurm_seconds(part->time_limit);
    if (seconds && limit && *limit > 0 && *seconds > *limit)
        throw InputError("--time " + opt.slurm.time + ": partition " + part->name + " allows at most " +
                         part->time_limit);
}

int run_slurm(const BackendRun& run) {
    const BatchOptions& opt = run.opt;
    check_slurm_requests(opt);
    const SlurmClient slurm;

    const fs::path dir = opt.root / "slurm";
    std::error_code ec;
    fs::create_directories(dir / "logs", ec);
    if (ec) throw OutputError((dir / "logs").string() + ": cannot create the folder: " + ec.message());
    // One script per submission, kept.
    const fs::path script = dir / ("sweep-" + std::to_string(next_submission(dir)) + ".sbatch");
    write_file_whole(script, sbatch_script(run.todo, opt));

    // Submitted held: the point folders are prepared only once sbatch has
    // taken the job, so a refused submission loses no earlier result, and
    // no task starts before its folder is ready.
    const std::string job = slurm.submit(script, sbatch_options(opt));
    // The job, and the script that says which point each task runs.
    write_file_whole(dir / "job.txt", job + "\n" + script.filename().string() + "\n");
    try {
        for (const Point* p : run.todo) prepare_point_folder(point_folder(opt.root, *p), p->params_text);
        slurm.release(job);
    } catch (...) {
        slurm.cancel(job);
        throw;
    }
    const size_t n = run.todo.size();
    run.out << opt.tag << ": submitted job " << job << ", an array of " << n << (n == 1 ? " task (" : " tasks (")
            << (opt.jobs > 0 ? opt.jobs : n) << " at once); the script is " << script.string()
            << "\n" << std::flush;
    if (opt.detach) return 0;  // the job runs on without this driver

    std::map<int, TaskEnd> ends;  // what the controller said of tasks that ended
    std::set<int> ended;
    auto settle = [&](int task, const std::map<int, TaskEnd>& known) {
        const Point& p = *run.todo[static_cast<size_t>(task)];
        if (auto it = known.find(task); it != known.end()) ends[task] = it->second;
        const PointState st = read_point_folder(point_folder(opt.root, p), p.params_text, run.inputs, opt.build_rule());
        keep_as_asked(opt, point_folder(opt.root, p), st);
        std::string what = outcome_text(st);
        if (st.status != PointStatus::complete && ends.count(task))
            what += " (Slurm: " + ends[task].state + ", exit code " + ends[task].exit_code + ")";
        run.progress.ended(p.id, st.status, what,
                           st.exit ? std::optional<double>(st.exit->wall_seconds) : std::nullopt);
        ended.insert(task);
    };

    // squeue is asked once an interval, whatever signals come meanwhile (the
    // end of a child does not shorten the wait), and a controller that does
    // not answer is waited for up to 10 minutes.
    auto answered = Clock::now();
    bool stuck = false;  // the job cannot start and was cancelled
    while (ended.size() < n) {
        if (run.signals.pause(opt.slurm.poll) != 0) break;
        const auto active = slurm.active_tasks(job);
        if (!active) {
            if (Clock::now() - answered > std::chrono::minutes(10))
                throw SlurmError("squeue has not answered for 10 minutes; job " + job +
                                 " may still run: the same command, started again once the "
                                 "controller answers, follows it");
            continue;
        }
        answered = Clock::now();
        size_t running = 0;
        std::string reason;
        bool all_stuck = !active->empty();
        for (const auto& [task, a] : *active) {
            running += a.state == "RUNNING";
            all_stuck = all_stuck && a.state == "PENDING" && cannot_start(a.reason);
            if (a.state == "PENDING") reason = a.reason;
        }
        if (all_stuck && !stuck) {
            stuck = true;
            run.progress.close();
            run.out << opt.tag << ": job " << job << " cannot start (Slurm gives its pending tasks the reason "
                    << reason << "); cancelling it\n" << std::flush;
            slurm.cancel(job);
        }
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
        run.out << "\n" << opt.tag << ": stopped by " << signal_name(stopped) << "; cancelled job " << job << "\n";
        // Wait (a while) for the cancelled tasks to end.
        for (int i = 0; i < 120; ++i) {
            const auto active = slurm.active_tasks(job);
            if (active && active->empty()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }
    run.progress.close();

    // The tasks without a complete result, with what Slurm and the logs say;
    // the tasks that never started are counted, not listed.
    const std::map<int, TaskEnd> known = slurm.ended_tasks(job);
    for (const auto& [t, e] : known) ends[t] = e;
    size_t never_started = 0;
    for (int t = 0; t < static_cast<int>(n); ++t) {
        const Point& p = *run.todo[static_cast<size_t>(t)];
        const fs::path folder = point_folder(opt.root, p);
        const PointState st = read_point_folder(folder, p.params_text, run.inputs, opt.build_rule());
        if (st.status == PointStatus::complete) continue;
        if (st.status == PointStatus::pending) {
            ++never_started;
            continue;
        }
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
    if (never_started > 0)
        run.out << opt.tag << ": " << never_started << (never_started == 1 ? " task" : " tasks")
                << " of job " << job << " never started; "
                << (never_started == 1 ? "its point is" : "their points are") << " pending\n";
    return stopped;
}

}  // namespace olg::workflow
