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

}  // namespace olg
