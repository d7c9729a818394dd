#include "equilibrium/regression.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "equilibrium/least_squares.hpp"

namespace olg {

namespace {

constexpr int kNobs = NKEEP - 1;  // observation n: capital formed in period 501 + n

RegressionFit fit_of(const LeastSquaresFit& r) { return {r.SSE, r.SST, r.rank}; }

}  // namespace

RuleEstimate estimate_rules(const RegressionSample& sample) {
    // Column-major with leading dimension NKEEP: the indicators, then the
    // indicators times capital; the regressions read rows 1..999.
    std::vector<double> X(static_cast<size_t>(NKEEP) * NCOEF);
    const size_t half = sample.state_dummies.v.size();
    std::copy(sample.state_dummies.v.begin(), sample.state_dummies.v.end(), X.begin());
    std::copy(sample.state_times_capital.v.begin(), sample.state_times_capital.v.end(),
              X.begin() + static_cast<std::ptrdiff_t>(half));

    const LeastSquaresFit rk = least_squares(kNobs, sample.capital.data() + 1, NCOEF, X.data(), NKEEP);
    const LeastSquaresFit rl = least_squares(kNobs, sample.labour.data() + 1, NCOEF, X.data(), NKEEP);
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
