// Dimensions of the model. They size arrays, so they are fixed at build time.
// The comments give each range in terms of the other constants, so that
// they hold whatever the sizes.
#pragma once

#include <array>
#include <cstddef>

namespace olg {

inline constexpr int NAGE = 70;     // model ages 1..NAGE
inline constexpr int ret_age = 46;  // first retirement age
inline constexpr int NWORK = ret_age - 1;  // working ages 1..NWORK
inline constexpr int NRET = NAGE - NWORK;  // retirement ages ret_age..NAGE
inline constexpr int NTYPE = 2;     // patience types
inline constexpr int NY = 3;        // idiosyncratic income states
inline constexpr int NAGG = 7;      // aggregate productivity states
inline constexpr int NSA = NY * NAGG;      // (income, aggregate) pairs
inline constexpr int NS = NSA * NTYPE;     // combined exogenous states
inline constexpr int NBMAX = 100;   // debt-grid capacity (largest NB)
inline constexpr int NHMAX = 7;     // house-grid capacity
inline constexpr std::array<int, NTYPE> NB = {50, 100};  // debt-grid points per type
inline constexpr std::array<int, NTYPE> NH = {7, 7};     // house-grid points per type
inline constexpr int NK = 3;        // aggregate-capital grid points
inline constexpr int NHAGG = 1;     // aggregate housing grid points
inline constexpr int NCOEF = 2 * NAGG;  // coefficients of one forecasting rule
inline constexpr int kPeriods = 1500;       // simulated periods 1..kPeriods
inline constexpr int kWindowPeriods = 100;  // last periods of the per-household window records
inline constexpr int NKEEP = 1000;  // periods kept for the regressions (the last NKEEP)
inline constexpr int T_DISCARD = kPeriods - NKEEP;  // periods before the regression sample
inline constexpr int kWindowHouseholds = 300;  // households in the window extracts

// Debt and house grid sizes of a patience type (1-based type).
constexpr int nb_of(int type) { return NB[type - 1]; }
constexpr int nh_of(int type) { return NH[type - 1]; }

// Every type's grids fit the capacities.
constexpr bool grids_fit_capacities() {
    for (int t = 0; t < NTYPE; ++t)
        if (NB[static_cast<size_t>(t)] > NBMAX || NH[static_cast<size_t>(t)] > NHMAX) return false;
    return true;
}
static_assert(grids_fit_capacities(), "NBMAX and NHMAX must hold the largest NB and NH");

}  // namespace olg
