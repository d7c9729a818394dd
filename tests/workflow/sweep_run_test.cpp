// olgsim sweep end to end, on small sweeps of one-iteration runs: each point
// an ordinary run, one table of their summaries, resuming by values, a clean
// stop on SIGINT, and a real one-node Slurm cluster giving the same table as
// the local backend.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace olg {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// A sweep of one-iteration runs over the collateral limit (and the moving
// cost when `costh` is set) on the bundled inputs.
std::string sweep_file(const std::string& m, bool costh) {
    return "input_dir = \"" + (test::source_dir() / "data").string() + "\"\n[axes]\n\"credit.M\" = [" +
           m + "]\n" + (costh ? "\"technology.COSTH\" = [0.05, 0.1]\n" : "") +
           "\"iteration.max_iter\" = [1]\n";
}

test::ProcessResult sweep(const std::vector<std::string>& args, const fs::path& cwd) {
    std::vector<std::string> argv = {test::olgsim_binary().string(), "sweep"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run_process(argv, cwd);
}

struct Row {
    std::map<std::string, std::string> cell;
};

// sweep.csv as rows of named cells, in file order.
std::vector<Row> table(const fs::path& csv) {
    const std::vector<std::string> lines = test::read_lines(csv);
    auto split = [](const std::string& line) {
        std::vector<std::string> v;
        std::stringstream ss(line);
        std::string c;
        while (std::getline(ss, c, ',')) v.push_back(c);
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

std::string statuses(const std::vector<Row>& rows) {
    std::string s;
    for (const Row& r : rows) s += r.cell.at("status") + " ";
    return s;
}

fs::file_time_type mtime(const fs::path& p) { return fs::last_write_time(p); }

// The shortest text of a double that reads back exactly.
std::string shortest(double x) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, r.ptr);
}

// A sweep running in the background, its output in files.
class Background {
public:
    Background(const std::vector<std::string>& args, const fs::path& cwd) : out_(cwd / "sweep.out") {
        std::vector<std::string> argv = {test::olgsim_binary().string(), "sweep"};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = ::fork();
        if (pid_ == 0) {
            const int in = ::open("/dev/null", O_RDONLY);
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
    ~Background() {
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGTERM);
            wait();
        }
    }
    void signal(int sig) const { ::kill(pid_, sig); }
    bool running() {
        int st = 0;
        if (status_ < 0 && ::waitpid(pid_, &st, WNOHANG) == pid_)
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_ < 0;
    }
    int wait() {
        int st = 0;
        if (status_ < 0 && ::waitpid(pid_, &st, 0) == pid_)
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
    }
    std::string output() const { return test::read_text(out_); }

private:
    fs::path out_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// Waits (up to 10 minutes) until `ready` holds or the sweep has ended.
template <class F>
bool wait_for(Background& b, F ready) {
    const auto deadline = Clock::now() + std::chrono::minutes(10);
    while (Clock::now() < deadline && b.running()) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ready();
}

// The point folders holding a file `name`.
size_t folders_with(const fs::path& points, const char* name) {
    size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(points, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        n += fs::exists(it->path() / name, ec);
    return n;
}

// A point whose run has started (its console shows a line) but not ended.
bool a_run_under_way(const fs::path& points) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(points, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const fs::path log = it->path() / "olgsim.log";
        std::error_code e2;
        if (!fs::exists(it->path() / "exit.json", e2) && fs::file_size(log, e2) > 0 && !e2) return true;
    }
    return false;
}

// The files of a run folder with their contents, leaving out what differs
// between two runs of the same configuration (the summary records times and
// paths) and what the sweep adds.
std::map<std::string, std::string> run_files(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name == "summary.json" || name == "summary.txt" || name == "params.toml" ||
            name == "exit.json" || name == "olgsim.log")
            continue;
        out[name] = test::read_text(e.path());
    }
    return out;
}

TEST(Sweep, EveryPointIsAnOrdinaryRunAndTheTableHoldsTheirSummaries) {
    test::TempDir dir("sweep");
    test::write_text(dir / "grid.toml", sweep_file("0.6, 0.8", true));
    auto r = sweep({"grid.toml", "--output-dir", "out", "--jobs", "2"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("4 points, 0 with a complete result, 4 to run"), std::string::npos) << r.out;

    const fs::path out = dir / "out";
    const std::string csv = test::read_text(out / "sweep.csv");
    EXPECT_EQ(csv.substr(0, csv.find('\n')),
              "point_id,credit.M,technology.COSTH,iteration.max_iter,status,exit_code,converged,"
              "iterations,final_distance,K,L,Y,K_over_Y,C,R,w,rental_price,ownership_rate_type1,"
              "ownership_rate_type2,debt_type1,debt_type2,den_haan_mean_error_pct,"
              "den_haan_max_error_pct");
    const std::vector<Row> rows = table(out / "sweep.csv");
    ASSERT_EQ(rows.size(), 4u);
    const char* m[] = {"0.6", "0.6", "0.8", "0.8"};
    const char* c[] = {"0.05", "0.1", "0.05", "0.1"};
    const json sj = json::parse(test::read_text(out / "sweep.json"));
    ASSERT_EQ(sj["points"].size(), 4u);
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.cell.at("point_id"));
        EXPECT_EQ(row.cell.at("credit.M"), m[i]);
        EXPECT_EQ(row.cell.at("technology.COSTH"), c[i]);
        EXPECT_EQ(row.cell.at("status"), "complete");
        EXPECT_EQ(row.cell.at("exit_code"), "0");
        EXPECT_EQ(row.cell.at("iterations"), "1");
        // The run read the point's parameter file, and the table holds its
        // summary's figures exactly.
        const fs::path folder = out / "points" / row.cell.at("point_id");
        EXPECT_EQ(test::read_text(folder / "config_used.toml"), test::read_text(folder / "params.toml"));
        const json s = json::parse(test::read_text(folder / "summary.json"));
        EXPECT_EQ(row.cell.at("K"), shortest(s["window_means"]["capital"].get<double>()));
        EXPECT_EQ(row.cell.at("rental_price"), shortest(s["window_means"]["hprice"].get<double>()));
        EXPECT_EQ(row.cell.at("debt_type1"),
                  shortest(s["by_patience_type"]["debt_outstanding"][0].get<double>()));
        EXPECT_EQ(row.cell.at("den_haan_max_error_pct"),
                  shortest(s["capital_rule_accuracy"]["dynamic"]["max_abs_pct_error"].get<double>()));
        const json& p = sj["points"][i];
        EXPECT_EQ(p["point_id"], row.cell.at("point_id"));
        EXPECT_EQ(p["K"].get<double>(), s["window_means"]["capital"].get<double>());
        EXPECT_EQ(p["backend"], "local");
        EXPECT_GT(p["wall_seconds"].get<double>(), 0.0);
    }
    // Points differ where their parameters do.
    EXPECT_NE(rows[0].cell.at("debt_type1"), rows[2].cell.at("debt_type1"));

    // A point is the run `olgsim --config` makes of its parameter file.
    const fs::path first = out / "points" / rows[1].cell.at("point_id");
    r = test::run_process({test::olgsim_binary().string(), "--config", (first / "params.toml").string(),
                           "--input-dir", (test::source_dir() / "data").string(), "--output-dir",
                           (dir / "solo").string()},
                          dir.path(), {"OMP_NUM_THREADS=3"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto solo = run_files(dir / "solo"), point = run_files(first);
    EXPECT_GT(point.size(), 200u);
    for (const auto& [name, text] : point)
        EXPECT_TRUE(solo.count(name) && solo.at(name) == text) << name;
    EXPECT_EQ(solo.size(), point.size());
    const json a = json::parse(test::read_text(dir / "solo" / "summary.json"));
    const json b = json::parse(test::read_text(first / "summary.json"));
    for (const char* part : {"equilibrium", "window_means", "by_patience_type", "capital_rule_accuracy"}) {
        json x = a[part], y = b[part];
        if (x.contains("iterations"))
            for (json* j : {&x, &y})
                for (json& it : (*j)["iterations"]) it.erase("wall_seconds");
        EXPECT_EQ(x, y) << part;
    }

    // The same command again runs nothing and writes the same table.
    const auto before = mtime(first / "summary.json");
    r = sweep({"grid.toml", "--output-dir", "out"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("4 points, 4 with a complete result, 0 to run"), std::string::npos) << r.out;
    EXPECT_EQ(test::read_text(out / "sweep.csv"), csv);
    EXPECT_EQ(mtime(first / "summary.json"), before);

    // Another sweep file in the same folder only with --resume, which keeps
    // the points whose values it shares.
    test::write_text(dir / "wider.toml", sweep_file("0.6, 0.7, 0.8", true));
    r = sweep({"wider.toml", "--output-dir", "out"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--resume"), std::string::npos) << r.err;
    EXPECT_EQ(test::read_text(out / "sweep.csv"), csv);
    r = sweep({"wider.toml", "--output-dir", "out", "--resume", "--jobs", "2"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("6 points, 4 with a complete result, 2 to run"), std::string::npos) << r.out;
    const std::vector<Row> wider = table(out / "sweep.csv");
    ASSERT_EQ(wider.size(), 6u);
    EXPECT_EQ(wider[4].cell, rows[2].cell);  // M = 0.8, COSTH = 0.05: kept
    EXPECT_EQ(wider[2].cell.at("credit.M"), "0.7");
    EXPECT_EQ(mtime(first / "summary.json"), before);
}

TEST(Sweep, BadPointsStopTheSweepBeforeAnythingIsWritten) {
    test::TempDir dir("sweepbad");
    test::write_text(dir / "bad.toml", sweep_file("0.6, 1.2", false));
    const auto r = sweep({"bad.toml", "--output-dir", "out"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("bad.toml, point 2 of 2 (credit.M = 1.2, iteration.max_iter = 1), line 3: "
                         "M = 1.2 must be in (0, 1]"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(Sweep, SigintEndsTheRunningPointsAndTheSameCommandFinishesTheRest) {
    test::TempDir dir("sweepint");
    test::write_text(dir / "grid.toml", sweep_file("0.6, 0.7, 0.8", false));
    const fs::path points = dir / "out" / "points";
    {
        Background b({"grid.toml", "--output-dir", "out", "--jobs", "1"}, dir.path());
        // The first point has ended and the second's run is under way.
        ASSERT_TRUE(wait_for(b, [&] {
            return folders_with(points, "exit.json") == 1 && a_run_under_way(points);
        })) << b.output();
        b.signal(SIGINT);
        EXPECT_EQ(b.wait(), 130) << b.output();
        EXPECT_NE(b.output().find("stopped by SIGINT"), std::string::npos) << b.output();
    }
    std::vector<Row> rows = table(dir / "out" / "sweep.csv");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(statuses(rows), "complete incomplete pending ");
    const fs::path second = points / rows[1].cell.at("point_id");
    EXPECT_NE(test::read_text(second / "olgsim.log").find("terminated (SIGTERM)"), std::string::npos);
    EXPECT_FALSE(fs::exists(second / "summary.json"));
    const auto kept = mtime(points / rows[0].cell.at("point_id") / "summary.json");

    const auto r = sweep({"grid.toml", "--output-dir", "out", "--jobs", "2"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("3 points, 1 with a complete result, 2 to run"), std::string::npos) << r.out;
    rows = table(dir / "out" / "sweep.csv");
    EXPECT_EQ(statuses(rows), "complete complete complete ");
    EXPECT_EQ(mtime(points / rows[0].cell.at("point_id") / "summary.json"), kept);
}

// ---------------------------------------------------------------- Slurm --

// Starts the one-node cluster of scripts/slurm-local.sh when none runs.
// Returns why there is none, or "".
std::string slurm_unavailable() {
    const std::string script = (test::source_dir() / "scripts" / "slurm-local.sh").string();
    test::TempDir dir("slurm");
    if (test::run_process({"/bin/bash", script, "status"}, dir.path()).status == 0) return "";
    const auto r = test::run_process({"/bin/bash", script, "start"}, dir.path());
    if (r.status == 0) return "";
    return r.out + r.err;
}

class SweepSlurm : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = slurm_unavailable();
        if (!why.empty()) GTEST_SKIP() << "no Slurm cluster could be started here: " << why;
    }
};

TEST_F(SweepSlurm, TheTableEqualsTheLocalBackendsByteForByte) {
    test::TempDir dir("sweepslurm");
    test::write_text(dir / "grid.toml", sweep_file("0.6, 0.8", true));
    auto local = sweep({"grid.toml", "--output-dir", "local", "--jobs", "4"}, dir.path());
    ASSERT_EQ(local.status, 0) << local.out << local.err;
    // Two threads a run: the table does not depend on them either.
    auto slurm = sweep({"grid.toml", "--output-dir", "slurm", "--backend", "slurm", "--jobs", "2",
                        "--threads-per-run", "2", "--sbatch-arg=--comment=olgsim-test"},
                       dir.path());
    ASSERT_EQ(slurm.status, 0) << slurm.out << slurm.err;
    EXPECT_NE(slurm.out.find("submitted job"), std::string::npos) << slurm.out;
    EXPECT_EQ(test::read_text(dir / "slurm" / "sweep.csv"), test::read_text(dir / "local" / "sweep.csv"));

    const std::string script = test::read_text(dir / "slurm" / "slurm" / "sweep.sbatch");
    for (const char* line : {"#SBATCH --array=0-3%2\n", "#SBATCH --cpus-per-task=2\n",
                             "#SBATCH --comment=olgsim-test\n"})
        EXPECT_NE(script.find(line), std::string::npos) << line << script;
    const json sj = json::parse(test::read_text(dir / "slurm" / "sweep.json"));
    for (const json& p : sj["points"]) {
        EXPECT_EQ(p["backend"], "slurm");
        EXPECT_EQ(p["status"], "complete");
    }
}

TEST_F(SweepSlurm, ACancelledTaskIsRunAgainByResume) {
    test::TempDir dir("sweepcancel");
    test::write_text(dir / "grid.toml", sweep_file("0.6, 0.7, 0.8", false));
    const fs::path out = dir / "out";
    std::string job;
    {
        Background b({"grid.toml", "--output-dir", "out", "--backend", "slurm", "--jobs", "1"},
                     dir.path());
        ASSERT_TRUE(wait_for(b, [&] { return fs::exists(out / "slurm" / "job.txt"); })) << b.output();
        job = test::read_text(out / "slurm" / "job.txt");
        job = job.substr(0, job.find('\n'));
        // Task 1 runs (task 0 has ended): cancel it midway.
        ASSERT_TRUE(wait_for(b, [&] {
            const auto q = test::run_process({test::find_program("squeue").string(), "-h", "-r", "-j",
                                              job, "-o", "%K %T"},
                                             dir.path());
            return q.out.find("1 RUNNING") != std::string::npos;
        })) << b.output();
        const auto c = test::run_process({test::find_program("scancel").string(), job + "_1"}, dir.path());
        ASSERT_EQ(c.status, 0) << c.err;
        EXPECT_EQ(b.wait(), 4) << b.output();
        EXPECT_NE(b.output().find("task 1, point"), std::string::npos) << b.output();
        EXPECT_NE(b.output().find("CANCELLED"), std::string::npos) << b.output();
    }
    std::vector<Row> rows = table(out / "sweep.csv");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(statuses(rows), "complete incomplete complete ");
    const auto kept = mtime(out / "points" / rows[0].cell.at("point_id") / "summary.json");

    const auto r = sweep({"grid.toml", "--output-dir", "out", "--backend", "slurm", "--resume"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("3 points, 2 with a complete result, 1 to run"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("an array of 1 task "), std::string::npos) << r.out;
    rows = table(out / "sweep.csv");
    EXPECT_EQ(statuses(rows), "complete complete complete ");
    EXPECT_EQ(mtime(out / "points" / rows[0].cell.at("point_id") / "summary.json"), kept);
}

}  // namespace
}  // namespace olg
