#include "equilibrium/solve_equilibrium.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "equilibrium/iteration_output.hpp"
#include "io/errors.hpp"
#include "test_support.hpp"

namespace olg {
namespace {

const SimLength kLen = sim_length(Params{});
const int kKept = kLen.kept();

// A stand-in for the household solution and the simulation: a capital and
// labour path that follows `target` exactly, whatever the prices.
class LoopFixture : public ::testing::Test {
protected:
    void SetUp() override {
        console = std::make_unique<io::Console>(out, nullptr);
        rio = std::make_unique<io::RunIo>(io::RunIo{dir.path(), *console});
        std::ostringstream quiet;
        io::Console qc(quiet, nullptr);
        ch = build_chains(p, demo, qc);
        for (int n = 1; n <= kKept; ++n) {
            const int s = 1 + (n * 3 + n / 7) % NAGG;
            state[static_cast<size_t>(n)] = s;
            for (int j = 1; j <= NAGG; ++j) states(n, j) = (j == s) ? 1.0 : 0.0;
        }
    }

    SolveAndSimulate follow(const Rules& target) {
        return [this, target](int, const KGrid&, const PriceTables&) {
            ++calls;
            SimulatedSample smp;
            const RegressionSample rows = zero_sample(kLen);
            smp.capital = rows.capital;
            smp.labour = rows.labour;
            smp.state_times_capital = rows.state_times_capital;
            smp.capital(1) = 3.3;
            smp.labour(1) = 1.0;
            for (int n = 1; n < kKept; ++n) {
                const int s = state[static_cast<size_t>(n)];
                smp.capital(n + 1) = target.K(s) + target.K(NAGG + s) * smp.capital(n);
                smp.labour(n + 1) = target.L(s) + target.L(NAGG + s) * smp.capital(n);
            }
            for (int n = 1; n <= kKept; ++n)
                for (int j = 1; j <= NAGG; ++j) smp.state_times_capital(n, j) = states(n, j) * smp.capital(n);
            return smp;
        };
    }

    // A map whose estimate alternates between target + jump and target -
    // jump in every capital intercept, whatever the rule it starts from.
    SolveAndSimulate alternate(const Rules& target, double jump) {
        return [this, target, jump](int iteration, const KGrid& kg, const PriceTables& pt) {
            Rules r = target;
            for (int s = 0; s < NAGG; ++s) r.coefK[static_cast<size_t>(s)] += iteration % 2 ? jump : -jump;
            return follow(r)(iteration, kg, pt);
        };
    }

    Rules initial() const { return Rules{p.coefK_init, p.coefL_init}; }
    Rules shifted() const {
        Rules r = initial();
        for (int s = 0; s < NAGG; ++s) r.coefK[static_cast<size_t>(s)] += 0.1;
        return r;
    }

    Params p;
    test::TempDir dir{"loop"};
    std::ostringstream out;
    std::unique_ptr<io::Console> console;
    std::unique_ptr<io::RunIo> rio;
    Demography demo = test::bundled_demography();
    Chains ch;
    StateDummies states = zero_sample(kLen).state_dummies;
    std::vector<int> state = std::vector<int>(static_cast<size_t>(kKept) + 1);
    int calls = 0;
};

TEST_F(LoopFixture, RulesThatReproduceThemselvesStopAtOnce) {
    EquilibriumResult r = solve_equilibrium(p, demo, ch, states, follow(initial()), *rio);
    EXPECT_TRUE(r.converged);
    ASSERT_EQ(r.history.size(), 1u);
    EXPECT_LT(r.history[0].step.distance, 1e-10);
    EXPECT_NEAR(r.history[0].step.estimate.capital.Rsquared(), 1.0, 1e-12);
    EXPECT_EQ(calls, 1);
    // The rules stay at the estimates, undamped.
    EXPECT_EQ(r.rules.coefK, r.history[0].step.estimate.rules.coefK);
    EXPECT_EQ(out.str().find("min value of dipK is"), std::string::npos);
    EXPECT_NE(out.str().find("converged after"), std::string::npos);
    EXPECT_EQ(test::read_lines(dir / "intermediate_coeffKs.txt").size(), 16u);
    EXPECT_EQ(test::read_lines(dir / "intermediate_minK.txt").size(), 1u);
    EXPECT_EQ(test::read_lines(dir / "exxe.txt").size(), 14000u);
    EXPECT_EQ(test::read_lines(dir / "dipK.txt").size(), 1000u);
    auto kgrid = test::read_lines(dir / "K_grid.txt");
    EXPECT_EQ(kgrid[0], "          3.0800");
    EXPECT_EQ(kgrid[1], "          3.3000");
}

TEST_F(LoopFixture, DampsAndMovesTheBoundsUntilTheLastIteration) {
    const Rules target = shifted();
    EquilibriumResult r = solve_equilibrium(p, demo, ch, states, follow(target), *rio);
    EXPECT_FALSE(r.converged);
    ASSERT_EQ(r.history.size(), 5u);
    EXPECT_EQ(calls, 5);
    for (int i = 1; i <= NCOEF; ++i) EXPECT_NEAR(r.history[0].step.estimate.rules.K(i), target.K(i), 1e-9);
    // The first damped rule: a quarter of the estimate, three quarters of the old.
    const Rules& e1 = r.history[0].step.estimate.rules;
    const double damped1 = 0.25 * e1.K(1) + 0.75 * p.coefK_init[0];
    // Iteration 2 measures its distance from that damped rule.
    EXPECT_NEAR(r.history[1].step.distance, std::fabs(r.history[1].step.estimate.rules.K(1) - damped1) * 7.0, 1e-6);
    double lo = 1e9;
    for (int n = 1; n <= kKept; ++n) lo = std::min(lo, r.last_sample.capital(n));
    EXPECT_EQ(r.history[1].bounds.minK, 0.5 * lo + 0.5 * r.history[0].bounds.minK);
    EXPECT_EQ(test::read_lines(dir / "intermediate_coeffKs.txt").size(), 80u);
    EXPECT_EQ(test::read_lines(dir / "intermediate_maxK.txt").size(), 5u);
    EXPECT_NE(out.str().find("min value of dipK is"), std::string::npos);
    EXPECT_NE(out.str().find("did not converge"), std::string::npos);
}

TEST_F(LoopFixture, ADistanceEqualToTheToleranceDoesNotStop) {
    p.max_iter = 1;
    const double c = solve_equilibrium(p, demo, ch, states, follow(shifted()), *rio).history[0].step.distance;
    p.max_iter = 2;
    p.tolerance = c;
    EXPECT_EQ(solve_equilibrium(p, demo, ch, states, follow(shifted()), *rio).history.size(), 2u);
    p.tolerance = std::nextafter(c, 1.0);
    EXPECT_EQ(solve_equilibrium(p, demo, ch, states, follow(shifted()), *rio).history.size(), 1u);
}

TEST_F(LoopFixture, AnAbsentAggregateStateWarnsAndCarriesOn) {
    for (int n = 1; n <= kKept; ++n) {
        if (state[static_cast<size_t>(n)] == NAGG) {
            state[static_cast<size_t>(n)] = 1;
            states(n, NAGG) = 0.0;
            states(n, 1) = 1.0;
        }
    }
    p.max_iter = 1;
    EquilibriumResult r = solve_equilibrium(p, demo, ch, states, follow(initial()), *rio);
    EXPECT_NE(out.str().find("least-squares solution of the capital rule is not unique (rank"),
              std::string::npos)
        << out.str();
    for (int i = 1; i <= NCOEF; ++i) EXPECT_TRUE(std::isfinite(r.rules.K(i)));
    EXPECT_EQ(r.history[0].step.estimate.rules.K(NAGG), 0.0);  // minimum norm: nothing loads on the empty columns
    EXPECT_EQ(r.history[0].step.estimate.rules.K(2 * NAGG), 0.0);
}

// A decreasing gain makes the damped steps shrink towards nothing while
// every estimate stays a jump away from the rule it started from: that is
// no convergence, in coefficients or in forecasts.
TEST_F(LoopFixture, ShrinkingDampedStepsAreNotConvergence) {
    p.max_iter = 30;
    p.gain = GainSchedule::decreasing;
    p.gain_start = 1;
    const Rules target = initial();
    for (StopCriterion c : {StopCriterion::coefficients, StopCriterion::forecast}) {
        p.criterion = c;
        p.forecast_tolerance = 0.002;  // the jump moves the capital forecast by about 0.3 %
        calls = 0;
        EquilibriumResult r = solve_equilibrium(p, demo, ch, states, alternate(target, 0.01), *rio);
        EXPECT_FALSE(r.converged);
        ASSERT_EQ(r.history.size(), 30u);
        // The last damped step moves the rules by less than the tolerance,
        // the last estimate lies far from the rule it started from.
        const Rules& before = r.history[28].step.next.rules;
        EXPECT_LT(coefficient_distance(r.rules, before).larger(), p.tolerance);
        EXPECT_GT(r.history[29].step.coefficients.capital, 0.05);
        EXPECT_GT(r.history[29].step.forecasts.capital, 0.002);
    }
    // A tolerance above the jump: the forecast criterion passes once the
    // rule sits between the two estimates.
    p.criterion = StopCriterion::forecast;
    p.forecast_tolerance = 0.01;
    EquilibriumResult r = solve_equilibrium(p, demo, ch, states, alternate(target, 0.01), *rio);
    EXPECT_TRUE(r.converged);
    EXPECT_LT(r.history.back().step.forecasts.capital, 0.01);
    EXPECT_NE(out.str().find("converged after"), std::string::npos);
}

// Every iteration leaves a console line with its distances and a row of
// iterations.csv with the columns of the history, full precision.
TEST_F(LoopFixture, TheHistoryIsOnTheConsoleAndInIterationsCsv) {
    p.max_iter = 3;
    p.criterion = StopCriterion::forecast;
    const EquilibriumResult r = solve_equilibrium(p, demo, ch, states, follow(shifted()), *rio);
    ASSERT_EQ(r.history.size(), 3u);
    for (int it = 1; it <= 3; ++it) {
        const std::string line = " iteration " + std::to_string(it) + ": distance ";
        EXPECT_NE(out.str().find(line), std::string::npos) << out.str();
    }
    EXPECT_NE(out.str().find("(forecast); coefficients: capital "), std::string::npos);

    const auto rows = test::read_lines(dir / "iterations.csv");
    ASSERT_EQ(rows.size(), 4u);
    std::string head;
    for (const HistoryColumn& c : history_columns()) head += std::string(head.empty() ? "" : ",") + c.name;
    EXPECT_EQ(rows[0], head);
    for (const char* key : {"iteration", "distance", "distance_capital", "distance_labour",
                            "forecast_distance_capital", "forecast_distance_labour",
                            "rsquared_capital", "rsquared_labour", "den_haan_mean_capital",
                            "den_haan_max_capital", "periods_capital_outside_grid",
                            "share_at_lowest_debt", "share_at_highest_debt", "rsquared_centred_capital",
                            "rsquared_centred_labour"})
        EXPECT_NE(("," + rows[0] + ",").find(std::string(",") + key + ","), std::string::npos) << key;
    for (size_t i = 0; i < 3; ++i) {
        std::vector<std::string> cells;
        std::stringstream row(rows[i + 1]);
        for (std::string c; std::getline(row, c, ',');) cells.push_back(c);
        ASSERT_EQ(cells.size(), history_columns().size());
        for (size_t k = 0; k < cells.size(); ++k) {
            const HistoryColumn& c = history_columns()[k];
            EXPECT_EQ(std::stod(cells[k]), c.value(r.history[i])) << c.name << " " << i;
        }
    }
    EXPECT_EQ(r.history[0].step.distance, r.history[0].step.forecasts.larger());
}

// Rules whose damped labour forecast turns negative stop the run while the
// second iteration's tables are built: the price-table files of the first
// grid are gone, so nothing on disk pairs them with the second grid.
TEST_F(LoopFixture, ATableFaultLeavesNoPriceTablesOfAnEarlierGrid) {
    Rules target = initial();
    for (int s = 0; s < NAGG; ++s) target.coefL[static_cast<size_t>(s)] = -10.0;
    EXPECT_THROW(solve_equilibrium(p, demo, ch, states, follow(target), *rio), ModelError);
    EXPECT_EQ(calls, 1);
    for (const char* f : {"exp_pens.txt", "exp_inc.txt"}) {
        ASSERT_TRUE(std::filesystem::exists(dir / f)) << f;
        EXPECT_EQ(std::filesystem::file_size(dir / f), 0u) << f;
    }
    EXPECT_EQ(test::read_lines(dir / "intermediate_minK.txt").size(), 2u);
}

}  // namespace
}  // namespace olg
