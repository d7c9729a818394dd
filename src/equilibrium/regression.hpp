// The sample the forecasting rules are re-estimated from, and the two
// regressions that re-estimate them.
#pragma once

#include "equilibrium/rules.hpp"
#include "setup/dims.hpp"
#include "setup/one_based.hpp"

namespace olg {

// Indicator columns of the aggregate states: row n is 1.0 in the column of
// the state of period 501 + n (row 1000 keeps the state of period 1500).
using StateDummies = Mat1<double, NKEEP, NAGG>;

// Row n stands for period 500 + n. The regressor matrix has two halves that
// two stages fill: the panel the state indicators, once per run (the
// aggregate shock path is drawn once), every simulation the capital
// columns.
struct RegressionSample {
    StateDummies state_dummies;                     // regressor columns 1..7, from the panel
    Mat1<double, NKEEP, NAGG> state_times_capital;  // columns 8..14: the indicator times capital(n)
    Vec1<double, NKEEP> capital;                    // capital formed in period 500 + n (dipK)
    Vec1<double, NKEEP> labour;                     // labour of period 500 + n (dipL)
};

// Fit of one regression.
struct RegressionFit {
    double SSE = 0;  // sum of squared residuals
    double SST = 0;  // sum of squared dependent values (about zero)
    int rank = 0;    // numerical rank of the regressors (NCOEF when the estimate is unique)
    double Rsquared() const { return 1.0 - SSE / SST; }
};

struct RuleEstimate {
    Rules rules;
    RegressionFit capital, labour;
};

// The two regressions, without an intercept, on regressor rows 1..999: the
// capital formed in period 501 + n and the labour of that period on the
// period's state indicators and those times the capital it starts with.
RuleEstimate estimate_rules(const RegressionSample& sample);

}  // namespace olg
