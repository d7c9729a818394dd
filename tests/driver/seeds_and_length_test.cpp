// A run with another length of the simulation and another panel: every file
// whose length follows the number of periods or the discarded periods
// follows the keys, and the summary counts the same periods.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <string>

#include "driver/headline_figures.hpp"
#include "setup/params.hpp"
#include "test_support.hpp"

namespace olg {
namespace {

namespace fs = std::filesystem;

constexpr int kPeriods = 400, kDiscard = 150;

TEST(SimulationLength, FilesAndSummaryFollowThePeriodsAndTheDiscardedPeriods) {
    const SimLength calibrated = sim_length(Params{});
    const size_t ref_periods = static_cast<size_t>(calibrated.periods);
    const size_t ref_window = static_cast<size_t>(calibrated.periods - calibrated.discard + 1);
    const size_t ref_rows = static_cast<size_t>(calibrated.kept());
    const size_t window = kPeriods - kDiscard + 1, rows = kPeriods - kDiscard;

    test::TempDir dir("sim-length");
    test::copy_bundled_inputs(dir.path());
    test::write_text(dir / "short.toml",
                     "[population]\nNPUP = 1500\nseed = 3\n[aggregate]\nseed = 11\n[grids]\nNB = [12, 20]\n"
                     "NH = [4, 5]\n[simulation]\nperiods = " + std::to_string(kPeriods) +
                         "\ndiscard = " + std::to_string(kDiscard) + "\n[iteration]\nmax_iter = 1\n");
    const auto r = test::run_process({test::olgsim_binary().string(), "--config", "short.toml"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("mistake"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("error in generation"), std::string::npos) << r.out;

    int by_length = 0;
    for (const auto& [name, ref] : test::reference_digests()) {
        ASSERT_TRUE(fs::exists(dir / name)) << name;
        if (name.starts_with("intermediate_") || name.starts_with("pol_") || name == "h.txt" ||
            name == "b.txt" || name.starts_with("exp_") || name.starts_with("K_grid"))
            continue;  // by iteration or by grid
        size_t want = ref.lines;
        if (ref.lines == ref_periods) want = kPeriods;                         // a series of every period
        if (ref.lines == ref_periods - 1) want = kPeriods - 1;                 // a tracked household, 2..periods
        if (ref.lines == NAGE * ref_window) want = NAGE * window;              // count_a_people
        if (ref.lines == NAGE * NTYPE * ref_window) want = NAGE * NTYPE * window;  // count_ab_people
        if (ref.lines == ref_rows) want = rows;                                // dipK, dipL
        if (ref.lines == NCOEF * ref_rows) want = NCOEF * rows;                // exxe
        by_length += want != ref.lines;
        EXPECT_EQ(test::read_lines(dir / name).size(), want) << name;
    }
    EXPECT_EQ(by_length, 34 + 18 + 5);  // series, tracked households, counts and the sample
    EXPECT_EQ(test::read_lines(dir / "T.txt"), std::vector<std::string>{"  400"});
    // The count of the periods spent in each state covers the window.
    size_t in_states = 0;
    for (const std::string& l : test::read_lines(dir / "count_s.txt")) in_states += std::stoul(l);
    EXPECT_EQ(in_states, window);

    const auto j = nlohmann::json::parse(test::read_text(dir / "summary.json"));
    EXPECT_EQ(j["rules"]["observations"], kPeriods - kDiscard - 1);
    const auto& acc = j["capital_rule_accuracy"];
    EXPECT_EQ(acc["one_step"]["first_period"], kDiscard + 2);
    EXPECT_EQ(acc["dynamic"]["first_period"], kDiscard + 1);
    EXPECT_EQ(acc["dynamic"]["last_period"], kPeriods);
    EXPECT_EQ(j["window_means"]["first_period"], kDiscard);
    EXPECT_EQ(j["window_means"]["last_period"], kPeriods);
    // No text of the summary or meaning of a headline figure names the
    // calibrated periods.
    EXPECT_EQ(j["definitions"].dump().find("1500"), std::string::npos) << j["definitions"].dump();
    EXPECT_EQ(test::read_text(dir / "summary.txt").find("1500"), std::string::npos);
    for (const HeadlineFigure& f : headline_figures())
        EXPECT_EQ(std::string(f.meaning).find("1500"), std::string::npos) << f.name;
}

// Two whole runs with the same population seed write the same files, and
// their panels are other than the calibrated seed's: other deaths and
// incomes (sim_z.txt, count_ab_people.txt), the same aggregate history and
// counts by age, and another equilibrium.
TEST(PopulationSeed, TwoRunsWithSeedSevenAreIdenticalAndTheirPanelsAreOthers) {
    const std::string base = "[grids]\nNB = [12, 20]\nNH = [4, 5]\n[simulation]\nperiods = 300\ndiscard = 100\n"
                             "[iteration]\nmax_iter = 2\n";
    struct Run {
        const char* name;
        const char* seed;
        const char* threads;
    };
    const Run runs[] = {{"seven", "seed = 7\n", "1"}, {"seven-again", "seed = 7\n", "4"}, {"calibrated", "", "2"}};
    test::TempDir dir("seed-runs");
    std::map<std::string, nlohmann::json> summary;
    for (const Run& r : runs) {
        const fs::path d = dir / r.name;
        fs::create_directories(d);
        test::copy_bundled_inputs(d);
        test::write_text(d / "p.toml", "[population]\nNPUP = 1500\n" + std::string(r.seed) + base);
        const auto res = test::run_process({test::olgsim_binary().string(), "--config", "p.toml"}, d,
                                           {std::string("OMP_NUM_THREADS=") + r.threads});
        ASSERT_EQ(res.status, 0) << r.name << ": " << res.err;
        EXPECT_EQ(res.out.find("mistake"), std::string::npos) << res.out;
        summary[r.name] = nlohmann::json::parse(test::read_text(d / "summary.json"));
    }
    for (const auto& [name, ref] : test::reference_digests())
        EXPECT_EQ(test::read_text(dir / "seven" / name), test::read_text(dir / "seven-again" / name)) << name;
    EXPECT_EQ(summary["seven"]["rules"], summary["seven-again"]["rules"]);
    EXPECT_EQ(summary["seven"]["window_means"], summary["seven-again"]["window_means"]);

    for (const char* f : {"sim_z.txt", "count_ab_people.txt"})
        EXPECT_NE(test::read_text(dir / "seven" / f), test::read_text(dir / "calibrated" / f)) << f;
    for (const char* f : {"sim_a.txt", "count_a_people.txt", "count_s.txt", "N.txt"})
        EXPECT_EQ(test::read_text(dir / "seven" / f), test::read_text(dir / "calibrated" / f)) << f;
    EXPECT_NE(summary["seven"]["window_means"]["capital"], summary["calibrated"]["window_means"]["capital"]);
}

// The check beyond the sample reports the final rules' errors on a fresh
// history, the same with one thread or several, another with another seed,
// and changes no file of the model: the panel's households carried on, or
// the histogram's mass.
TEST(OutOfSample, ErrorsOnAFreshHistoryLeaveTheModelFilesAlone) {
    for (const char* method : {"panel", "histogram"}) {
        SCOPED_TRACE(method);
        const std::string base =
            "[population]\nNPUP = 1500\n[grids]\nNB = [12, 20]\nNH = [4, 5]\n[simulation]\nperiods = 400\n"
            "discard = 150\nmethod = \"" + std::string(method) + "\"\n[iteration]\nmax_iter = 1\n";
        struct Run {
            const char* name;
            std::string accuracy;
            const char* threads;
        };
        const Run runs[] = {{"off", "", "3"},
                            {"one", "[accuracy]\nout_of_sample_periods = 250\n", "1"},
                            {"many", "[accuracy]\nout_of_sample_periods = 250\n", "4"},
                            {"seed", "[accuracy]\nout_of_sample_periods = 250\nseed = 9\n", "3"}};
        test::TempDir dir("beyond");
        std::map<std::string, nlohmann::json> summary;
        for (const Run& r : runs) {
            const fs::path d = dir / r.name;
            fs::create_directories(d);
            test::copy_bundled_inputs(d);
            test::write_text(d / "p.toml", base + r.accuracy);
            const auto res = test::run_process({test::olgsim_binary().string(), "--config", "p.toml"}, d,
                                               {std::string("OMP_NUM_THREADS=") + r.threads});
            ASSERT_EQ(res.status, 0) << r.name << ": " << res.err;
            EXPECT_EQ(res.out.find("mistake"), std::string::npos) << res.out;
            EXPECT_EQ(res.out.find("out-of-sample check, 250 periods") != std::string::npos, !r.accuracy.empty())
                << r.name;
            summary[r.name] = nlohmann::json::parse(test::read_text(d / "summary.json"));
        }
        int compared = 0;
        for (const auto& [name, ref] : test::reference_digests()) {
            ASSERT_EQ(fs::exists(dir / "one" / name), fs::exists(dir / "off" / name)) << name;
            if (!fs::exists(dir / "off" / name)) continue;  // a file of single households
            ++compared;
            for (const char* r : {"one", "seed"})
                EXPECT_EQ(test::read_text(dir / r / name), test::read_text(dir / "off" / name)) << r << " " << name;
        }
        EXPECT_GT(compared, 150);

        EXPECT_FALSE(summary["off"]["capital_rule_accuracy"].contains("out_of_sample"));
        EXPECT_FALSE(summary["off"]["labour_rule_accuracy"].contains("out_of_sample"));
        EXPECT_EQ(summary["off"]["labour_rule_accuracy"]["in_sample"],
                  summary["one"]["labour_rule_accuracy"]["in_sample"]);
        EXPECT_EQ(summary["off"]["capital_rule_accuracy"]["dynamic"], summary["one"]["capital_rule_accuracy"]["dynamic"]);
        for (const char* rule : {"capital_rule_accuracy", "labour_rule_accuracy"}) {
            const auto& one = summary["one"][rule]["out_of_sample"];
            EXPECT_EQ(one["periods"], 250) << rule;
            EXPECT_EQ(one["first_period"], 401) << rule;
            EXPECT_EQ(one["last_period"], 650) << rule;
            // Of the order of the errors in sample (one short iteration on a
            // small panel leaves them large).
            const double in =
                summary["one"][rule][rule == std::string("capital_rule_accuracy") ? "dynamic" : "in_sample"]
                       ["mean_abs_pct_error"];
            EXPECT_GT(one["mean_abs_pct_error"].get<double>(), 0.2 * in) << rule;
            EXPECT_LT(one["mean_abs_pct_error"].get<double>(), 5.0 * in) << rule;
            EXPECT_GE(one["max_abs_pct_error"].get<double>(), one["mean_abs_pct_error"].get<double>()) << rule;
            EXPECT_EQ(one, summary["many"][rule]["out_of_sample"]) << rule;
            EXPECT_NE(one["mean_abs_pct_error"], summary["seed"][rule]["out_of_sample"]["mean_abs_pct_error"]) << rule;
        }
        // The in-sample labour errors cover the regression's periods.
        const auto& in = summary["one"]["labour_rule_accuracy"]["in_sample"];
        EXPECT_EQ(in["first_period"], 152);
        EXPECT_EQ(in["last_period"], 400);
    }
}

}  // namespace
}  // namespace olg
