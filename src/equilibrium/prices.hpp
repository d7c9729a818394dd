// Factor prices of the production side and the forecasting rules.
#pragma once

#include <array>

#include "processes/chains.hpp"
#include "setup/dims.hpp"
#include "setup/params.hpp"

namespace olg {

// The two forecasting rules: entry s (1..7) is the intercept and entry
// 7 + s the slope of aggregate state s (1-based accessors).
struct Rules {
    std::array<double, NCOEF> coefK{};  // next-period capital
    std::array<double, NCOEF> coefL{};  // aggregate labour
    double K(int i) const { return coefK[static_cast<size_t>(i - 1)]; }
    double L(int i) const { return coefL[static_cast<size_t>(i - 1)]; }
};

// Wage per efficiency unit: Ags(s) (1 - ALPHA) K^ALPHA / L^ALPHA, the two
// powers taken separately.
double wage(const Params& p, const Chains& ch, int s, double K, double L);
// Gross return on capital: Ags(s) ALPHA K^-(1 - ALPHA) L^(1 - ALPHA) + 1 - DELTAK.
double interest(const Params& p, const Chains& ch, int s, double K, double L);

struct Forecast {
    double Kp;  // next-period capital
    double L;   // labour
};
Forecast reggamma(const Rules& rules, int s, double K);

}  // namespace olg
