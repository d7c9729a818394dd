// The impulse responses on the small hand-built economy of the simulation
// tests: the stepper that carries a kept position on reproduces the
// simulation it was kept from; a zero shock moves nothing; the mean
// productivity response agrees with the exact one from the powers of the
// chain's transition matrix; the threads change nothing.
#include "analysis/irf.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <vector>

#include "simulation/sim_fixture.hpp"
#include "test_support.hpp"

namespace olg {
namespace {

using test::SimWorld;

// The response is 100 times the mean difference over the baseline mean. For the standard error, e
// is each path's difference less the common ratio times its baseline, and the root of sum(e^2) /
// (n (n - 1)) is scaled by the same 100 over the baseline mean. In the second case n = 4 and the
// squares sum to 0.1, which gives the 0.1 / 12. In the third the ratio is 0.5, so baselines 2 and
// 6 predict the differences 1 and 3 exactly.
TEST(IrfEstimate, MeanDifferenceOverTheBaselineMeanWithItsStandardError) {
    struct Case {
        std::vector<double> base, shocked;
        double response, standard_error;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        // Every path 10 % up: no spread about the ratio.
        {{1, 2, 3}, {1.1, 2.2, 3.3}, 10.0, 0.0},
        // No mean move; e = (0.1, -0.1, 0.2, -0.2): sqrt(0.1 / 12).
        {{1, 1, 1, 1}, {1.1, 0.9, 1.2, 0.8}, 0.0, 100.0 * std::sqrt(0.1 / 12.0)},
        // Mean 2 up on a mean of 4: 50 %; e = (1 - 1, 3 - 3) = 0.
        {{2, 6}, {3, 9}, 50.0, 0.0},
        // A baseline of mean 0: 0 if nothing moved, else no number.
        {{0, 0}, {0, 0}, 0.0, 0.0},
        {{0, 0}, {1, 1}, nan, nan},
    };
    for (const Case& c : cases) {
        const IrfEstimate e = irf_estimate(c.base, c.shocked);
        // NaN compares unequal to everything, so EXPECT_NEAR cannot check it; both numbers must be
        // NaN together.
        if (std::isnan(c.response)) {
            EXPECT_TRUE(std::isnan(e.response) && std::isnan(e.standard_error));
            continue;
        }
        EXPECT_NEAR(e.response, c.response, 1e-12);
        EXPECT_NEAR(e.standard_error, c.standard_error, 1e-12);
    }
}

TEST(IrfStartPeriods, EvenlySpacedOverTheStatisticsWindow) {
    // The 1000 periods after the discarded 500, split among 4 starts, give a step of 250.
    const std::vector<int> a = irf_start_periods(SimLength{1500, 500}, 4);
    EXPECT_EQ(a, (std::vector<int>{500, 750, 1000, 1250}));
    // Every period of the window once; the first simulated period is 2.
    const std::vector<int> b = irf_start_periods(SimLength{40, 0}, 39);
    ASSERT_EQ(b.size(), 39u);
    for (size_t k = 0; k < b.size(); ++k) EXPECT_EQ(b[k], static_cast<int>(k) + 2);
}

// The hand-built economy, simulated once with positions kept at `starts`,
// productivity levels set (the prices come from its own tables).
struct World {
    std::unique_ptr<SimWorld> w;
    std::unique_ptr<test::TempDir> dir;
    SimulationResult res;
    StartPositions starts;
};
// Returned by pointer because the caller keeps using the kept positions and the world they came
// from together; the World owns both, as well as the output folder.
std::unique_ptr<World> simulated_world(const std::vector<int>& starts) {
    auto r = std::make_unique<World>();
    r->w = test::make_world();
    // The levels are centred on state 4, where the level is 1; state 5 gives exp(0.03), about
    // 1.03. States count from 1.
    for (int A = 1; A <= NAGG; ++A) r->w->ch.Ags(A) = std::exp(0.03 * (A - 4));
    r->dir = std::make_unique<test::TempDir>("irf");
    std::ostringstream out;
    io::Console console(out, nullptr);
    r->starts.periods = starts;
    // One slot per start period, sized before the run, since simulate_panel is handed the address
    // of starts and the tests later read at[k] as the position for periods[k].
    r->starts.at.resize(starts.size());
    const SimWorld& w = *r->w;
    r->res = simulate_panel(w.model(), w.kgrid, w.panel, *w.sol, io::RunIo{r->dir->path(), console}, {}, nullptr,
                            &r->starts);
    return r;
}

TEST(EconomyStepper, AKeptPositionSteppedOnThePanelReproducesTheSimulation) {
    // The first simulated period and two later ones, so that stepping is checked from the start of
    // the run as well as from its middle.
    const std::vector<int> starts = {2, 503, 880};
    const auto r = simulated_world(starts);
    const SimWorld& w = *r->w;
    const EconomyStepper stepper(w.model(), w.kgrid, *w.sol, w.panel.num_pop);
    StepBuffers buf(w.panel.num_pop);
    const PeriodSeries& ser = r->res.series;
    for (size_t k = 0; k < starts.size(); ++k) {
        // A copy, because step carries the position forward from one period to the next; the kept
        // one stays as it was.
        EconomyPosition pos = r->starts.at[k];
        for (int t = starts[k]; t < starts[k] + 40; ++t) {
            const int A = w.ch.a_of_s(w.panel.state_sim(1, t));
            // Stepping period t also needs the ages of t + 1, so the panel must reach one period
            // past the last one stepped. The final argument is true for the second path alone, and
            // the same equalities are asked of all three paths.
            const SteppedPeriod s =
                stepper.step(pos, w.panel.ages(t), w.panel.states(t), w.panel.ages(t + 1), A, buf, k == 1);
            // The checks ask for exact equality, not closeness, so the stepper must do the same
            // arithmetic in the same order as the simulation. Capital at the start of a period is
            // the total of the period before.
            ASSERT_EQ(s.K_start, t == 2 ? ser.totK(1) : ser.totK(t - 1)) << "period " << t;
            ASSERT_EQ(s.K, ser.totK(t)) << "period " << t;
            ASSERT_EQ(s.L, ser.totL(t)) << "period " << t;
            ASSERT_EQ(s.C, ser.totC(t)) << "period " << t;
            ASSERT_EQ(s.wage, ser.wage(t)) << "period " << t;
            ASSERT_EQ(s.interest, ser.interest(t)) << "period " << t;
            ASSERT_EQ(s.hprice, ser.hprice(t)) << "period " << t;
        }
    }
}

// Start dates spaced by the horizon, so that no two paths share a draw of
// the aggregate chain, and every path ends inside the panel.
constexpr int kHorizon = 12;
std::vector<int> spaced_starts(const SimLength& len) {
    std::vector<int> out;
    // With 500 periods discarded out of 1500 this gives 500, 512, and so on to 1484, which is 83
    // starts; 1496 would need period 1508.
    for (int t = len.discard; t + kHorizon <= len.periods; t += kHorizon) out.push_back(t);
    return out;
}

// The simulation is run once for the whole suite and shared by its tests through world_, so a test
// must not change it. release() hands ownership to the raw pointer, and TearDownTestSuite deletes
// it.
class Irf : public ::testing::Test {
protected:
    static void SetUpTestSuite() { world_ = simulated_world(spaced_starts(sim_length(Params{}))).release(); }
    static void TearDownTestSuite() {
        delete world_;
        world_ = nullptr;
    }
    static ImpulseResponses responses(int shock_size, int threads = 0) {
        const SimWorld& w = *world_->w;
        std::ostringstream out;
        io::Console console(out, nullptr);
        // The thread count is a setting that outlasts this call, so it is saved and put back for
        // the tests that follow. With threads at 0 the current count is used.
        const int saved = omp_get_max_threads();
        if (threads > 0) omp_set_num_threads(threads);
        ImpulseResponses r =
            impulse_responses(w.model(), w.kgrid, w.panel, *w.sol, world_->starts, kHorizon, console, shock_size);
        omp_set_num_threads(saved);
        EXPECT_TRUE(out.str().empty()) << out.str();
        return r;
    }
    static World* world_;
};
World* Irf::world_ = nullptr;

TEST_F(Irf, AZeroShockMovesNothing) {
    const ImpulseResponses r = responses(0);
    const int dates = static_cast<int>(world_->starts.periods.size());
    for (int sh = 0; sh < kIrfShocks; ++sh) {
        // A shift of 0 cannot leave the range of the chain, so every start date counts; with a
        // shock of one state the dates at the edge drop out.
        EXPECT_EQ(r.draws[static_cast<size_t>(sh)], dates);
        for (int v = 0; v < kIrfVariables; ++v) {
            const auto& est = r.at[static_cast<size_t>(sh)][static_cast<size_t>(v)];
            ASSERT_EQ(est.size(), static_cast<size_t>(kHorizon));
            for (const IrfEstimate& e : est) {
                // Exactly 0, not nearly: the shocked path must repeat the baseline bit for bit
                // when nothing is shocked.
                EXPECT_EQ(e.response, 0.0) << irf_variable_name[static_cast<size_t>(v)];
                EXPECT_EQ(e.standard_error, 0.0) << irf_variable_name[static_cast<size_t>(v)];
            }
        }
    }
}

TEST_F(Irf, MeanProductivityResponseMatchesThePowersOfTheTransitionMatrix) {
    const ImpulseResponses r = responses(1);
    const SimWorld& w = *world_->w;
    // E[Ags(A_q) | A_0 = a] = (P^q Ags)(a), for q = 0, 1, ...
    std::vector<std::array<double, NAGG + 1>> expected(kHorizon);
    for (int a = 1; a <= NAGG; ++a) expected[0][static_cast<size_t>(a)] = w.ch.Ags(a);
    // Each pass applies the matrix once more to the previous row: expected[1][a] is the sum over j
    // of pAA(a, j) * Ags(j), and expected[q] is built from expected[q - 1]. This needs no draws,
    // so it is free of sampling error.
    for (int q = 1; q < kHorizon; ++q)
        for (int a = 1; a <= NAGG; ++a) {
            double x = 0;
            for (int j = 1; j <= NAGG; ++j) x += w.ch.pAA(a, j) * expected[static_cast<size_t>(q - 1)][static_cast<size_t>(j)];
            expected[static_cast<size_t>(q)][static_cast<size_t>(a)] = x;
        }
    int checked = 0;
    for (int sh = 0; sh < kIrfShocks; ++sh) {
        const int shift = sh == irf_up ? 1 : -1;
        int dates = 0;
        for (int q = 0; q < kHorizon; ++q) {
            double diff = 0, base = 0;
            // Counted afresh for each q. The count depends on the start states alone, so each q
            // gives the same number, and the last one is compared with the draws reported.
            dates = 0;
            for (int t : world_->starts.periods) {
                const int a = w.ch.a_of_s(w.panel.state_sim(1, t));
                // A date is left out when the shocked state would fall off the chain: state NAGG
                // has nothing above it for the up shock, state 1 nothing below it for the down
                // shock.
                if (a + shift < 1 || a + shift > NAGG) continue;
                ++dates;
                diff += expected[static_cast<size_t>(q)][static_cast<size_t>(a + shift)] -
                        expected[static_cast<size_t>(q)][static_cast<size_t>(a)];
                base += expected[static_cast<size_t>(q)][static_cast<size_t>(a)];
            }
            // A ratio of sums equals the ratio of means here, because both sums run over the same
            // dates and the count cancels.
            const double exact = 100.0 * diff / base;
            const IrfEstimate e = r.at[static_cast<size_t>(sh)][iv_productivity][static_cast<size_t>(q)];
            // On impact the levels are known from the start states and no draw has entered yet, so
            // the match must be close to rounding and no standard error is needed.
            if (q == 0) {
                EXPECT_NEAR(e.response, exact, 1e-9);  // the shock itself
                continue;
            }
            EXPECT_GT(e.standard_error, 0.0) << "period " << q;
            // Later periods depend on the panel's draws, so the estimate is held to within three
            // of its own standard errors. The check above keeps that band from having zero width.
            EXPECT_LE(std::abs(e.response - exact), 3.0 * e.standard_error)
                << irf_shock_name[static_cast<size_t>(sh)] << " period " << q << ": " << e.response << " against "
                << exact;
            ++checked;
        }
        EXPECT_EQ(r.draws[static_cast<size_t>(sh)], dates);
        EXPECT_GT(dates, 50);
    }
    // With 12 periods this is 22, the two shocks times the periods after impact; it shows that no
    // comparison was skipped.
    EXPECT_EQ(checked, 2 * (kHorizon - 1));
}

TEST_F(Irf, TheThreadsChangeNothing) {
    const ImpulseResponses one = responses(1, 1), many = responses(1, 4);
    // Comparing the whole CSV text covers each variable, shock and period at once, at the
    // precision the file is written with.
    EXPECT_EQ(irf_csv(one), irf_csv(many));
    EXPECT_EQ(one.draws, many.draws);
}

}  // namespace
}  // namespace olg
