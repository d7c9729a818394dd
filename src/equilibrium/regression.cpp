#include "equilibrium/regression.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "equilibrium/least_squares.hpp"

namespace olg {

namespace {

RegressionFit fit_of(const LeastSquaresFit& r) { return {r.SSE, r.SST, r.rank}; }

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
    const int nobs = rows - 1;
    std::vector<double> X(static_cast<size_t>(rows) * NCOEF);
    const size_t half = sample.state_dummies.v.size();
    std::copy(sample.state_dummies.v.begin(), sample.state_dummies.v.end(), X.begin());
    std::copy(sample.state_times_capital.v.begin(), sample.state_times_capital.v.end(),
              X.begin() + static_cast<std::ptrdiff_t>(half));

    const LeastSquaresFit rk = least_squares(nobs, sample.capital.data() + 1, NCOEF, X.data(), rows);
    const LeastSquaresFit rl = least_squares(nobs, sample.labour.data() + 1, NCOEF, X.data(), rows);
    RuleEstimate e;
    for (int i = 0; i < NCOEF; ++i) {
        e.rules.coefK[static_cast<size_t>(i)] = rk.B[static_cast<size_t>(i)];
        e.rules.coefL[static_cast<size_t>(i)] = rl.B[static_cast<size_t>(i)];
    }
    e.capital = fit_of(rk);
    e.labour = fit_of(rl);
    return e;
}

}  // namespace olg
