/*
 * Estimates the capital and the labour rule from one simulated sample. Both regressions share a
 * single regressor matrix, joined from the sample's two halves, and differ only in the dependent
 * series. Regressor row n is paired with entry n + 1 of that series, and the same shifted series
 * is used again for the fit statistics.
 */
#include "equilibrium/regression.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "equilibrium/least_squares.hpp"

namespace olg {

namespace {

// Sum of the squared deviations of y[0..n) from their mean.
double centred_sum_of_squares(const double* y, int n) {
    // The mean needs a full pass before the deviations can be summed: 1, 2, 3 have mean 2 and give
    // 2.
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum = sum + y[i];
    const double mean = sum / static_cast<double>(n);
    double ss = 0.0;
    for (int i = 0; i < n; ++i) ss = ss + (y[i] - mean) * (y[i] - mean);
    return ss;
}

RegressionFit fit_of(const LeastSquaresFit& r, const double* y, int n) {
    return {r.SSE, r.SST, centred_sum_of_squares(y, n), r.rank};
}

}  // namespace

RegressionSample zero_sample(const SimLength& n) {
    RegressionSample s;
    s.discard = n.discard;
    s.state_dummies = DynMat1<double>(n.kept(), NAGG);
    s.state_times_capital = DynMat1<double>(n.kept(), NAGG);
    s.capital = DynVec1<double>(n.kept());
    s.labour = DynVec1<double>(n.kept());
    return s;
}

RuleEstimate estimate_rules(const RegressionSample& sample) {
    // Column-major with leading dimension rows: the indicators, then the
    // indicators times capital; the regressions read rows 1..rows - 1
    // (observation n: capital formed in period discard + 1 + n).
    const int rows = sample.rows();
    // The last row would need a dependent value beyond the end of the series, so 100 rows give 99
    // observations.
    const int nobs = rows - 1;
    std::vector<double> X(static_cast<size_t>(rows) * NCOEF);
    // The capital columns follow directly after the indicators: with 100 rows and 7 states they
    // begin at element 700.
    const size_t half = sample.state_dummies.v.size();
    std::copy(sample.state_dummies.v.begin(), sample.state_dummies.v.end(), X.begin());
    std::copy(sample.state_times_capital.v.begin(), sample.state_times_capital.v.end(),
              X.begin() + static_cast<std::ptrdiff_t>(half));

    // Adding 1 to the pointer skips the first period, which has no starting capital in the sample.
    // The leading dimension stays rows, because the columns of X keep their unused last row.
    const LeastSquaresFit rk = least_squares(nobs, sample.capital.data() + 1, NCOEF, X.data(), rows);
    const LeastSquaresFit rl = least_squares(nobs, sample.labour.data() + 1, NCOEF, X.data(), rows);
    RuleEstimate e;
    for (int i = 0; i < NCOEF; ++i) {
        e.rules.coefK[static_cast<size_t>(i)] = rk.B[static_cast<size_t>(i)];
        e.rules.coefL[static_cast<size_t>(i)] = rl.B[static_cast<size_t>(i)];
    }
    e.capital = fit_of(rk, sample.capital.data() + 1, nobs);
    e.labour = fit_of(rl, sample.labour.data() + 1, nobs);
    return e;
}

}  // namespace olg
