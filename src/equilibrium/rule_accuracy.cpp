/*
 * Measures how far the rules' forecasts lie from simulated values, in percent of those values. The
 * one-step measures feed the rule the simulated capital of the period before, while the dynamic
 * ones feed it its own previous forecast, so that errors can build up. Paths held in memory are
 * checked and summed in one go through ErrorSum. BeyondErrors gets its periods one at a time and
 * carries the sums and the latest dynamic forecast between calls, so periods must be added in time
 * order.
 */
#include "equilibrium/rule_accuracy.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace olg {

namespace {

// The check protects the coefficient lookup in rule_K. Both callers start at i = 1, so the 0 that
// a path may hold in its first state does not throw.
int state_of(const CapitalPath& path, size_t i) {
    const int s = path.state[i];
    if (s < 1 || s > NAGG)
        throw std::invalid_argument("aggregate state " + std::to_string(s) + " of period " +
                                    std::to_string(path.start + static_cast<int>(i)) +
                                    " is not in 1.." + std::to_string(NAGG));
    return s;
}

// K(t) from K(t - 1) by the rule of the period's state.
double rule_K(const std::array<double, NCOEF>& c, int s, double K_start) {
    // State 2 reads entries 1 and 8 of the array. With intercept 0.1, slope 0.9 and starting
    // capital 2 the forecast is 1.9.
    return c[static_cast<size_t>(s - 1)] + c[static_cast<size_t>(NAGG + s - 1)] * K_start;
}

// Capital and state share one index, so their lengths must agree, and dynamic_path reads element 0
// without a further test, so the path may not be empty.
void need_matching(const CapitalPath& path) {
    if (path.capital.size() != path.state.size() || path.capital.empty())
        throw std::invalid_argument("a capital path of " + std::to_string(path.capital.size()) +
                                    " periods with " + std::to_string(path.state.size()) +
                                    " states");
}

// The absolute error of a forecast in % of the value.
double pct_error(double forecast, double actual) { return 100.0 * std::fabs(forecast - actual) / actual; }

// Accumulates absolute percentage errors in period order.
struct ErrorSum {
    double sum = 0, max = 0;
    int n = 0, max_at = 0;
    void add(int t, double forecast, double K) {
        const double e = pct_error(forecast, K);
        sum += e;
        ++n;
        // The first error sets the maximum even when it is 0, so max_at names a real period. The
        // strict comparison keeps the earliest of equal errors: 0, 2, 2 in periods 5, 6, 7 give
        // period 6.
        if (n == 1 || e > max) {
            max = e;
            max_at = t;
        }
    }
    // Divides by n, so at least one error must have been added; the callers' length checks see to
    // that.
    ForecastAccuracy result(int first, int last) const {
        ForecastAccuracy a;
        a.first_period = first;
        a.last_period = last;
        a.mean_abs_pct_error = sum / n;
        a.max_abs_pct_error = max;
        a.max_at_period = max_at;
        return a;
    }
};

}  // namespace

ForecastAccuracy one_step_errors(const std::array<double, NCOEF>& coefK, const CapitalPath& path) {
    return rule_errors(coefK, path, path.capital);
}

ForecastAccuracy rule_errors(const std::array<double, NCOEF>& coef, const CapitalPath& path,
                             std::span<const double> target) {
    need_matching(path);
    if (path.capital.size() < 2) throw std::invalid_argument("a one-step forecast needs two periods");
    if (target.size() != path.capital.size())
        throw std::invalid_argument("a target of " + std::to_string(target.size()) + " periods for a path of " +
                                    std::to_string(path.capital.size()));
    ErrorSum e;
    // Starts at 1 because the forecast for period i needs the capital formed in period i - 1.
    for (size_t i = 1; i < path.capital.size(); ++i)
        e.add(path.start + static_cast<int>(i), rule_K(coef, state_of(path, i), path.capital[i - 1]), target[i]);
    return e.result(path.start + 1, path.start + static_cast<int>(path.capital.size()) - 1);
}

BeyondErrors::BeyondErrors(const std::array<double, NCOEF>& coefK, const std::array<double, NCOEF>& coefL,
                           double K_start)
    : coefK_(coefK), coefL_(coefL), K_hat_(K_start) {}

// Here n counts the period being added, and both sums share it, so add must raise n_ before it
// calls this.
void BeyondErrors::add_to(Sum& s, int n, int t, double forecast, double actual) {
    const double e = pct_error(forecast, actual);
    s.sum += e;
    if (n == 1 || e > s.max) {
        s.max = e;
        s.max_at = t;
    }
}

void BeyondErrors::add(int t, int s, double K_start, double K, double L) {
    if (s < 1 || s > NAGG)
        throw std::invalid_argument("aggregate state " + std::to_string(s) + " of period " + std::to_string(t) +
                                    " is not in 1.." + std::to_string(NAGG));
    ++n_;
    if (n_ == 1) first_ = t;
    last_ = t;
    // The dynamic forecast moves on exactly once per period and never sees the simulated K_start,
    // which goes to the labour rule alone. A second update, or one after the comparison, would set
    // it against the wrong period.
    K_hat_ = rule_K(coefK_, s, K_hat_);
    add_to(K_, n_, t, K_hat_, K);
    add_to(L_, n_, t, rule_K(coefL_, s, K_start), L);
}

ForecastAccuracy BeyondErrors::result(const Sum& s) const {
    ForecastAccuracy a;
    a.first_period = first_;
    a.last_period = last_;
    // Before the first period is added the mean is reported as 0, which avoids dividing 0 by 0.
    a.mean_abs_pct_error = n_ > 0 ? s.sum / n_ : 0.0;
    a.max_abs_pct_error = s.max;
    a.max_at_period = s.max_at;
    return a;
}

ForecastAccuracy BeyondErrors::capital() const { return result(K_); }
ForecastAccuracy BeyondErrors::labour() const { return result(L_); }

std::vector<double> dynamic_path(const std::array<double, NCOEF>& coefK, const CapitalPath& path) {
    need_matching(path);
    std::vector<double> d(path.capital.size());
    d[0] = path.capital[0];
    for (size_t i = 1; i < d.size(); ++i) d[i] = rule_K(coefK, state_of(path, i), d[i - 1]);
    return d;
}

ForecastAccuracy dynamic_errors(const std::array<double, NCOEF>& coefK, const CapitalPath& path) {
    const std::vector<double> d = dynamic_path(coefK, path);
    ErrorSum e;
    // The starting period counts with its error of 0 and lowers the mean: errors 0, 1, 2 average
    // 1, not 1.5.
    for (size_t i = 0; i < d.size(); ++i) e.add(path.start + static_cast<int>(i), d[i], path.capital[i]);
    return e.result(path.start, path.start + static_cast<int>(d.size()) - 1);
}

}  // namespace olg
