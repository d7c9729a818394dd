// olgsim sweep end to end, on small sweeps of one-iteration runs: each point
// an ordinary run, one table of their summaries, resuming by values, a clean
// stop on SIGINT, and a real one-node Slurm cluster giving the same table as
// the local backend.
#include <signal.h>

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "workflow/workflow_support.hpp"

namespace olg {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A sweep of one-iteration runs over the collateral limit (and the moving
// cost when `costh` is set) on the bundled inputs.
std::string sweep_file(const std::string& m, bool costh) {
    return "input_dir = \"" + (test::source_dir() / "data").string() + "\"\n[axes]\n\"credit.M\" = [" +
           m + "]\n" + (costh ? "\"technology.COSTH\" = [0.05, 0.1]\n" : "") +
           "\"iteration.max_iter\" = [1]\n";
}

// The sweep is started in `cwd`, so the relative names in `args`, the sweep file and the output
// folder, resolve inside the test's own folder.
test::ProcessResult sweep(const std::vector<std::string>& args, const fs::path& cwd) {
    std::vector<std::string> argv = {test::olgsim_binary().string(), "sweep"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run_process(argv, cwd);
}

// The statuses come in table order with a space after each, the last included, so an expected
// string ends in a space.
std::string statuses(const std::vector<test::Row>& rows) {
    std::string s;
    for (const test::Row& r : rows) s += r.cell.at("status") + " ";
    return s;
}

fs::file_time_type mtime(const fs::path& p) { return fs::last_write_time(p); }

// The shortest text of a double that reads back exactly.
std::string shortest(double x) {
    char buf[64];
    // to_chars writes no terminating zero, so the string is built from the end pointer it returns;
    // 64 characters hold the shortest form of a double.
    const auto r = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, r.ptr);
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
    // The line of the first run that ended counts its successor as running,
    // and the closing line and sweep.json give the same counts as the last
    // progress line.
    EXPECT_NE(r.out.find("; 1/4 done, 0 failed, 2 running, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("; 4/4 done, 0 failed, 0 running, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("4 points: 4 complete, 0 failed, 0 incomplete, 0 pending;"), std::string::npos) << r.out;

    const fs::path out = dir / "out";
    // Kept as text: later steps compare the whole table with it byte for byte, after a repeated
    // command and after a refused one.
    const std::string csv = test::read_text(out / "sweep.csv");
    EXPECT_EQ(csv.substr(0, csv.find('\n')),
              "point_id,credit.M,technology.COSTH,iteration.max_iter,status,exit_code,converged,"
              "iterations,final_distance,K,L,Y,K_over_Y,C,R,w,rental_price,ownership_rate_type1,"
              "ownership_rate_type2,debt_type1,debt_type2,den_haan_mean_error_pct,"
              "den_haan_max_error_pct,build");
    const std::vector<test::Row> rows = test::csv_table(out / "sweep.csv");
    ASSERT_EQ(rows.size(), 4u);
    // M is the slower axis and COSTH the faster. With two jobs the runs may end in another order;
    // the rows keep the order of the points.
    const char* m[] = {"0.6", "0.6", "0.8", "0.8"};
    const char* c[] = {"0.05", "0.1", "0.05", "0.1"};
    const json sj = json::parse(test::read_text(out / "sweep.json"));
    ASSERT_EQ(sj["points"].size(), 4u);
    EXPECT_EQ(sj["counts"], json({{"complete", 4}, {"failed", 0}, {"incomplete", 0}, {"pending", 0}}));
    for (size_t i = 0; i < rows.size(); ++i) {
        const test::Row& row = rows[i];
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
        // The comparison is of text with text, so a figure rounded on its way into the table fails
        // even when it is close.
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
    // `first` is row 1 of the table, M = 0.6 with COSTH = 0.1. The inputs folder is passed beside
    // the parameter file, as the sweep takes it from its own input_dir. The run gets three OpenMP
    // threads, so the comparison below also covers a change of thread count unless the sweep's
    // runs had three as well.
    r = test::run_process({test::olgsim_binary().string(), "--config", (first / "params.toml").string(),
                           "--input-dir", (test::source_dir() / "data").string(), "--output-dir",
                           (dir / "solo").string()},
                          dir.path(), {"OMP_NUM_THREADS=3"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto solo = run_files(dir / "solo"), point = run_files(first);
    // Guards the loop below, which would pass over an empty map without testing anything.
    EXPECT_GT(point.size(), 200u);
    // count is asked before at, which throws on a missing name. The loop shows that the files of
    // the point are among those of the single run, and the equal sizes after it that there are no
    // others.
    for (const auto& [name, text] : point)
        EXPECT_TRUE(solo.count(name) && solo.at(name) == text) << name;
    EXPECT_EQ(solo.size(), point.size());
    const json a = json::parse(test::read_text(dir / "solo" / "summary.json"));
    const json b = json::parse(test::read_text(first / "summary.json"));
    for (const char* part : {"equilibrium", "window_means", "by_patience_type", "capital_rule_accuracy"}) {
        // x and y are copies, so a and b stay as read. The wall times of the iterations are the
        // one entry removed, since they differ between two runs; the rest must be equal.
        json x = a[part], y = b[part];
        if (x.contains("iterations"))
            for (json* j : {&x, &y})
                for (json& it : (*j)["iterations"]) it.erase("wall_seconds");
        EXPECT_EQ(x, y) << part;
    }

    // The same command again runs nothing and writes the same table.
    const auto before = mtime(first / "summary.json");
    // --jobs is left out this time: how many runs go at once is not part of what makes it the same
    // sweep, so no --resume is asked for.
    r = sweep({"grid.toml", "--output-dir", "out"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("4 points, 4 with a complete result, 0 to run"), std::string::npos) << r.out;
    EXPECT_EQ(test::read_text(out / "sweep.csv"), csv);
    // An unchanged modification time shows that the run was not made again; equal contents would
    // not, as a repeated run gives the same figures.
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
    // Six points are three values of M times two of COSTH. The four with M = 0.6 and 0.8 have
    // results, and the two with M = 0.7 remain.
    EXPECT_NE(r.out.find("6 points, 4 with a complete result, 2 to run"), std::string::npos) << r.out;
    const std::vector<test::Row> wider = test::csv_table(out / "sweep.csv");
    ASSERT_EQ(wider.size(), 6u);
    // Position 4 of the wider sweep is the old position 2, since the two points of M = 0.7 come in
    // between. The whole row is compared, status and figures included.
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

TEST(Sweep, DetachOnTheLocalBackendAndStatusOfNoSweepAreRefusedWithExit2) {
    test::TempDir dir("sweepdetachlocal");
    test::write_text(dir / "grid.toml", sweep_file("0.6", false));
    test::write_text(dir / "cal.toml", "input_dir = \"" + (test::source_dir() / "data").string() +
                                           "\"\n[[free]]\nkey = \"credit.M\"\nlower = 0.6\nupper = 0.9\n"
                                           "[[target]]\nfigure = \"debt_type1\"\nvalue = 1.0\n"
                                           "[search]\nlocal_algorithm = \"sbplx\"\n");
    fs::create_directory(dir / "empty");
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"sweep", "grid.toml", "--output-dir", "out", "--detach"}, "--detach needs --backend slurm"},
        {{"calibrate", "cal.toml", "--output-dir", "out", "--detach"}, "--detach needs --backend slurm"},
        {{"status", "empty"}, "holds no sweep or calibration"},
        {{"status", "missing"}, "no such folder"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {test::olgsim_binary().string()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = test::run_process(argv, dir.path());
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Both folders are looked at after each case, so a refused command may leave neither a new
        // output folder nor a file in the existing one.
        EXPECT_FALSE(fs::exists(dir / "out"));
        EXPECT_TRUE(fs::is_empty(dir / "empty"));
    }
}

TEST(Sweep, TheSlurmBackendWithoutSlurmsCommandsStopsBeforeAnythingIsWritten) {
    test::TempDir dir("sweepnoslurm");
    test::write_text(dir / "grid.toml", sweep_file("0.6", false));
    // env changes PATH for the child alone, to a folder that is not created, so an sbatch
    // installed on the machine cannot be found and the test behaves the same with or without
    // Slurm.
    const auto r = test::run_process({"/usr/bin/env", "PATH=" + (dir / "nothing").string(),
                                      test::olgsim_binary().string(), "sweep", "grid.toml",
                                      "--output-dir", "out", "--backend", "slurm"},
                                     dir.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("sbatch is not on PATH"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(Sweep, SigintEndsTheRunningPointsAndTheSameCommandFinishesTheRest) {
    test::TempDir dir("sweepint");
    test::write_text(dir / "grid.toml", sweep_file("0.6, 0.7, 0.8", false));
    const fs::path points = dir / "out" / "points";
    {
        // One job at a time fixes the order: the first point ends, the second runs, the third
        // waits. The three rows after the stop then each have a different status.
        test::Background b({"sweep", "grid.toml", "--output-dir", "out", "--jobs", "1"}, dir.path());
        // The first point has ended and the second's run is under way.
        ASSERT_TRUE(test::wait_for(b, [&] {
            // One folder with exit.json means that the first run has ended. The second condition
            // is needed because there is a moment between that end and the start of the next run.
            return test::folders_with(points, "exit.json") == 1 && test::a_run_under_way(points);
        })) << b.output();
        // The driver holds the folder: status shows the progress and
        // writes nothing.
        const std::string table = test::read_text(dir / "out" / "sweep.csv");
        const auto st = test::run_process({test::olgsim_binary().string(), "status", "out"}, dir.path());
        EXPECT_EQ(st.status, 0) << st.err;
        EXPECT_NE(st.out.find("a sweep of 3 points: 1 complete, 1 running, 0 failed, 0 incomplete, 1 pending"),
                  std::string::npos) << st.out;
        EXPECT_NE(st.out.find("a driver holds the folder (process "), std::string::npos) << st.out;
        EXPECT_EQ(test::read_text(dir / "out" / "sweep.csv"), table);
        b.signal(SIGINT);
        // 130 is 128 + 2, the shell's convention for a process ended by SIGINT, although the
        // driver here stops in order and says so.
        EXPECT_EQ(b.wait(), 130) << b.output();
        EXPECT_NE(b.output().find("stopped by SIGINT"), std::string::npos) << b.output();
    }
    // No driver: status writes the table as the sweep wrote it.
    const std::string stopped = test::read_text(dir / "out" / "sweep.csv");
    // With the table removed, status has to build it from what else the folder holds; equality
    // with the text read just before shows that the result is what the driver left.
    fs::remove(dir / "out" / "sweep.csv");
    const auto st = test::run_process({test::olgsim_binary().string(), "status", "out"}, dir.path());
    EXPECT_EQ(st.status, 0) << st.err;
    EXPECT_EQ(test::read_text(dir / "out" / "sweep.csv"), stopped);
    std::vector<test::Row> rows = test::csv_table(dir / "out" / "sweep.csv");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(statuses(rows), "complete incomplete pending ");
    const fs::path second = points / rows[1].cell.at("point_id");
    // The signal that the run logs is SIGTERM, not the SIGINT given to the driver. The run leaves
    // a log but no summary, and the table shows its point as incomplete.
    EXPECT_NE(test::read_text(second / "olgsim.log").find("terminated (SIGTERM)"), std::string::npos);
    EXPECT_FALSE(fs::exists(second / "summary.json"));
    const auto kept = mtime(points / rows[0].cell.at("point_id") / "summary.json");

    // The sweep file is the same, so this needs no --resume. The incomplete point and the pending
    // one are run, and the complete one is kept.
    const auto r = sweep({"grid.toml", "--output-dir", "out", "--jobs", "2"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("3 points, 1 with a complete result, 2 to run"), std::string::npos) << r.out;
    rows = test::csv_table(dir / "out" / "sweep.csv");
    EXPECT_EQ(statuses(rows), "complete complete complete ");
    EXPECT_EQ(mtime(points / rows[0].cell.at("point_id") / "summary.json"), kept);
}

// ---------------------------------------------------------------- Slurm --

class SweepSlurm : public ::testing::Test {
protected:
    void SetUp() override {
        // slurm_unavailable returns the reason as text, or an empty string when a cluster can be
        // used. GTEST_SKIP in SetUp keeps the body of the test from running, so machines without
        // Slurm report a skip and not a failure.
        const std::string why = test::slurm_unavailable();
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
    // The backend's name is not a column of the table, so the files from the two backends can be
    // equal byte for byte; sweep.json carries it and is checked below.
    EXPECT_EQ(test::read_text(dir / "slurm" / "sweep.csv"), test::read_text(dir / "local" / "sweep.csv"));

    // One script per submission, kept; the pass-through options go on
    // sbatch's command line, which the script records.
    const std::string script = test::read_text(dir / "slurm" / "slurm" / "sweep-1.sbatch");
    // Four points are array indices 0 to 3, and %2 is Slurm's limit on tasks running at once, from
    // --jobs 2. --threads-per-run 2 becomes the CPUs of a task.
    for (const char* line : {"#SBATCH --array=0-3%2\n", "#SBATCH --cpus-per-task=2\n",
                             " '--comment=olgsim-test'"})
        EXPECT_NE(script.find(line), std::string::npos) << line << script;
    std::string job = test::read_text(dir / "slurm" / "slurm" / "job.txt");
    job = job.substr(0, job.find('\n'));
    const auto shown = test::run_process({test::find_program("scontrol").string(), "show", "job", job}, dir.path());
    EXPECT_NE(shown.out.find("Comment=olgsim-test"), std::string::npos) << shown.out;
    const json sj = json::parse(test::read_text(dir / "slurm" / "sweep.json"));
    for (const json& p : sj["points"]) {
        EXPECT_EQ(p["backend"], "slurm");
        EXPECT_EQ(p["status"], "complete");
    }
}

TEST_F(SweepSlurm, DetachedThenStatusThenTheCollectingRunGiveTheAttachedTable) {
    test::TempDir dir("sweepdetach");
    test::write_text(dir / "grid.toml", sweep_file("0.6, 0.8", true));
    auto attached = sweep({"grid.toml", "--output-dir", "attached", "--jobs", "4"}, dir.path());
    ASSERT_EQ(attached.status, 0) << attached.out << attached.err;
    const std::string table = test::read_text(dir / "attached" / "sweep.csv");

    // One list serves the detached command and the collecting one, which differ in --detach alone;
    // the driver prints this same command as the one to collect with.
    const std::vector<std::string> args = {"grid.toml", "--output-dir", "det", "--backend", "slurm", "--jobs", "2"};
    std::vector<std::string> detached = args;
    detached.push_back("--detach");
    const auto d = sweep(detached, dir.path());
    ASSERT_EQ(d.status, 0) << d.out << d.err;
    std::string job = test::read_text(dir / "det" / "slurm" / "job.txt");
    job = job.substr(0, job.find('\n'));
    EXPECT_NE(d.out.find("sweep: detached: job " + job + " runs on"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("`olgsim sweep grid.toml --output-dir det --backend slurm --jobs 2` collects"),
              std::string::npos) << d.out;

    // The lambda returns a string, so it uses EXPECT: the ASSERT macros return without a value and
    // fit functions returning void.
    auto status = [&] {
        const auto st = test::run_process({test::olgsim_binary().string(), "status", "det"}, dir.path());
        EXPECT_EQ(st.status, 0) << st.out << st.err;
        return st.out;
    };
    std::string st = status();
    EXPECT_NE(st.find("a sweep of 4 points: "), std::string::npos) << st;
    EXPECT_NE(st.find("status: job " + job + ": "), std::string::npos) << st;
    EXPECT_NE(st.find("the table of what has finished is"), std::string::npos) << st;

    // The collecting run follows the job to its end and writes the table.
    const auto c = sweep(args, dir.path());
    ASSERT_EQ(c.status, 0) << c.out << c.err;
    EXPECT_NE(c.out.find("following it to its end"), std::string::npos) << c.out;
    EXPECT_EQ(test::read_text(dir / "det" / "sweep.csv"), table);

    st = status();
    EXPECT_NE(st.find("4 complete, 0 running, 0 failed, 0 incomplete, 0 pending"), std::string::npos) << st;
    EXPECT_NE(st.find("status: job " + job + ": no task pending or running"), std::string::npos) << st;
    EXPECT_EQ(test::read_text(dir / "det" / "sweep.csv"), table);
}

TEST_F(SweepSlurm, ACancelledTaskIsRunAgainByResume) {
    test::TempDir dir("sweepcancel");
    test::write_text(dir / "grid.toml", sweep_file("0.6, 0.7, 0.8", false));
    const fs::path out = dir / "out";
    std::string job;
    {
        test::Background b({"sweep", "grid.toml", "--output-dir", "out", "--backend", "slurm", "--jobs", "1"},
                     dir.path());
        ASSERT_TRUE(test::wait_for(b, [&] { return fs::exists(out / "slurm" / "job.txt"); })) << b.output();
        job = test::read_text(out / "slurm" / "job.txt");
        job = job.substr(0, job.find('\n'));
        // Task 1 runs (task 0 has ended) and its run has started, its log
        // open: cancel it midway.
        ASSERT_TRUE(test::wait_for(b, [&] {
            // -h drops the header, -r gives each array task its own line, and %K %T prints its
            // index and state, so "1 RUNNING" is task 1. With three tasks no two-digit index can
            // end in the same text.
            const auto q = test::run_process({test::find_program("squeue").string(), "-h", "-r", "-j",
                                              job, "-o", "%K %T"},
                                             dir.path());
            if (q.out.find("1 RUNNING") == std::string::npos) return false;
            // squeue can report a task as running before its program has opened the log. Two logs,
            // of tasks 0 and 1, show that the second run has started; the error codes let a folder
            // not yet there count as no log instead of throwing.
            int logs = 0;
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(out / "points", ec))
                if (fs::exists(e.path() / "olgsim.log", ec)) ++logs;
            return logs >= 2;
        })) << b.output();
        // The form job_1 names a single task of the array, so task 2 still runs after the
        // cancelled one.
        const auto c = test::run_process({test::find_program("scancel").string(), job + "_1"}, dir.path());
        ASSERT_EQ(c.status, 0) << c.err;
        // The driver goes on to the end of the job and returns 4 because one point has no complete
        // result; its row says incomplete rather than failed.
        EXPECT_EQ(b.wait(), 4) << b.output();
        EXPECT_NE(b.output().find("task 1, point"), std::string::npos) << b.output();
        EXPECT_NE(b.output().find("CANCELLED"), std::string::npos) << b.output();
    }
    std::vector<test::Row> rows = test::csv_table(out / "sweep.csv");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(statuses(rows), "complete incomplete complete ");
    const auto kept = mtime(out / "points" / rows[0].cell.at("point_id") / "summary.json");

    const auto r = sweep({"grid.toml", "--output-dir", "out", "--backend", "slurm", "--resume"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("3 points, 2 with a complete result, 1 to run"), std::string::npos) << r.out;
    // The cancelled point is the one without a result, so the new submission holds one task and
    // not the three of the first.
    EXPECT_NE(r.out.find("an array of 1 task "), std::string::npos) << r.out;
    rows = test::csv_table(out / "sweep.csv");
    EXPECT_EQ(statuses(rows), "complete complete complete ");
    EXPECT_EQ(mtime(out / "points" / rows[0].cell.at("point_id") / "summary.json"), kept);
}

}  // namespace
}  // namespace olg
