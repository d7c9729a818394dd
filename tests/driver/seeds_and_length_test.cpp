// A run with another length of the simulation and another panel: every file
// whose length follows the number of periods or the discarded periods
// follows the keys, and the summary counts the same periods.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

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
}

}  // namespace
}  // namespace olg
