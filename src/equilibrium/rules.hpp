// The two forecasting rules and what the equilibrium step does with them:
// their forecasts, how far two rules lie apart, and the damped update.
#pragma once

#include <array>

#include "setup/dims.hpp"
#include "setup/one_based.hpp"

namespace olg {

// The two forecasting rules: entry s (1..7) is the intercept and entry
// 7 + s the slope of aggregate state s (1-based accessors).
struct Rules {
    std::array<double, NCOEF> coefK{};  // next-period capital
    std::array<double, NCOEF> coefL{};  // aggregate labour
    double K(int i) const { return coefK[static_cast<size_t>(i - 1)]; }
    double L(int i) const { return coefL[static_cast<size_t>(i - 1)]; }
};

struct Forecast {
    double Kp;  // next-period capital
    double L;   // labour
};
// What the rules forecast in aggregate state s for a period that starts
// with capital K.
Forecast forecast_capital_and_labour(const Rules& rules, int s, double K);

// How far one rule lies from another, for the capital and the labour rule.
struct RuleDistance {
    double capital = 0;
    double labour = 0;
    // The larger of the two; the labour distance when they are equal.
    double larger() const { return labour >= capital ? labour : capital; }
};

// Summed absolute changes of the 14 coefficients of each rule.
RuleDistance coefficient_distance(const Rules& a, const Rules& b);

// The largest relative change of each rule's forecast,
// |forecast of a - forecast of b| / |forecast of b|, over the aggregate
// states and the points of a capital grid. A change that is not a number
// makes the distance not a number.
RuleDistance forecast_distance(const Rules& a, const Rules& b, const DynVec1<double>& K_grid);

// Damped update, coefficient by coefficient:
// weight * estimate + (1 - weight) * old.
Rules damp(const Rules& estimate, const Rules& old, double weight);

}  // namespace olg
