#include "workflow/slurm_client.hpp"

#include <charconv>
#include <sstream>

#include "workflow/child_process.hpp"

namespace olg::workflow {

namespace {

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
    return s;
}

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
        if (at == 0 || line[at - 1] == ' ') {
            const size_t from = at + k.size();
            return line.substr(from, line.find(' ', from) - from);
        }
        at += k.size();
    }
    return "";
}

}  // namespace

SlurmClient::SlurmClient() {
    for (const char* c : {"sbatch", "squeue", "scontrol", "scancel"})
        if (!on_path(c))
            throw SlurmError(std::string(c) +
                             " is not on PATH: the slurm backend needs Slurm's commands (on "
                             "Debian: slurm-client)");
}

std::string SlurmClient::submit(const std::filesystem::path& script) const {
    const Captured c = capture({"sbatch", "--parsable", script.string()});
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

std::optional<std::map<int, std::string>> SlurmClient::active_tasks(const std::string& job) const {
    const Captured c = capture({"squeue", "-h", "-r", "-j", job, "-o", "%K %T"});
    std::map<int, std::string> tasks;
    if (c.exit_code != 0) {
        // A job the controller has forgotten has no active task.
        if (c.err.find("Invalid job id") != std::string::npos) return tasks;
        return std::nullopt;
    }
    std::istringstream in(c.out);
    std::string task, state;
    while (in >> task >> state)
        if (const auto t = number(task)) tasks[*t] = state;
    return tasks;
}

std::map<int, TaskEnd> parse_task_ends(const std::string& out) {
    std::map<int, TaskEnd> ends;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const auto task = number(field(line, "ArrayTaskId"));
        const std::string state = field(line, "JobState");
        if (!task || state.empty() || state == "PENDING" || state == "RUNNING" ||
            state == "COMPLETING" || state == "CONFIGURING" || state == "SUSPENDED")
            continue;
        ends[*task] = {state, field(line, "ExitCode")};
    }
    return ends;
}

std::map<int, TaskEnd> SlurmClient::ended_tasks(const std::string& job) const {
    const Captured c = capture({"scontrol", "-o", "show", "job", job});
    if (c.exit_code != 0) return {};
    return parse_task_ends(c.out);
}

void SlurmClient::cancel(const std::string& job, int task) const {
    capture({"scancel", task >= 0 ? job + "_" + std::to_string(task) : job});
}

}  // namespace olg::workflow
