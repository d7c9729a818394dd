// The pure parts of the equilibrium step on a handful of numbers: the
// rules' forecasts, their distances and the damped update, the capital
// range and the next grid bounds, the two regressions and the step that
// combines them.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "equilibrium/regression.hpp"
#include "equilibrium/rule_accuracy.hpp"
#include "equilibrium/rules.hpp"
#include "equilibrium/solve_equilibrium.hpp"
#include "setup/params.hpp"

namespace olg {
namespace {

const SimLength kLen = sim_length(Params{});
const int kKept = kLen.kept();

Rules rules_of(double intercept, double slope, double l_intercept, double l_slope) {
    Rules r;
    for (int s = 0; s < NAGG; ++s) {
        r.coefK[static_cast<size_t>(s)] = intercept + 0.01 * s;
        r.coefK[static_cast<size_t>(NAGG + s)] = slope;
        r.coefL[static_cast<size_t>(s)] = l_intercept;
        r.coefL[static_cast<size_t>(NAGG + s)] = l_slope - 0.001 * s;
    }
    return r;
}

TEST(Rules, ForecastReadsInterceptAndSlopeOfTheState) {
    const Params p;
    const Rules r{p.coefK_init, p.coefL_init};
    const Forecast f1 = forecast_capital_and_labour(r, 1, 3.3);
    EXPECT_EQ(f1.Kp, 0.7923 * 3.3 + 0.6389);
    EXPECT_EQ(f1.L, -0.067 * 3.3 + 1.324);
    const Forecast f7 = forecast_capital_and_labour(r, 7, 3.0);
    EXPECT_EQ(f7.Kp, 0.8102 * 3.0 + 0.6474);
    EXPECT_EQ(f7.L, -0.0567 * 3.0 + 1.3144);
}

TEST(Rules, CoefficientDistanceIsTheLargerSumOfAbsoluteChanges) {
    const Rules a = rules_of(0.6, 0.8, 1.3, -0.05);
    struct Case {
        double dK_intercept, dL_slope;  // added to every state
        double capital, labour, larger;
    };
    const Case cases[] = {
        {0.01, 0.0, 0.07, 0.0, 0.07},
        {-0.01, 0.002, 0.07, 0.014, 0.07},
        {0.0, -0.003, 0.0, 0.021, 0.021},
        {0.0, 0.0, 0.0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        Rules b = a;
        for (int s = 0; s < NAGG; ++s) {
            b.coefK[static_cast<size_t>(s)] += c.dK_intercept;
            b.coefL[static_cast<size_t>(NAGG + s)] += c.dL_slope;
        }
        const RuleDistance d = coefficient_distance(b, a);
        EXPECT_NEAR(d.capital, c.capital, 1e-12) << c.dK_intercept;
        EXPECT_NEAR(d.labour, c.labour, 1e-12) << c.dL_slope;
        EXPECT_NEAR(d.larger(), c.larger, 1e-12);
        EXPECT_EQ(coefficient_distance(a, b).capital, d.capital);  // symmetric
    }
    // A tie is the labour distance; a NaN capital distance stays NaN, which
    // no tolerance admits.
    EXPECT_EQ((RuleDistance{0.5, 0.5}).larger(), 0.5);
    EXPECT_TRUE(std::isnan((RuleDistance{std::nan(""), 0.25}).larger()));
}

TEST(Rules, DampingWeighsEstimateAndOldRule) {
    Rules est, old;
    est.coefK[0] = 1.0;
    old.coefK[0] = 0.2;
    est.coefL[13] = -0.04;
    old.coefL[13] = -0.08;
    const Rules d = damp(est, old, 0.25);
    EXPECT_EQ(d.coefK[0], 0.25 * 1.0 + 0.75 * 0.2);
    EXPECT_EQ(d.coefL[13], 0.25 * -0.04 + 0.75 * -0.08);
    EXPECT_EQ(d.coefK[5], 0.0);
    const Rules full = damp(est, old, 1.0);
    EXPECT_EQ(full.coefK, est.coefK);
    EXPECT_EQ(full.coefL, est.coefL);
}

// One coefficient moved at a time: the largest relative change of the
// forecast sits in that coefficient's state, at the grid point where the
// change weighs most against the forecast.
TEST(Rules, ForecastDistanceIsTheLargestRelativeChangeOnTheGrid) {
    const Rules b = rules_of(0.62, 0.81, 1.3, -0.05);
    const DynVec1<double> K = [] {
        DynVec1<double> k(3);
        k(1) = 3.0;
        k(2) = 3.25;
        k(3) = 3.5;
        return k;
    }();
    struct Case {
        bool labour;
        int coef;      // 1-based entry moved
        double by;
        int state;     // where the largest change is
        int iK;        // at this grid point
    };
    const Case cases[] = {
        {false, 3, 0.02, 3, 1},          // intercept: largest against the smallest forecast
        {false, NAGG + 5, 0.001, 5, 3},  // slope: the change grows with K faster than the forecast
        {true, 7, -0.004, 7, 3},         // labour falls with K: the smallest forecast at the top
        {true, NAGG + 2, 0.0005, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.coef);
        Rules a = b;
        (c.labour ? a.coefL : a.coefK)[static_cast<size_t>(c.coef - 1)] += c.by;
        const RuleDistance d = forecast_distance(a, b, K);
        const Forecast fa = forecast_capital_and_labour(a, c.state, K(c.iK));
        const Forecast fb = forecast_capital_and_labour(b, c.state, K(c.iK));
        const double expected = c.labour ? std::fabs(fa.L - fb.L) / fb.L : std::fabs(fa.Kp - fb.Kp) / fb.Kp;
        EXPECT_EQ(c.labour ? d.labour : d.capital, expected);
        EXPECT_EQ(c.labour ? d.capital : d.labour, 0.0);
    }
    EXPECT_EQ(forecast_distance(b, b, K).larger(), 0.0);
    Rules bad = b;
    bad.coefK[0] = std::nan("");
    EXPECT_TRUE(std::isnan(forecast_distance(bad, b, K).capital));
    EXPECT_EQ(forecast_distance(bad, b, K).labour, 0.0);
}

TEST(Rules, GainScheduleKeepsTheDampingUntilItsStartThenFallsAsOneOverTheIteration) {
    Params p;
    p.damping = 0.3;
    for (int it : {1, 10, 40}) EXPECT_EQ(gain_at(p, it), 0.3) << it;  // constant by default
    p.gain = GainSchedule::decreasing;
    p.gain_start = 10;
    const std::pair<int, double> cases[] = {{1, 0.3}, {10, 0.3}, {11, 0.3 * 10.0 / 11.0},
                                            {20, 0.15}, {40, 0.075}};
    for (const auto& [it, g] : cases) EXPECT_DOUBLE_EQ(gain_at(p, it), g) << it;
}

TEST(CapitalBounds, TheBoundsMoveTowardsTheSimulatedRange) {
    DynVec1<double> K(kKept);
    for (int n = 1; n <= kKept; ++n) K(n) = 3.3 + 0.1 * std::sin(0.1 * n);
    K(17) = 3.05;
    K(kKept) = 3.61;
    const CapitalRange r = capital_range(K);
    EXPECT_EQ(r.lo, 3.05);
    EXPECT_EQ(r.hi, 3.61);
    const CapitalBounds b = next_capital_bounds({3.08, 3.52}, r, 0.5);
    EXPECT_EQ(b.minK, 0.5 * 3.05 + 0.5 * 3.08);
    EXPECT_EQ(b.maxK, 0.5 * 3.61 + 0.5 * 3.52);
    const CapitalBounds same = next_capital_bounds({3.08, 3.52}, r, 0.0);
    EXPECT_EQ(same.minK, 3.08);
    EXPECT_EQ(same.maxK, 3.52);
}

// A sample whose capital and labour follow `rule` exactly, with states that
// visit every aggregate state.
RegressionSample sample_of(const Rules& rule) {
    RegressionSample smp = zero_sample(kLen);
    std::vector<int> state(static_cast<size_t>(kKept) + 1);
    for (int n = 1; n <= kKept; ++n) {
        state[static_cast<size_t>(n)] = 1 + (n * 3 + n / 7) % NAGG;
        smp.state_dummies(n, state[static_cast<size_t>(n)]) = 1.0;
    }
    smp.capital(1) = 3.3;
    smp.labour(1) = 1.0;
    for (int n = 1; n < kKept; ++n) {
        const Forecast f = forecast_capital_and_labour(rule, state[static_cast<size_t>(n)], smp.capital(n));
        smp.capital(n + 1) = f.Kp;
        smp.labour(n + 1) = f.L;
    }
    for (int n = 1; n <= kKept; ++n)
        for (int j = 1; j <= NAGG; ++j)
            smp.state_times_capital(n, j) = smp.state_dummies(n, j) * smp.capital(n);
    return smp;
}

KGrid grid() {
    KGrid g;
    g.K_grid = DynVec1<double>(3);
    g.K_grid(1) = 3.08;
    g.K_grid(2) = 3.3;
    g.K_grid(3) = 3.52;
    return g;
}

TEST(EstimateRules, ASampleThatFollowsARuleGivesThatRule) {
    const Rules rule = rules_of(0.62, 0.81, 1.3, -0.05);
    const RuleEstimate e = estimate_rules(sample_of(rule));
    for (int i = 1; i <= NCOEF; ++i) {
        EXPECT_NEAR(e.rules.K(i), rule.K(i), 1e-9) << i;
        EXPECT_NEAR(e.rules.L(i), rule.L(i), 1e-9) << i;
    }
    EXPECT_EQ(e.capital.rank, NCOEF);
    EXPECT_EQ(e.labour.rank, NCOEF);
    EXPECT_LT(e.capital.SSE, 1e-18);
    EXPECT_NEAR(e.capital.Rsquared(), 1.0, 1e-15);
    EXPECT_GT(e.labour.SST, 0.9 * 999);  // labour near 1 in every period
}

// Labour that alternates about a constant level: the rule explains nearly
// all of its sum of squares about zero and next to none of its variation
// about the mean; capital that follows the rule is explained either way.
TEST(EstimateRules, TheCentredFitMeasuresTheVariationAboutTheMean) {
    RegressionSample smp = sample_of(rules_of(0.62, 0.81, 1.3, -0.05));
    for (int n = 1; n <= kKept; ++n) smp.labour(n) = 1.2 + (n % 2 ? 0.01 : -0.01);
    const RuleEstimate e = estimate_rules(smp);
    // The sums over the observations, rows 2..kKept.
    double sum = 0, ss = 0;
    for (int n = 2; n <= kKept; ++n) sum += smp.labour(n);
    const double mean = sum / (kKept - 1);
    for (int n = 2; n <= kKept; ++n) ss += (smp.labour(n) - mean) * (smp.labour(n) - mean);
    EXPECT_NEAR(e.labour.SST_centred, ss, 1e-12 * ss);
    EXPECT_NEAR(e.labour.Rsquared_centred(), 1.0 - e.labour.SSE / ss, 1e-12);
    EXPECT_GT(e.labour.Rsquared(), 0.9999);
    EXPECT_LT(e.labour.Rsquared_centred(), 0.05);
    EXPECT_GE(e.labour.Rsquared_centred(), 0.0);  // the indicators span the mean
    EXPECT_NEAR(e.capital.Rsquared_centred(), 1.0, 1e-12);
}

TEST(EquilibriumStep, StopsUndampedOrDampsAndMovesTheBounds) {
    Params p;
    const Rules target = rules_of(0.62, 0.81, 1.3, -0.05);
    const RegressionSample smp = sample_of(target);
    const CapitalRange range = capital_range(smp.capital);

    // Started from the rule the sample follows: the step stops there.
    const IterationStart at{target, {3.08, 3.52}};
    const IterationStep stay = equilibrium_step(p, 1, at, grid(), smp);
    EXPECT_TRUE(stay.stop);
    EXPECT_LT(stay.distance, 1e-9);
    EXPECT_EQ(stay.next.rules.coefK, stay.estimate.rules.coefK);
    EXPECT_EQ(stay.next.bounds.minK, 3.08);
    EXPECT_EQ(stay.next.bounds.maxK, 3.52);

    // Started 0.01 away in each capital intercept: distance 0.07, damped.
    IterationStart off = at;
    for (int s = 0; s < NAGG; ++s) off.rules.coefK[static_cast<size_t>(s)] -= 0.01;
    const IterationStep move = equilibrium_step(p, 1, off, grid(), smp);
    EXPECT_FALSE(move.stop);
    EXPECT_NEAR(move.coefficients.capital, 0.07, 1e-9);
    EXPECT_EQ(move.distance, move.coefficients.larger());
    const Rules damped = damp(move.estimate.rules, off.rules, p.damping);
    EXPECT_EQ(move.next.rules.coefK, damped.coefK);
    EXPECT_EQ(move.next.rules.coefL, damped.coefL);
    EXPECT_EQ(move.simulated.lo, range.lo);
    EXPECT_EQ(move.next.bounds.minK, next_capital_bounds(off.bounds, range, p.bounds_weight).minK);
    EXPECT_EQ(move.next.bounds.maxK, next_capital_bounds(off.bounds, range, p.bounds_weight).maxK);

    // The tolerance decides: just above the distance, the same step stops.
    p.tolerance = std::nextafter(move.distance, 1.0);
    EXPECT_TRUE(equilibrium_step(p, 1, off, grid(), smp).stop);
}

TEST(EquilibriumStep, TheForecastCriterionNeedsBothRulesBelowItsTolerance) {
    Params p;
    p.criterion = StopCriterion::forecast;
    const Rules target = rules_of(0.62, 0.81, 1.3, -0.05);
    const RegressionSample smp = sample_of(target);
    // The capital intercepts 0.001 off: far in coefficients (0.007 summed),
    // about 0.03 % in the capital forecast, nothing in labour.
    IterationStart off{target, {3.08, 3.52}};
    for (int s = 0; s < NAGG; ++s) off.rules.coefK[static_cast<size_t>(s)] -= 0.001;
    p.forecast_tolerance = 1e-3;
    const IterationStep st = equilibrium_step(p, 1, off, grid(), smp);
    EXPECT_TRUE(st.stop);
    EXPECT_EQ(st.distance, st.forecasts.larger());
    EXPECT_NEAR(st.forecasts.capital, 0.001 / (0.619 + 0.81 * 3.08), 1e-12);  // state 1, lowest K, against the start
    EXPECT_LT(st.forecasts.labour, 1e-9);
    EXPECT_NEAR(st.coefficients.capital, 0.007, 1e-9);
    EXPECT_EQ(st.next.rules.coefK, st.estimate.rules.coefK);  // undamped

    // A labour forecast off by more than the tolerance keeps the loop going.
    off.rules.coefL[6] += 0.01;
    const IterationStep go = equilibrium_step(p, 12, off, grid(), smp);
    EXPECT_FALSE(go.stop);
    EXPECT_GT(go.forecasts.labour, 1e-3);
    // The coefficient criterion on the same step, with its tolerance above
    // the coefficient distance, would stop: the criteria differ.
    p.criterion = StopCriterion::coefficients;
    p.tolerance = 0.1;
    EXPECT_TRUE(equilibrium_step(p, 12, off, grid(), smp).stop);

    // When it goes on, the damped rules use the schedule's gain.
    p.criterion = StopCriterion::forecast;
    p.gain = GainSchedule::decreasing;
    p.gain_start = 4;
    const IterationStep later = equilibrium_step(p, 12, off, grid(), smp);
    EXPECT_EQ(later.gain, p.damping * 4.0 / 12.0);
    EXPECT_EQ(later.next.rules.coefL, damp(later.estimate.rules, off.rules, later.gain).coefL);
}

// The diagnostics of a step: the dynamic forecast of the estimate over the
// sample and the periods whose capital leaves the grid.
TEST(EquilibriumStep, DiagnosticsOfTheEstimateOnItsSample) {
    const Params p;
    const Rules target = rules_of(0.62, 0.81, 1.3, -0.05);
    RegressionSample smp = sample_of(target);
    const IterationStart at{target, {3.08, 3.52}};
    const IterationStep exact = equilibrium_step(p, 1, at, grid(), smp);
    EXPECT_EQ(exact.den_haan.first_period, 501);
    EXPECT_EQ(exact.den_haan.last_period, 1500);
    EXPECT_LT(exact.den_haan.max_abs_pct_error, 1e-9);  // the sample follows the rule

    // A sample that leaves the rule: the dynamic forecast of its estimate
    // is the one of rule_accuracy on the same path and states.
    int outside = 0;
    for (int n = 1; n <= kKept; ++n) {
        smp.capital(n) += 0.3 * std::sin(0.05 * n);
        for (int j = 1; j <= NAGG; ++j) smp.state_times_capital(n, j) = smp.state_dummies(n, j) * smp.capital(n);
        outside += (smp.capital(n) < 3.08 || smp.capital(n) > 3.52) ? 1 : 0;
    }
    const IterationStep wobbly = equilibrium_step(p, 1, at, grid(), smp);
    const std::vector<int> states = sample_states(smp.state_dummies);
    EXPECT_EQ(states[0], 0);
    for (int n = 1; n < kKept; ++n) ASSERT_EQ(smp.state_dummies(n, states[static_cast<size_t>(n)]), 1.0);
    const ForecastAccuracy dh =
        dynamic_errors(wobbly.estimate.rules.coefK, CapitalPath{smp.capital.v, states, 501});
    EXPECT_EQ(wobbly.den_haan.mean_abs_pct_error, dh.mean_abs_pct_error);
    EXPECT_EQ(wobbly.den_haan.max_abs_pct_error, dh.max_abs_pct_error);
    EXPECT_GT(dh.mean_abs_pct_error, 0.1);
    EXPECT_GT(outside, 100);
    EXPECT_EQ(wobbly.periods_capital_outside_grid, outside);
}

}  // namespace
}  // namespace olg
