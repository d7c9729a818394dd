// The household-periods of the statistics window, kept for the analyses of
// the distribution: each household's position at the start of every period
// of the window and what it did in it, household i of period t at
// (t - first_period) num_pop + i - 1. Kept only when asked for (it
// takes 42 bytes a household-period).
#pragma once

#include <cstdint>
#include <vector>

#include "processes/chains.hpp"
#include "setup/dims.hpp"
#include "simulation/aggregates.hpp"

namespace olg {

struct WindowPanel {
    // The window of periods first_period .. last_period.
    WindowPanel(int num_pop, int first_period, int last_period);
    int num_pop = 0;
    int first_period = 0;
    int periods_kept = 0;
    std::vector<double> financial;    // savings minus debt at the start of the period (-b)
    std::vector<double> house;        // house owned at the start of the period
    std::vector<double> consumption;  // as simulated (floors included)
    std::vector<double> housing;      // housing lived in: the house chosen, or the rented housing
    std::vector<double> debt_chosen;  // debt chosen for next period (< 0: savings)
    std::vector<std::uint8_t> cell;   // (age, type) cell: a - 1 + NAGE (type - 1)
    std::vector<std::uint8_t> owner;  // 1 when the household lives in its own house
    size_t size() const { return financial.size(); }
};
static_assert(NAGE * NTYPE <= 256, "a window cell is recorded in one byte");

// Keeps households first + 1 .. first + n of period t (in the window):
// their cell (from the period's ages and states), their debt and house at
// the start of the period (b_now, h_now, after the bequests, entry k for
// household k + 1) and their records.
void keep_window(WindowPanel& w, const Chains& ch, int t, int first, int n, const std::uint8_t* ages,
                 const std::uint8_t* states, const double* b_now, const double* h_now, const PeriodRecords& r);

}  // namespace olg
