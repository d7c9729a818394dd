// A point's result counts only for the build that made it: a folder holding
// results of another build is refused on resume, and run again or kept (and
// marked) only on request. The table's last column names each result's build.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "workflow/workflow_support.hpp"

namespace olg {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// sha256sum prints the digest first and the file name after it. A SHA-256 digest is 32 bytes, so
// 64 hex digits. If the command printed less, the result is shorter, which the caller's length
// check catches.
std::string this_sha() {
    const auto r = test::run_process({test::find_program("sha256sum").string(), test::olgsim_binary().string()},
                                     fs::temp_directory_path());
    return r.out.substr(0, 64);
}

// The steps build on one folder and must keep their order: a clean sweep, one result marked as
// foreign, the refusal, keeping it, then replacing it. Keeping comes before replacing because the
// rerun removes the foreign result.
void other_build_refused_then_rerun_or_kept(const std::string& backend) {
    test::TempDir dir("otherbuild");
    test::write_text(dir / "grid.toml", "input_dir = \"" + (test::source_dir() / "data").string() +
                                            "\"\n[axes]\n\"credit.M\" = [0.6, 0.8]\n\"iteration.max_iter\" = [1]\n");
    auto sweep = [&](std::vector<std::string> extra) {
        std::vector<std::string> argv = {test::olgsim_binary().string(), "sweep", "grid.toml", "--output-dir", "out",
                                         "--backend", backend};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return test::run_process(argv, dir.path());
    };
    const std::string ours = this_sha();
    ASSERT_EQ(ours.size(), 64u);
    auto r = sweep({});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto rows = test::csv_table(dir / "out" / "sweep.csv");
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) EXPECT_EQ(row.cell.at("build"), ours);
    const std::string csv = test::read_text(dir / "out" / "sweep.csv");
    // The six characters before the first newline must be ",build". The comma is included so that
    // a longer column name ending in "build" would not pass.
    EXPECT_EQ(csv.substr(0, csv.find('\n')).substr(csv.find('\n') - 6), ",build");

    // The first point's result now says another build made it.
    const fs::path first = dir / "out" / "points" / rows[0].cell.at("point_id");
    // Only the build's digest changes. The configuration, the inputs and the exit record still
    // match, so the build is the only ground for refusing the point.
    json s = json::parse(test::read_text(first / "summary.json"));
    // It has the length and alphabet of a real digest, so it reads as another build and not as a
    // malformed entry.
    const std::string other(64, 'e');
    s["build"]["sha256"] = other;
    test::write_text(first / "summary.json", s.dump(2));
    // Taken after the edit above, so that any later write by the refused sweep would show.
    const auto before = fs::last_write_time(first / "summary.json");

    r = sweep({});
    // A refusal has its own status, 2, and must leave both the table and the summary untouched, as
    // checked below.
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("holds 1 point whose result was made by another build"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--rerun-other-builds"), std::string::npos) << r.err;
    EXPECT_EQ(test::read_text(dir / "out" / "sweep.csv"), csv);
    EXPECT_EQ(fs::last_write_time(first / "summary.json"), before);
    // The two options ask for opposite things, so giving both is refused like giving neither.
    EXPECT_EQ(sweep({"--rerun-other-builds", "--keep-other-builds"}).status, 2);

    // Kept: complete, marked in the build column.
    r = sweep({"--keep-other-builds"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("2 points, 2 with a complete result, 0 to run"), std::string::npos) << r.out;
    rows = test::csv_table(dir / "out" / "sweep.csv");
    // Rows keep their order between sweeps, so index 0 is still the altered point and index 1 the
    // untouched one.
    EXPECT_EQ(rows[0].cell.at("build"), other);
    EXPECT_EQ(rows[0].cell.at("status"), "complete");
    EXPECT_EQ(rows[1].cell.at("build"), ours);
    EXPECT_TRUE(json::parse(test::read_text(dir / "out" / "sweep.json"))["points"][0]["other_build"].get<bool>());

    // Run again: this build's result replaces it.
    r = sweep({"--rerun-other-builds"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Only the foreign point is run again; the other still counts as complete.
    EXPECT_NE(r.out.find("2 points, 1 with a complete result, 1 to run"), std::string::npos) << r.out;
    rows = test::csv_table(dir / "out" / "sweep.csv");
    for (const auto& row : rows) EXPECT_EQ(row.cell.at("build"), ours);
    // Byte for byte the table of the first sweep, so the rerun must reproduce the same figures,
    // and the table can hold nothing that varies between runs, such as a wall time.
    EXPECT_EQ(test::read_text(dir / "out" / "sweep.csv"), csv);
}

TEST(OtherBuild, IsRefusedThenRunAgainOrKeptOnRequestLocally) { other_build_refused_then_rerun_or_kept("local"); }

TEST(OtherBuild, IsRefusedThenRunAgainOrKeptOnRequestOnSlurm) {
    // This is a plain TEST without a fixture, so it checks for the cluster itself. The skip
    // returns from the body before the shared steps start.
    const std::string why = test::slurm_unavailable();
    if (!why.empty()) GTEST_SKIP() << "no Slurm cluster could be started here: " << why;
    other_build_refused_then_rerun_or_kept("slurm");
}

}  // namespace
}  // namespace olg
