// Generalised impulse responses to the aggregate productivity shock. From
// start dates of the converged history, the economy is stepped on with the
// final policies and rules twice: a baseline path, and the same path with
// the aggregate state moved one step up (or, separately, down) in its
// first period. Both paths take everything else from the same draws: the
// households' ages and incomes are the panel's own (carried on past its
// end by the panel's continuation), and the aggregate state moves on by
// the same uniform draws of the chain, from each path's own state, so that
// the two paths meet again once the chain's draws bring them together. The
// response is the mean difference across start dates in percent of the
// baseline's mean.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "household/model_inputs.hpp"
#include "household/solution.hpp"
#include "io/console.hpp"
#include "io/run_io.hpp"
#include "panel/panel.hpp"
#include "setup/dims.hpp"
#include "setup/grids.hpp"
#include "simulation/economy_step.hpp"

namespace olg {

// The variables of the responses, each a figure of period p of a path:
// productivity Ags(A); K, the capital the period produces with (formed in
// the period before, so it does not move on impact); L, mean effective
// labour; Y = Ags(A) K^ALPHA L^(1 - ALPHA); C, mean consumption; R, the
// gross return; w, the wage; the rental price of a unit of housing; the
// share of each patience type that lives in its own house, and the mean
// debt each type chooses for the next period (savings count as no debt).
enum IrfVariable : int {
    iv_productivity,
    iv_K,
    iv_L,
    iv_Y,
    iv_C,
    iv_R,
    iv_w,
    iv_rental_price,
    iv_ownership1,
    iv_ownership2,
    iv_debt1,
    iv_debt2,
    kIrfVariables
};
static_assert(NTYPE == 2, "the responses name the ownership rate and the debt of two patience types");
inline constexpr std::array<std::string_view, kIrfVariables> irf_variable_name = {
    "productivity", "K",  "L", "Y", "C", "R", "w", "rental_price", "ownership_rate_type1", "ownership_rate_type2",
    "debt_type1",   "debt_type2"};

// The shocks: the aggregate state one step up, or one step down.
enum IrfShock : int { irf_up, irf_down, kIrfShocks };
inline constexpr std::array<std::string_view, kIrfShocks> irf_shock_name = {"up", "down"};

// The start dates: `draws` periods of the statistics window
// (max(discard, 2) .. periods), evenly spaced, the first at the window's
// start: first + floor(d span / draws) for d = 0 .. draws - 1, with span
// the window's length. draws must not exceed span.
std::vector<int> irf_start_periods(const SimLength& len, int draws);

// The response of one variable at one period to one shock from the pairs
// (baseline b_d, shocked x_d) of n >= 2 start dates: r = mean(x - b) /
// mean(b), in percent; its standard error by the delta method,
// sqrt(sum_d e_d^2 / (n (n - 1))) / |mean(b)| with e_d = x_d - b_d - r b_d,
// in percent. A baseline of mean 0 gives no number (NaN), unless nothing
// moved (0).
struct IrfEstimate {
    double response = 0, standard_error = 0;
};
IrfEstimate irf_estimate(const std::vector<double>& baseline, const std::vector<double>& shocked);

struct ImpulseResponses {
    int horizon = 0;
    int start_dates = 0;
    // Per shock: the start dates it was applied at (a date in the top state
    // has no up shock, one in the bottom state no down shock), and the
    // estimates at periods 0 .. horizon - 1 (none with fewer than two).
    std::array<int, kIrfShocks> draws{};
    std::array<std::array<std::vector<IrfEstimate>, kIrfVariables>, kIrfShocks> at{};
};

// The responses over `horizon` periods from the positions `starts` (kept
// by the last simulation of `panel` with the policies `sol`, solved on the
// tables m.prices and the grid `kgrid`). The aggregate state moves by
// `shock_size` steps (1; 0 shocks nothing, for checks). Paths that run
// past the panel's last period go on with the panel's continuation (seed
// p.accuracy_seed) and the aggregate history's own stream. Paths run side
// by side on the threads of an OpenMP team; the estimates do not depend on
// their number.
ImpulseResponses impulse_responses(const ModelInputs& m, const KGrid& kgrid, const Panel& panel,
                                   const HouseholdSolution& sol, const StartPositions& starts, int horizon,
                                   io::Console& console, int shock_size = 1);

// irf.csv: variable,shock,period,response,standard_error (variable by
// variable, up before down, periods from 0).
std::string irf_csv(const ImpulseResponses& r);
void write_irf_file(const ImpulseResponses& r, const io::RunIo& rio);

}  // namespace olg
