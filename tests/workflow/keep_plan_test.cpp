// What a sweep keeps and what it plans: with --keep summary every complete
// point keeps only its summary, its record and the files of opt-in analyses,
// on both backends, with the table of a sweep that keeps everything, and a
// resume still finds those points complete; the plan says what the points to
// run should take, and a sweep whose files would not fit the free space is
// refused with nothing written unless --force.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "test_support.hpp"
#include "workflow/plan.hpp"
#include "workflow/workflow_support.hpp"

namespace olg {
namespace {

namespace fs = std::filesystem;

// One-iteration runs over the collateral limit, with the distribution's
// opt-in analysis (its files are .csv).
std::string sweep_file(const std::string& m) {
    return "input_dir = \"" + (test::source_dir() / "data").string() + "\"\nbase = \"base.toml\"\n[axes]\n\"credit.M\" = [" +
           m + "]\n\"iteration.max_iter\" = [1]\n";
}

test::ProcessResult sweep(const std::vector<std::string>& args, const fs::path& cwd) {
    std::vector<std::string> argv = {test::olgsim_binary().string(), "sweep"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run_process(argv, cwd);
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> s;
    for (const auto& e : fs::directory_iterator(folder)) s.insert(e.path().filename().string());
    return s;
}

void keeps_only_the_summary(const std::string& backend) {
    test::TempDir dir("keep");
    test::write_text(dir / "base.toml", "[analysis]\ndistribution = true\n");
    test::write_text(dir / "grid.toml", sweep_file("0.6, 0.8"));
    auto r = sweep({"grid.toml", "--output-dir", "all", "--backend", backend}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("sweep: the plan: 2 points to run"), std::string::npos) << r.out;
    r = sweep({"grid.toml", "--output-dir", "kept", "--backend", backend, "--keep", "summary"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    const std::set<std::string> kept = {"params.toml",  "config_used.toml", "summary.json",     "summary.txt",
                                        "iterations.csv", "exit.json",      "olgsim.log",       "distribution.csv",
                                        "lorenz.csv",   "age_profiles.csv"};
    const std::vector<test::Row> rows = test::csv_table(dir / "kept" / "sweep.csv");
    ASSERT_EQ(rows.size(), 2u);
    for (const test::Row& row : rows) {
        const std::string id = row.cell.at("point_id");
        SCOPED_TRACE(id);
        EXPECT_EQ(names_in(dir / "kept" / "points" / id), kept);
        // What went is the model's text files, every one of them.
        std::set<std::string> gone;
        for (const std::string& n : names_in(dir / "all" / "points" / id))
            if (!kept.count(n)) gone.insert(n);
        EXPECT_EQ(gone.size(), 212u);
        for (const std::string& n : gone) EXPECT_EQ(fs::path(n).extension(), ".txt") << n;
        for (const std::string& n : kept) {
            if (n == "olgsim.log" || n == "summary.json" || n == "summary.txt" || n == "exit.json") continue;
            EXPECT_EQ(test::read_text(dir / "kept" / "points" / id / n), test::read_text(dir / "all" / "points" / id / n))
                << n;
        }
    }
    EXPECT_EQ(test::read_text(dir / "kept" / "sweep.csv"), test::read_text(dir / "all" / "sweep.csv"));

    // A resume finds the pruned points complete, and the plan measures them.
    r = sweep({"grid.toml", "--output-dir", "kept", "--backend", backend, "--keep", "summary"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("2 points, 2 with a complete result, 0 to run"), std::string::npos) << r.out;
    test::write_text(dir / "more.toml", sweep_file("0.6, 0.7, 0.8"));
    r = sweep({"more.toml", "--output-dir", "kept", "--backend", backend, "--keep", "summary", "--resume"},
              dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("sweep: the plan: 1 point to run, 1 at once"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the medians of 2 complete points of the folder"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("3 points, 2 with a complete result, 1 to run"), std::string::npos) << r.out;
    for (const test::Row& row : test::csv_table(dir / "kept" / "sweep.csv")) {
        EXPECT_EQ(row.cell.at("status"), "complete");
        EXPECT_EQ(names_in(dir / "kept" / "points" / row.cell.at("point_id")), kept);
    }

    // The reports work on such folders and say what they lack.
    const char* python = "/usr/bin/python3";
    if (backend == "local" && test::run_process({python, "-c", "import matplotlib, numpy, pandas"}, dir.path()).status == 0) {
        const std::string script = (test::source_dir() / "scripts" / "report.py").string();
        const std::string env = "MPLCONFIGDIR=" + (dir / "mpl").string();
        const fs::path pruned = dir / "kept" / "points" / rows[0].cell.at("point_id");
        auto rep = test::run_process({python, script, pruned.string()}, dir.path(), {env});
        ASSERT_EQ(rep.status, 0) << rep.out << rep.err;
        EXPECT_NE(rep.err.find("the folder kept only the run's summary (--keep summary)"), std::string::npos) << rep.err;
        const std::string page = test::read_text(pruned / "report.html");
        EXPECT_NE(page.find("kept only the run"), std::string::npos);
        EXPECT_NE(page.find("Run summary"), std::string::npos);  // the summary's table is there
        rep = test::run_process({python, script, (dir / "kept").string()}, dir.path(), {env});
        ASSERT_EQ(rep.status, 0) << rep.out << rep.err;
        EXPECT_NE(test::read_text(dir / "kept" / "report.html").find("3 of 3 complete points kept only their summary"),
                  std::string::npos);
    }
}

TEST(KeepSummary, APointKeepsItsSummaryAndTheAnalysesFilesAndStaysCompleteLocally) {
    keeps_only_the_summary("local");
}

TEST(KeepSummary, APointKeepsItsSummaryAndTheAnalysesFilesAndStaysCompleteOnSlurm) {
    const std::string why = test::slurm_unavailable();
    if (!why.empty()) GTEST_SKIP() << "no Slurm cluster could be started here: " << why;
    keeps_only_the_summary("slurm");
}

TEST(Plan, ASweepWhoseFilesWouldNotFitIsRefusedWithNothingWrittenUnlessForced) {
    test::TempDir dir("plan");
    test::write_text(dir / "base.toml", "");
    test::write_text(dir / "one.toml", sweep_file("0.6"));
    auto r = sweep({"one.toml", "--output-dir", "out"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    // The complete point's folder, as the plan measures it, is made to hold
    // 8 TB (a sparse file: no disk is used), so three more such points
    // cannot fit.
    const fs::path point = dir / "out" / "points" / test::csv_table(dir / "out" / "sweep.csv")[0].cell.at("point_id");
    {
        std::error_code ec;
        test::write_text(point / "huge.csv", "");
        fs::resize_file(point / "huge.csv", std::uintmax_t{8} << 40, ec);
        if (ec) GTEST_SKIP() << "this file system holds no sparse file of 8 TB: " << ec.message();
    }
    const std::uintmax_t free = *workflow::free_bytes(dir.path());
    if (free > (std::uintmax_t{24} << 40)) GTEST_SKIP() << "more than 24 TB free here";

    test::write_text(dir / "four.toml", sweep_file("0.6, 0.7, 0.8, 0.9"));
    const std::string record = test::read_text(dir / "out" / "sweep.toml");
    const std::set<std::string> before = names_in(dir / "out" / "points");
    r = sweep({"four.toml", "--output-dir", "out", "--resume"}, dir.path());
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.out.find("sweep: the plan: 3 points to run, 3 at once"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("8.8 TB whole"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("the plan needs about 26.4 TB of disk for its 3 points, but "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
    EXPECT_EQ(test::read_text(dir / "out" / "sweep.toml"), record);
    EXPECT_EQ(names_in(dir / "out" / "points"), before);

    // With --keep summary the three would fit: only the runs at once are whole.
    r = sweep({"four.toml", "--output-dir", "out", "--resume", "--keep", "summary", "--jobs", "1"}, dir.path());
    EXPECT_EQ(r.status, 2) << r.out << r.err;  // one whole point of 8.8 TB still does not fit
    EXPECT_NE(r.err.find("the plan needs about 8.8 TB"), std::string::npos) << r.err;

    // --force runs it.
    r = sweep({"four.toml", "--output-dir", "out", "--resume", "--force"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("sweep: --force: running it although the plan needs more disk than is free"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("4 points, 1 with a complete result, 3 to run"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace olg
