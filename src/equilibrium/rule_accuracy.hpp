// How well the capital rule forecasts a simulated capital path: the
// one-step forecast from the simulated capital of the period before, and
// the dynamic forecast (Den Haan 2010), which starts from the simulated
// capital once and then feeds back only its own forecasts.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "setup/dims.hpp"

namespace olg {

struct ForecastAccuracy {
    int first_period = 0, last_period = 0;  // periods whose errors are measured
    double mean_abs_pct_error = 0;          // mean of 100 |forecast - K| / K
    double max_abs_pct_error = 0;
    int max_at_period = 0;                  // first period with the largest error
};

// A stretch of a simulated path: capital[i] is the capital formed in period
// start + i and state[i] the aggregate state of that period (1..7). The
// rule maps the capital a period starts with (formed in the period before)
// and the period's state s into the capital formed by its end:
// K(t) = coefK(s) + coefK(7 + s) K(t - 1). state[0] is not read. A state
// outside 1..7 throws std::invalid_argument.
struct CapitalPath {
    std::span<const double> capital;
    std::span<const int> state;
    int start = 0;
};

// Errors of the one-step forecast over periods start + 1 .. start + n - 1.
ForecastAccuracy one_step_errors(const std::array<double, NCOEF>& coefK, const CapitalPath& path);

// The dynamic forecast: element 0 is capital[0], element i the rule applied
// to element i - 1 with state[i].
std::vector<double> dynamic_path(const std::array<double, NCOEF>& coefK, const CapitalPath& path);

// Errors of the dynamic forecast over periods start .. start + n - 1 (the
// start has none by construction and is counted).
ForecastAccuracy dynamic_errors(const std::array<double, NCOEF>& coefK, const CapitalPath& path);

// Errors of a rule's forecast from the simulated capital each period starts
// with (the one-step forecast), against `target` (capital formed, or the
// period's labour, target[i] for period start + i), over periods
// start + 1 .. start + n - 1.
ForecastAccuracy rule_errors(const std::array<double, NCOEF>& coef, const CapitalPath& path,
                             std::span<const double> target);

// The errors of the capital and the labour rule on a history beyond the
// sample, handed over period by period: the capital rule's dynamic
// forecast from the capital the history starts with, the labour rule's
// forecast from each period's simulated starting capital.
class BeyondErrors {
public:
    BeyondErrors(const std::array<double, NCOEF>& coefK, const std::array<double, NCOEF>& coefL, double K_start);
    // Period t in aggregate state s (1..7) started with capital K_start,
    // formed K and employed L.
    void add(int t, int s, double K_start, double K, double L);
    int periods() const { return n_; }
    ForecastAccuracy capital() const;
    ForecastAccuracy labour() const;

private:
    struct Sum {
        double sum = 0, max = 0;
        int max_at = 0;
    };
    static void add_to(Sum& s, int n, int t, double forecast, double actual);
    ForecastAccuracy result(const Sum& s) const;
    std::array<double, NCOEF> coefK_{}, coefL_{};
    double K_hat_ = 0;  // the dynamic forecast of the latest period
    Sum K_, L_;
    int n_ = 0, first_ = 0, last_ = 0;
};

}  // namespace olg
