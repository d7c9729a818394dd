// The sample the forecasting rules are re-estimated from, and the two
// regressions that re-estimate them.
#pragma once

#include "equilibrium/rules.hpp"
#include "setup/params.hpp"
#include "setup/dims.hpp"
#include "setup/one_based.hpp"

namespace olg {

// Indicator columns of the aggregate states, periods - discard rows: row n
// is 1.0 in the column of the state of period discard + 1 + n (the last
// row keeps the state of the last period).
using StateDummies = DynMat1<double>;

// Row n stands for period discard + n. The regressor matrix has two halves
// that two stages fill: the panel the state indicators, once per run (the
// aggregate shock path is drawn once), every simulation the capital
// columns.
struct RegressionSample {
    int discard = 0;                          // row n stands for period discard + n
    StateDummies state_dummies;               // regressor columns 1..7, from the panel
    DynMat1<double> state_times_capital;      // columns 8..14: the indicator times capital(n)
    DynVec1<double> capital;                  // capital formed in period discard + n (dipK)
    DynVec1<double> labour;                   // labour of period discard + n (dipL)
    int rows() const { return capital.size(); }
};

// A sample of zeros with rows for the periods discard + 1..periods.
RegressionSample zero_sample(const SimLength& n);

// Fit of one regression.
struct RegressionFit {
    double SSE = 0;  // sum of squared residuals
    double SST = 0;  // sum of squared dependent values (about zero)
    double SST_centred = 0;  // sum of squared deviations of the dependent values from their mean
    int rank = 0;    // numerical rank of the regressors (NCOEF when the estimate is unique)
    // The share of the sum of squares about zero that the rule explains.
    double Rsquared() const { return 1.0 - SSE / SST; }
    // The share of the variation about the mean that the rule explains (the
    // state indicators span a constant, so the fit's residuals sum to zero).
    double Rsquared_centred() const { return 1.0 - SSE / SST_centred; }
};

struct RuleEstimate {
    Rules rules;
    RegressionFit capital, labour;
};

// The two regressions, without an intercept, on regressor rows
// 1..rows() - 1: the capital formed in period discard + 1 + n and the
// labour of that period on the period's state indicators and those times
// the capital it starts with.
RuleEstimate estimate_rules(const RegressionSample& sample);

}  // namespace olg
