/*
 * Runs Slurm's commands as child processes and turns the text they print into values. The job id
 * that submit returns is what release, active_tasks, ended_tasks and cancel then take; the object
 * itself keeps nothing between calls. Submitting and releasing throw SlurmError on a non-zero exit
 * code, while the queries come back empty or with no value, so a polling caller can ask again.
 * Numbers in the output pass through one strict parser, and a line whose task id it refuses is
 * skipped.
 */
#include "workflow/slurm_client.hpp"

#include <charconv>
#include <sstream>

#include "workflow/child_process.hpp"

namespace olg::workflow {

namespace {

// Strips the end only; a leading space stays, and number() would refuse the text for it.
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
    return s;
}

// The whole text must be one decimal int: "", " 4", "4K" and a value too large for int all give
// nothing. A minus sign is accepted, so callers that need a count check the sign themselves.
std::optional<int> number(std::string_view s) {
    int v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc{} || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// The value of `key=` in a line of `scontrol -o` output.
std::string field(const std::string& line, const std::string& key) {
    const std::string k = key + "=";
    size_t at = 0;
    while ((at = line.find(k, at)) != std::string::npos) {
        // A match counts only at the start of the line or after a space, so "TaskId" is not found
        // inside "ArrayTaskId=3".
        if (at == 0 || line[at - 1] == ' ') {
            const size_t from = at + k.size();
            return line.substr(from, line.find(' ', from) - from);
        }
        at += k.size();
    }
    return "";
}

}  // namespace

std::optional<long long> slurm_seconds(const std::string& t) {
    // Callers must test for a positive limit before comparing, since -1 would otherwise rank below
    // every real time.
    if (t == "infinite" || t == "unlimited" || t == "INFINITE" || t == "UNLIMITED") return -1;
    long long days = 0;
    std::string rest = t;
    const size_t dash = t.find('-');
    if (dash != std::string::npos) {
        const auto d = number(std::string_view(t).substr(0, dash));
        if (!d || *d < 0) return std::nullopt;
        days = *d;
        rest = t.substr(dash + 1);
    }
    std::vector<long long> parts;
    size_t from = 0;
    // An empty field, as in "5:" or an empty string, fails in number() and refuses the whole time.
    // Fields have no upper range: "90:00" is 5400 seconds.
    for (;;) {
        const size_t colon = rest.find(':', from);
        const auto v = number(std::string_view(rest).substr(from, colon == std::string::npos
                                                                       ? std::string::npos
                                                                       : colon - from));
        if (!v || *v < 0) return std::nullopt;
        parts.push_back(*v);
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    if (parts.size() > 3) return std::nullopt;
    long long s = 0;
    // The dash decides what the first field means: "10:30" is 10 minutes 30 seconds (630), but
    // "0-10:30" is 10 hours 30 minutes (37800).
    if (dash != std::string::npos) {  // days-hours[:minutes[:seconds]]
        const long long unit[] = {3600, 60, 1};
        for (size_t i = 0; i < parts.size(); ++i) s += parts[i] * unit[i];
    } else if (parts.size() == 1) {  // minutes
        s = parts[0] * 60;
    } else if (parts.size() == 2) {  // minutes:seconds
        s = parts[0] * 60 + parts[1];
    } else {  // hours:minutes:seconds
        s = parts[0] * 3600 + parts[1] * 60 + parts[2];
    }
    return days * 86400 + s;
}

SlurmClient::SlurmClient() {
    for (const char* c : {"sbatch", "squeue", "scontrol", "scancel", "sinfo"})
        if (!on_path(c))
            throw SlurmError(std::string(c) +
                             " is not on PATH: the slurm backend needs Slurm's commands (on "
                             "Debian: slurm-client)");
}

std::string SlurmClient::submit(const std::filesystem::path& script,
                                const std::vector<std::string>& options) const {
    std::vector<std::string> argv = {"sbatch", "--parsable"};
    argv.insert(argv.end(), options.begin(), options.end());
    // The script goes last because sbatch hands any words after it to the script as arguments.
    argv.push_back(script.string());
    const Captured c = capture(argv);
    if (c.exit_code != 0)
        throw SlurmError("sbatch " + script.string() + " failed (exit code " +
                         std::to_string(c.exit_code) + "): " + trimmed(c.err + c.out));
    std::string id = trimmed(c.out);
    id = id.substr(0, id.find(';'));  // "id;cluster" on a federation
    if (id.empty() || !number(id))
        throw SlurmError("sbatch " + script.string() + " answered '" + trimmed(c.out) +
                         "', not a job id");
    return id;
}

void SlurmClient::release(const std::string& job) const {
    const Captured c = capture({"scontrol", "release", job});
    if (c.exit_code != 0)
        throw SlurmError("scontrol release " + job + " failed (exit code " + std::to_string(c.exit_code) +
                         "): " + trimmed(c.err + c.out));
}

std::optional<std::map<int, ActiveTask>> SlurmClient::active_tasks(const std::string& job) const {
    // -r prints each array task on its own line; without it pending tasks share one line with an
    // index range, which number() refuses.
    const Captured c = capture({"squeue", "-h", "-r", "-j", job, "-o", "%K %T %r"});
    std::map<int, ActiveTask> tasks;
    if (c.exit_code != 0) {
        // A job the controller has forgotten has no active task.
        if (c.err.find("Invalid job id") != std::string::npos) return tasks;
        // No value, as distinct from an empty map: run_slurm settles every task missing from the
        // map as ended, but keeps waiting when there is no answer.
        return std::nullopt;
    }
    std::istringstream in(c.out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string task, state, reason;
        if (!(words >> task >> state)) continue;
        // The reason is the rest of the line, as it may contain spaces.
        std::getline(words >> std::ws, reason);
        if (const auto t = number(task)) tasks[*t] = {state, reason};
    }
    return tasks;
}

std::optional<std::vector<Partition>> SlurmClient::partitions() const {
    // -N gives a line per node and partition, merged below. For example,
    // "batch*|64|1-00:00:00|32/32/0/64" reads as default partition batch, 64 CPUs, a one-day
    // limit, 32 idle of 64.
    const Captured c = capture({"sinfo", "-h", "-N", "-o", "%P|%c|%l|%C"});
    if (c.exit_code != 0) return std::nullopt;
    std::vector<Partition> parts;
    std::istringstream in(c.out);
    std::string line;
    while (std::getline(in, line)) {
        // partition|CPUs of the node|time limit|allocated/idle/other/total
        const size_t c4 = line.rfind('|');
        if (c4 == std::string::npos) continue;
        const std::string counts = line.substr(c4 + 1);
        line.resize(c4);
        const size_t a = line.find('|'), b = line.rfind('|');
        if (a == std::string::npos || b == a) continue;
        Partition p;
        p.name = line.substr(0, a);
        if (!p.name.empty() && p.name.back() == '*') {
            p.name.pop_back();
            p.is_default = true;
        }
        const auto cpus = number(trimmed(line.substr(a + 1, b - a - 1)));
        // An unreadable count becomes 0, which check_slurm_requests takes as unknown and does not
        // enforce.
        p.cpus = cpus ? *cpus : 0;
        p.time_limit = trimmed(line.substr(b + 1));
        if (const size_t i = counts.find('/'); i != std::string::npos) {
            const auto idle = number(trimmed(counts.substr(i + 1, counts.find('/', i + 1) - i - 1)));
            const auto total = number(trimmed(counts.substr(counts.rfind('/') + 1)));
            p.idle = idle ? *idle : 0;
            p.total = total ? *total : 0;
        }
        bool merged = false;
        for (Partition& q : parts)
            if (q.name == p.name) {
                // The largest node, not the sum, bounds the CPUs of a single task; idle and total
                // add up over the nodes.
                if (p.cpus > q.cpus) q.cpus = p.cpus;
                q.idle += p.idle;
                q.total += p.total;
                merged = true;
            }
        if (!merged) parts.push_back(p);
    }
    return parts;
}

std::map<int, TaskEnd> parse_task_ends(const std::string& out) {
    std::map<int, TaskEnd> ends;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const auto task = number(field(line, "ArrayTaskId"));
        const std::string state = field(line, "JobState");
        // Any state outside this list counts as an end. Pending tasks grouped under a range such
        // as "3-7" already drop out because number() refuses it.
        if (!task || state.empty() || state == "PENDING" || state == "RUNNING" ||
            state == "COMPLETING" || state == "CONFIGURING" || state == "SUSPENDED")
            continue;
        ends[*task] = {state, field(line, "ExitCode")};
    }
    return ends;
}

std::map<int, TaskEnd> SlurmClient::ended_tasks(const std::string& job) const {
    const Captured c = capture({"scontrol", "-o", "show", "job", job});
    // A failed query looks the same as no ended task; run_slurm then judges a task by its point
    // folder alone.
    if (c.exit_code != 0) return {};
    return parse_task_ends(c.out);
}

void SlurmClient::cancel(const std::string& job, int task) const {
    // The exit code is not looked at; after a stop signal, run_slurm polls active_tasks to see the
    // tasks go.
    capture({"scancel", task >= 0 ? job + "_" + std::to_string(task) : job});
}

}  // namespace olg::workflow
