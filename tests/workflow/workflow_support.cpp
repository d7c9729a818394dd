/*
 * Runs the simulator as a child process and inspects the files it leaves behind. The constructor
 * forks and redirects the child's output to a file; running() and wait() both reap the child and
 * store its result in status_, where a negative value means no exit has been collected. The free
 * functions read tables and point folders from disk, so tests can poll them while the child is
 * still working.
 */
#include "workflow/workflow_support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "test_support.hpp"

namespace olg::test {

Background::Background(const std::vector<std::string>& args, const fs::path& cwd)
    : out_(cwd / "background.out") {
    std::vector<std::string> argv = {olgsim_binary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = ::fork();
    if (pid_ == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        // Opened before chdir because out_ already contains cwd: with a relative cwd of "t",
        // opening afterwards would look for t/t/background.out.
        const int o = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || o < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(o, 1);
        ::dup2(o, 2);
        std::vector<char*> av;
        for (auto& a : argv) av.push_back(a.data());
        av.push_back(nullptr);
        ::execv(av[0], av.data());
        ::_exit(127);
    }
}

Background::~Background() {
    if (pid_ > 0 && status_ < 0) {
        ::kill(pid_, SIGTERM);
        wait();
    }
}

void Background::signal(int sig) const {
    ::kill(pid_, sig);
}

bool Background::running() {
    int st = 0;
    // A child can be reaped only once, so a stored status skips waitpid. Death by SIGTERM (15)
    // gives 143.
    if (status_ < 0 && ::waitpid(pid_, &st, WNOHANG) == pid_)
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_ < 0;
}

int Background::wait() {
    int st = 0;
    if (status_ < 0 && ::waitpid(pid_, &st, 0) == pid_)
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
}

std::string Background::output() const {
    return read_text(out_);
}

std::vector<Row> csv_table(const fs::path& csv) {
    const std::vector<std::string> lines = read_lines(csv);
    auto split = [](const std::string& line) {
        std::vector<std::string> v;
        std::stringstream ss(line);
        std::string c;
        while (std::getline(ss, c, ',')) v.push_back(c);
        // getline yields no cell after a final comma: "a,b," splits into two, and this adds the
        // empty third.
        if (!line.empty() && line.back() == ',') v.push_back("");
        return v;
    };
    std::vector<Row> rows;
    if (lines.empty()) return rows;
    const std::vector<std::string> head = split(lines[0]);
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> v = split(lines[i]);
        EXPECT_EQ(v.size(), head.size()) << lines[i];
        Row r;
        for (size_t k = 0; k < head.size() && k < v.size(); ++k) r.cell[head[k]] = v[k];
        rows.push_back(r);
    }
    return rows;
}

size_t folders_with(const fs::path& points, const char* name) {
    size_t n = 0;
    std::error_code ec;
    // A missing directory sets ec and ends the loop, giving a count of 0.
    for (auto it = fs::directory_iterator(points, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        n += fs::exists(it->path() / name, ec);
    return n;
}

bool a_run_under_way(const fs::path& points) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(points, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const fs::path log = it->path() / "olgsim.log";
        std::error_code e2;
        // On a missing log, file_size returns a huge positive value and sets e2, so !e2 must be
        // tested after it.
        if (!fs::exists(it->path() / "exit.json", e2) && fs::file_size(log, e2) > 0 && !e2) return true;
    }
    return false;
}

std::string slurm_unavailable() {
    const std::string script = (source_dir() / "scripts" / "slurm-local.sh").string();
    TempDir dir("slurm");
    // Start is tried only when the status call fails, so a running cluster is reused.
    if (run_process({"/bin/bash", script, "status"}, dir.path()).status == 0) return "";
    const auto r = run_process({"/bin/bash", script, "start"}, dir.path());
    if (r.status == 0) return "";
    return r.out + r.err;
}

}  // namespace olg::test
