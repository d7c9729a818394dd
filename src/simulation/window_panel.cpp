/*
 * Keeps the window's household-periods as parallel arrays, one block of num_pop entries per
 * period.
 */
#include "simulation/window_panel.hpp"

namespace olg {

// Both end periods belong to the window, so 500 to 1500 keeps 1001 periods.
WindowPanel::WindowPanel(int n, int first, int last)
    : num_pop(n), first_period(first), periods_kept(last - first + 1) {
    const size_t size = static_cast<size_t>(n) * static_cast<size_t>(periods_kept);
    financial.resize(size);
    house.resize(size);
    consumption.resize(size);
    housing.resize(size);
    debt_chosen.resize(size);
    cell.resize(size);
    owner.resize(size);
}

// Nothing is checked here: t must lie in the window and first + n may not exceed num_pop. Calls
// for disjoint household ranges write disjoint entries.
void keep_window(WindowPanel& w, const Chains& ch, int t, int first, int n, const std::uint8_t* ages,
                 const std::uint8_t* states, const double* b_now, const double* h_now, const PeriodRecords& r) {
    // With 1000 households and first_period 500, period 502 starts at entry 2000.
    const size_t base = static_cast<size_t>(t - w.first_period) * static_cast<size_t>(w.num_pop);
    for (int j = 0; j < n; ++j) {
        const size_t k = static_cast<size_t>(first + j), at = base + k;
        w.financial[at] = -b_now[k];
        w.house[at] = h_now[k];
        w.consumption[at] = r.c[k];
        const bool owns = r.h_next[k] > 0.0;
        w.housing[at] = owns ? r.h_next[k] : r.rh[k];
        w.debt_chosen[at] = r.b_next[k];
        w.cell[at] = static_cast<std::uint8_t>(cell_of(ages[k], ch.beta_of_s(states[k])));
        w.owner[at] = owns ? 1 : 0;
    }
}

}  // namespace olg
