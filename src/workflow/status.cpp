/*
 * Prints how far a sweep or calibration folder has come, working from the files in it, the Slurm
 * queue and the folder's lock. print_folder_status chooses the branch by which .toml file is
 * there. The sweep branch finds the sweep file through sweep.json, rebuilds its points, reads each
 * point's folder and then sets apart those with an active task or a live local run. The
 * calibration branch sums up calibration.csv and the records beside it. Both turn a silent squeue
 * into a line of text, so the rest of the report still appears, and both probe the lock last; the
 * sweep branch keeps it while it writes the table.
 */
#include "workflow/status.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>

#include "io/errors.hpp"
#include "workflow/backends.hpp"
#include "workflow/calibration_record.hpp"
#include "workflow/files.hpp"
#include "workflow/live_runs.hpp"
#include "workflow/progress.hpp"
#include "workflow/slurm_client.hpp"
#include "workflow/sweep.hpp"
#include "workflow/sweep_table.hpp"

namespace olg::workflow {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The folder's lock taken for as long as the object lives, if no other
// process holds it; otherwise the holder's own words.
class LockProbe {
public:
    explicit LockProbe(const fs::path& dir) {
        const fs::path f = dir / ".sweep.lock";
        // Created when absent, so a folder that was never locked can be probed too. O_NOFOLLOW
        // refuses a symbolic link at this name, and O_CLOEXEC keeps the lock from passing to a
        // program started later.
        fd_ = ::open(f.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd_ < 0) throw OutputError(f.string() + ": cannot open: " + std::strerror(errno));
        // LOCK_NB makes the call return at once instead of waiting until a running driver ends.
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            held_by_other_ = true;
            // The text is read from the lock file itself; its trailing newlines go because it is
            // printed in the middle of a line.
            holder_ = read_file(f).value_or("");
            while (!holder_.empty() && holder_.back() == '\n') holder_.pop_back();
        }
    }
    // Closing the descriptor also gives up the lock, if this object got it.
    ~LockProbe() { ::close(fd_); }
    // A copy would close the same descriptor a second time, so there are none.
    LockProbe(const LockProbe&) = delete;
    LockProbe& operator=(const LockProbe&) = delete;

    bool held_by_other() const { return held_by_other_; }
    const std::string& holder() const { return holder_; }

private:
    int fd_ = -1;
    bool held_by_other_ = false;
    std::string holder_;
};

// A job's active tasks: what squeue says, or why it says nothing.
struct JobView {
    std::string job;
    std::optional<std::map<int, ActiveTask>> active;  // nothing: squeue did not answer
    std::string why_unknown;
};

JobView view_job(const std::string& job) {
    JobView v{job, std::nullopt, ""};
    // Both ways of not knowing, a SlurmError and an empty answer, leave `active` unset with a
    // reason beside it. An empty map is different: squeue answered and the job has no active task.
    try {
        const SlurmClient slurm;
        v.active = slurm.active_tasks(job);
        if (!v.active) v.why_unknown = "squeue does not answer now";
    } catch (const SlurmError& e) {
        v.why_unknown = e.what();
    }
    return v;
}

void print_job(std::ostream& out, const std::string& what, const JobView& v) {
    out << "status: " << what << " " << v.job << ": ";
    if (!v.active) {
        out << v.why_unknown << "\n";
        return;
    }
    size_t running = 0, pending = 0;
    std::string reason;
    // Every state other than PENDING counts as running. The reason kept is that of the last
    // pending task in task order, so 3 running tasks and 2 pending for Priority print as "3 tasks
    // running, 2 pending (Priority) (squeue)".
    for (const auto& [t, a] : *v.active) {
        if (a.state == "PENDING") {
            ++pending;
            reason = a.reason;
        } else {
            ++running;
        }
    }
    if (running + pending == 0)
        out << "no task pending or running (squeue)\n";
    else
        out << running << (running == 1 ? " task" : " tasks") << " running, " << pending << " pending"
            << (pending > 0 && !reason.empty() && reason != "None" ? " (" + reason + ")" : std::string()) << " (squeue)\n";
}

// The point ids of a job's tasks, from the ids=( ... ) list of its script.
std::vector<std::string> task_points(const fs::path& script) {
    std::vector<std::string> ids;
    const auto text = read_file(script);
    if (!text) return ids;
    // The newline in the pattern ties the match to the start of a line; it is the first of the 6
    // characters skipped below. For "x\nids=(\na\nb\n)" `from` is 1 and `to` is 11, so 4
    // characters from position 7 are taken, which hold a and b. Without a closing line the rest of
    // the script is read.
    const size_t from = text->find("\nids=(");
    if (from == std::string::npos) return ids;
    const size_t to = text->find("\n)", from);
    std::istringstream in(text->substr(from + 6, to == std::string::npos ? std::string::npos : to - from - 6));
    // The order matters: a task's number is the index of its point in this list.
    for (std::string id; in >> id;) ids.push_back(id);
    return ids;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // A newline at the end of the text adds no empty last line, and an empty text gives no lines
    // at all.
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

void sweep_status(const fs::path& dir, const std::string& build, std::ostream& out) {
    const auto meta_text = read_file(dir / "sweep.json");
    // With exceptions off, broken JSON gives a discarded value that is not an object, so a missing
    // file and a damaged one end in the same InputError below. The key is tested before it is read
    // because operator[] on a const json needs it to exist.
    const json meta = meta_text ? json::parse(*meta_text, nullptr, false) : json();
    if (!meta.is_object() || !meta.contains("sweep_file") || !meta["sweep_file"].is_string())
        throw InputError((dir / "sweep.json").string() +
                         ": missing or unreadable, so the sweep file of this folder is not known");
    const fs::path file = meta["sweep_file"].get<std::string>();
    const SweepFile sf = read_sweep_file(file);
    // The points are rebuilt from the sweep file, not from the folder's copy, so the two texts
    // must be equal. Otherwise the points looked up here could differ from those that ran.
    if (sf.text != read_file(dir / "sweep.toml").value_or(""))
        throw InputError(file.string() + " has changed since its sweep started in " + dir.string() +
                         " (" + (dir / "sweep.toml").string() +
                         " holds it as it ran): status reads the points from the file as it ran");
    const std::vector<Point> points = sweep_points(sf);
    const std::vector<InputRecord> inputs = input_records(sf.input_dir);
    // Parallel to `points`: states[i] belongs to points[i], here and in the table written below.
    std::vector<PointState> states;
    for (const Point& p : points)
        states.push_back(read_point_folder(point_folder(dir, p), p.params_text, inputs, {build, false}));

    // The points whose run goes on now: the running tasks of the folder's
    // job, and the local runs of its record that still live.
    std::set<std::string> running;
    std::optional<JobView> job;
    // The first line of job.txt is the job, the second the name of its script in the same folder.
    // Without the second line the job is still shown, but its tasks cannot be matched to points.
    if (const auto text = read_file(dir / "slurm" / "job.txt")) {
        const std::vector<std::string> l = lines_of(*text);
        if (!l.empty() && !l[0].empty()) {
            job = view_job(l[0]);
            const std::vector<std::string> ids =
                l.size() > 1 ? task_points(dir / "slurm" / l[1]) : std::vector<std::string>{};
            // A task number outside the script's list names no point and is passed over.
            if (job->active)
                for (const auto& [t, a] : *job->active)
                    if (a.state != "PENDING" && t >= 0 && static_cast<size_t>(t) < ids.size())
                        running.insert(ids[static_cast<size_t>(t)]);
        }
    }
    for (const auto& [pid, id] : live_local_runs(dir)) running.insert(id);

    Counts c;
    size_t now = 0;
    // Each point is counted once, so the five numbers add up to the number of points. A complete
    // result wins over a task still listed as active; any other point with a live run counts as
    // running, whatever its folder says.
    for (size_t i = 0; i < points.size(); ++i) {
        if (running.count(points[i].id) && states[i].status != PointStatus::complete)
            ++now;
        else
            c.add(states[i].status);
    }
    out << "status: " << dir.string() << ": a sweep of " << points.size()
        << (points.size() == 1 ? " point: " : " points: ") << c.complete << " complete, " << now
        << " running, " << c.failed << " failed, " << c.incomplete << " incomplete, " << c.pending
        << " pending\n";
    if (job) print_job(out, "job", *job);
    for (size_t i = 0; i < points.size(); ++i) {
        const PointState& st = states[i];
        // A point that is running now may well look incomplete or failed on disk, so its outcome
        // is not reported yet.
        if ((st.status == PointStatus::failed || st.status == PointStatus::incomplete) &&
            !running.count(points[i].id))
            out << "status: point " << points[i].id << ", " << points[i].label << ": " << outcome_text(st)
                << "\n";
    }

    // The probe lives to the end of the function, so the table is written with the lock in hand
    // and a driver that takes the same lock cannot write at the same time.
    const LockProbe lock(dir);
    if (lock.held_by_other()) {
        out << "status: a driver holds the folder"
            << (lock.holder().empty() ? std::string() : " (" + lock.holder() + ")")
            << "; it writes the table, so nothing is written here\n";
        return;
    }
    // The sweep file's path is made absolute and normal, as in run_sweep, so a later status finds
    // it from any working folder.
    write_sweep_table(dir, {sf.swept, &points, &states}, fs::absolute(sf.file).lexically_normal().string(),
                      sf.input_dir.string());
    out << "status: the table of what has finished is " << (dir / "sweep.csv").string() << "\n";
}

// A cell of a comma-separated table without quoting.
std::vector<std::string> cells(const std::string& line) {
    std::vector<std::string> c;
    std::string cell;
    std::istringstream in(line);
    while (std::getline(in, cell, ',')) c.push_back(cell);
    // getline yields nothing after a final comma: "a,b," would give two cells, and the empty third
    // is added here to keep the columns in step with the heading.
    if (!line.empty() && line.back() == ',') c.push_back("");
    return c;
}

void calibration_status(const fs::path& dir, std::ostream& out) {
    out << "status: " << dir.string() << ": a calibration";
    const auto csv = read_file(dir / "calibration.csv");
    const std::vector<std::string> rows = csv ? lines_of(*csv) : std::vector<std::string>{};
    // The first line is the heading, so a single line means no evaluation yet.
    if (rows.size() < 2) {
        out << ": no evaluation recorded yet\n";
    } else {
        const std::vector<std::string> head = cells(rows[0]);
        // The columns are found by name, so their order in the file is free. head.size() stands
        // for a column not found; a row no longer than the heading then fails the range test below
        // and is skipped.
        size_t status_col = head.size(), objective_col = head.size();
        for (size_t i = 0; i < head.size(); ++i) {
            if (head[i] == "status") status_col = i;
            if (head[i] == "objective") objective_col = i;
        }
        std::map<std::string, size_t> by_status;
        std::optional<double> best;
        std::string best_evaluation;
        for (size_t r = 1; r < rows.size(); ++r) {
            const std::vector<std::string> c = cells(rows[r]);
            // A row too short to hold both cells, such as one cut off in the middle, is left out
            // of the tally and of the best objective.
            if (status_col >= c.size() || objective_col >= c.size()) continue;
            ++by_status[c[status_col]];
            // Other outcomes are tallied above but cannot be the best.
            if (c[status_col] != "ok") continue;
            try {
                const double x = std::stod(c[objective_col]);
                // The smallest objective wins, and a tie keeps the earlier row: 0.5, 0.3, 0.3
                // gives the second. A cell that is not a number makes stod throw, and the row then
                // counts only in the tally.
                if (!best || x < *best) {
                    best = x;
                    best_evaluation = c[0];
                }
            } catch (const std::exception&) {
            }
        }
        // This total is the number of lines after the heading, rows skipped above included.
        out << ": " << rows.size() - 1 << (rows.size() == 2 ? " evaluation" : " evaluations") << " (";
        bool first = true;
        for (const auto& [st, n] : by_status) {
            out << (first ? "" : ", ") << n << " " << st;
            first = false;
        }
        out << ")";
        if (best) out << "; best objective " << fixed(*best, 6) << " (evaluation " << best_evaluation << ")";
        out << "\n";
    }
    const std::vector<Invocation> inv = read_invocations(dir);
    if (!inv.empty()) {
        double wall = 0;
        size_t runs = 0;
        for (const Invocation& v : inv) {
            wall += v.wall_seconds;
            runs += v.runs;
        }
        out << "status: " << inv.size() << (inv.size() == 1 ? " invocation" : " invocations") << " so far, "
            << runs << (runs == 1 ? " run" : " runs") << " in " << clock_text(wall) << "\n";
    }
    // Two jobs may be shown: the one that runs the driver, and the one that holds the tasks of its
    // last batch.
    if (const auto text = read_file(dir / "slurm" / "driver.txt")) {
        const std::vector<std::string> l = lines_of(*text);
        if (!l.empty() && !l[0].empty()) print_job(out, "driver job", view_job(l[0]));
    }
    if (const std::string job = recorded_job(dir); !job.empty()) print_job(out, "job of the last batch", view_job(job));
    if (const auto j = read_file(dir / "calibration.json")) {
        // A file that does not parse, or has no text under "status", only drops this line from the
        // report.
        const json cj = json::parse(*j, nullptr, false);
        if (cj.is_object() && cj.contains("status") && cj["status"].is_string())
            out << "status: calibration.json says " << cj["status"].get<std::string>() << "\n";
    }
    // Here the probe decides only which sentence is printed; this branch writes no table.
    const LockProbe lock(dir);
    if (lock.held_by_other())
        out << "status: a driver holds the folder"
            << (lock.holder().empty() ? std::string() : " (" + lock.holder() + ")")
            << "; it writes calibration.csv after every batch\n";
    else
        out << "status: no driver holds the folder; calibration.csv holds every evaluation that finished\n";
}

}  // namespace

void print_folder_status(const fs::path& dir_arg, const std::string& build, std::ostream& out) {
    // Made absolute first, so every path in the report and in the table holds whatever the working
    // folder.
    const fs::path dir = fs::absolute(dir_arg).lexically_normal();
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) throw InputError(dir.string() + ": no such folder");
    // The sweep is tried first, so a folder with both files is reported as a sweep. With `ec`
    // given, a failing file test does not throw; it counts as "not there" and leads on to the
    // InputError.
    if (fs::exists(dir / "sweep.toml", ec))
        sweep_status(dir, build, out);
    else if (fs::exists(dir / "calibration.toml", ec))
        calibration_status(dir, out);
    else
        throw InputError(dir.string() + ": holds no sweep or calibration (no sweep.toml or calibration.toml)");
    out << std::flush;
}

}  // namespace olg::workflow
