/*
 * Submits a calibration's driver to Slurm as a batch script and finds that job again later.
 * submit_driver writes the script, submits it held and records the job id in slurm/driver.txt;
 * live_driver_job reads that id back and asks Slurm whether the job is still active. The quoting
 * helpers serve both the generated script and the command lines shown to the user.
 */
#include "workflow/detach.hpp"

#include <cctype>
#include <cstdlib>
#include <ostream>

#include "io/errors.hpp"
#include "workflow/files.hpp"
#include "workflow/slurm_client.hpp"

namespace olg::workflow {

namespace fs = std::filesystem;

namespace {

// Nothing can be escaped inside single quotes, so a quote in the text closes them, adds an escaped
// quote and opens them again: it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q.append("'\\''");
        else
            q.push_back(c);
    }
    q.push_back('\'');
    return q;
}

bool plain(const std::string& s) {
    // An empty word needs its quotes, or the shell would drop it.
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!(std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '/' || c == '=' || c == ':' ||
              c == ',' || c == '+' || c == '@'))
            return false;
    return true;
}

// The number of the next driver script in `dir`.
int next_driver(const fs::path& dir) {
    // The first number without a script: with driver-1 and driver-2 present it gives 3. An error
    // while looking counts as absent and ends the search.
    int n = 1;
    std::error_code ec;
    while (fs::exists(dir / ("driver-" + std::to_string(n) + ".sbatch"), ec)) ++n;
    return n;
}

}  // namespace

std::string shell_words(const std::vector<std::string>& words) {
    std::string s;
    for (const std::string& w : words) {
        if (!s.empty()) s.push_back(' ');
        s.append(plain(w) ? w : quoted(w));
    }
    return s;
}

void print_detached(std::ostream& out, const std::string& tag, const std::string& job, const fs::path& dir,
                    const std::vector<std::string>& collect) {
    out << tag << ": detached: job " << job << " runs on without this command; `"
        << shell_words({"olgsim", "status", dir.string()}) << "` shows its progress";
    // An empty `collect` selects the calibration's wording, where the driver itself writes the
    // results.
    if (!collect.empty())
        out << ", and `" << shell_words(collect) << "` collects the table (it follows the job to its end)";
    else
        out << "; its driver writes calibration.csv after every batch, and calibration.json and "
               "best.toml at the end";
    out << "\n" << std::flush;
}

std::string live_driver_job(const fs::path& root) {
    const auto text = read_file(root / "slurm" / "driver.txt");
    if (!text) return "";
    // The first line is the job id; submit_driver puts the script's name on the second.
    const std::string job = text->substr(0, text->find('\n'));
    if (job.empty()) return "";
    try {
        const SlurmClient slurm;
        const auto active = slurm.active_tasks(job);
        // When Slurm gives no answer or throws, the result is the same "" as for a job that has
        // ended.
        return active && !active->empty() ? job : "";
    } catch (const SlurmError&) {
        return "";
    }
}

bool is_driver_job(const std::string& job) {
    // The driver is submitted as an array, so its own id is the array's job id.
    const char* id = std::getenv("SLURM_ARRAY_JOB_ID");
    return id != nullptr && job == id;
}

std::string submit_driver(const BatchOptions& opt) {
    const SlurmClient slurm;
    const fs::path dir = opt.root / "slurm";
    std::error_code ec;
    fs::create_directories(dir / "logs", ec);
    if (ec) throw OutputError((dir / "logs").string() + ": cannot create the folder: " + ec.message());

    std::vector<std::string> command = opt.command;
    // The job starts the program at opt.olgsim, whatever name the original command used.
    if (!command.empty()) command[0] = opt.olgsim.string();
    // The options of the submission go on sbatch's command line, as words.
    std::vector<std::string> options = {"--hold", "--output=" + (dir / "logs" / "driver-%A.out").string(),
                                        "--chdir=" + opt.root.string()};
    if (!opt.slurm.partition.empty()) options.push_back("--partition=" + opt.slurm.partition);
    if (!opt.slurm.account.empty()) options.push_back("--account=" + opt.slurm.account);
    for (const std::string& a : opt.slurm.sbatch_args) options.push_back(a);

    // A one-task array, so that squeue shows it as every other job of the
    // folder.
    std::string s = "#!/bin/bash\n";
    s += "# olgsim " + opt.tag + ": the driver of the calibration, detached from the command that "
         "submitted it.\n";
    s += "#SBATCH --job-name=olgsim-calibrate-driver\n#SBATCH --array=0-0\n#SBATCH --ntasks=1\n"
         "#SBATCH --cpus-per-task=1\n";
    // These lines are comments for a reader of the script. The options take effect through
    // submit() below.
    s += "# Submitted with these further options on sbatch's command line:\n#   sbatch";
    for (const std::string& o : options) s.append(" ").append(quoted(o));
    s += "\nset -u\nexport LC_ALL=C\n";
    // The job's own folder is opt.root through --chdir, so the script returns to the folder where
    // relative paths in the command were meant to be read.
    s.append("cd ").append(quoted(opt.cwd.string())).append(" || exit 1\n");
    s += "exec";
    for (const std::string& w : command) s.append(" ").append(quoted(w));
    s += " </dev/null\n";

    const fs::path script = dir / ("driver-" + std::to_string(next_driver(dir)) + ".sbatch");
    write_file_whole(script, s);
    const std::string job = slurm.submit(script, options);
    try {
        write_file_whole(dir / "driver.txt", job + "\n" + script.filename().string() + "\n");
    } catch (...) {
        // A job without its record could not be found by live_driver_job, and being held it would
        // stay in the queue. It is cancelled before the error goes on to the caller.
        slurm.cancel(job);
        throw;
    }
    return job;
}

}  // namespace olg::workflow
