#include "equilibrium/rule_accuracy.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace olg {

namespace {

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
    return c[static_cast<size_t>(s - 1)] + c[static_cast<size_t>(NAGG + s - 1)] * K_start;
}

void need_matching(const CapitalPath& path) {
    if (path.capital.size() != path.state.size() || path.capital.empty())
        throw std::invalid_argument("a capital path of " + std::to_string(path.capital.size()) +
                                    " periods with " + std::to_string(path.state.size()) +
                                    " states");
}

// Accumulates absolute percentage errors in period order.
struct ErrorSum {
    double sum = 0, max = 0;
    int n = 0, max_at = 0;
    void add(int t, double forecast, double K) {
        const double e = 100.0 * std::fabs(forecast - K) / K;
        sum += e;
        ++n;
        if (n == 1 || e > max) {
            max = e;
            max_at = t;
        }
    }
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
    need_matching(path);
    if (path.capital.size() < 2) throw std::invalid_argument("a one-step forecast needs two periods");
    ErrorSum e;
    for (size_t i = 1; i < path.capital.size(); ++i)
        e.add(path.start + static_cast<int>(i), rule_K(coefK, state_of(path, i), path.capital[i - 1]),
              path.capital[i]);
    return e.result(path.start + 1, path.start + static_cast<int>(path.capital.size()) - 1);
}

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
    for (size_t i = 0; i < d.size(); ++i) e.add(path.start + static_cast<int>(i), d[i], path.capital[i]);
    return e.result(path.start, path.start + static_cast<int>(d.size()) - 1);
}

}  // namespace olg
