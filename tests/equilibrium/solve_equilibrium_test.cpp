#include "equilibrium/solve_equilibrium.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "test_support.hpp"

namespace olg {
namespace {

// A stand-in for the household solution and the simulation: a capital and
// labour path that follows `target` exactly, whatever the prices.
class LoopFixture : public ::testing::Test {
protected:
    void SetUp() override {
        console = std::make_unique<io::Console>(out, nullptr);
        rio = std::make_unique<io::RunIo>(io::RunIo{dir.path(), *console});
        std::ostringstream quiet;
        io::Console qc(quiet, nullptr);
        ch = markov_appr(p, demo, io::RunIo{dir.path(), qc});
        for (int n = 1; n <= NKEEP; ++n) {
            const int s = 1 + (n * 3 + n / 7) % NAGG;
            state[n] = s;
            for (int j = 1; j <= NAGG; ++j) states(n, j) = (j == s) ? 1.0 : 0.0;
        }
    }

    SolveAndSimulate follow(const Rules& target) {
        return [this, target](int, const KGrid&, const PriceTables&) {
            ++calls;
            SimulatedSample smp;
            smp.capital(1) = 3.3;
            smp.labour(1) = 1.0;
            for (int n = 1; n < NKEEP; ++n) {
                const int s = state[n];
                smp.capital(n + 1) = target.K(s) + target.K(NAGG + s) * smp.capital(n);
                smp.labour(n + 1) = target.L(s) + target.L(NAGG + s) * smp.capital(n);
            }
            for (int n = 1; n <= NKEEP; ++n)
                for (int j = 1; j <= NAGG; ++j) smp.state_times_capital(n, j) = states(n, j) * smp.capital(n);
            return smp;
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
    StateDummies states;
    int state[NKEEP + 1] = {};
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
    for (int n = 1; n <= NKEEP; ++n) lo = std::min(lo, r.last_sample.capital(n));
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
    for (int n = 1; n <= NKEEP; ++n) {
        if (state[n] == NAGG) {
            state[n] = 1;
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

}  // namespace
}  // namespace olg
