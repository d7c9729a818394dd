/*
 * Evaluates the linear forecasting rules, measures how far two sets of them lie apart, and blends
 * them. One distance adds up raw coefficient changes; the other compares the forecasts themselves
 * at the grid's capital nodes.
 */
#include "equilibrium/rules.hpp"

#include <cmath>

namespace olg {

Forecast forecast_capital_and_labour(const Rules& rules, int s, double K) {
    return {rules.K(s + NAGG) * K + rules.K(s), rules.L(s + NAGG) * K + rules.L(s)};
}

RuleDistance coefficient_distance(const Rules& a, const Rules& b) {
    RuleDistance d;
    for (int i = 1; i <= NCOEF; ++i) d.capital += std::fabs(a.K(i) - b.K(i));
    for (int i = 1; i <= NCOEF; ++i) d.labour += std::fabs(a.L(i) - b.L(i));
    return d;
}

namespace {

// The larger of m and x; once m is not a number it stays so.
double keep_larger(double m, double x) { return (std::isnan(m) || x <= m) ? m : x; }

}  // namespace

// The second argument is the base of the relative change, so the order matters: forecasts 11
// against 10 give 0.1, but 10 against 11 about 0.091.
RuleDistance forecast_distance(const Rules& a, const Rules& b, const DynVec1<double>& K_grid) {
    RuleDistance d;
    for (int iK = 1; iK <= K_grid.size(); ++iK) {
        for (int s = 1; s <= NAGG; ++s) {
            const Forecast fa = forecast_capital_and_labour(a, s, K_grid(iK));
            const Forecast fb = forecast_capital_and_labour(b, s, K_grid(iK));
            // If both forecasts are 0 the ratio is NaN, and keep_larger holds on to it, so a later
            // "less than tolerance" test fails.
            d.capital = keep_larger(d.capital, std::fabs(fa.Kp - fb.Kp) / std::fabs(fb.Kp));
            d.labour = keep_larger(d.labour, std::fabs(fa.L - fb.L) / std::fabs(fb.L));
        }
    }
    return d;
}

// Weight 1 returns the estimate and weight 0 the old rules; weight 0.25 moves a coefficient from 2
// towards 4 to 2.5.
Rules damp(const Rules& estimate, const Rules& old, double weight) {
    Rules r;
    for (int i = 0; i < NCOEF; ++i) {
        const size_t k = static_cast<size_t>(i);
        r.coefK[k] = weight * estimate.coefK[k] + (1.0 - weight) * old.coefK[k];
        r.coefL[k] = weight * estimate.coefL[k] + (1.0 - weight) * old.coefL[k];
    }
    return r;
}

}  // namespace olg
