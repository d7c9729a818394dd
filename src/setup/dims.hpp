// Dimensions of the model. Those here size arrays at build time; the sizes
// of the house, debt and capital grids are read from the parameter file
// and fixed for a run (GridSizes). The comments give each range in terms
// of the other constants, so that they hold whatever the sizes.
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
inline constexpr int NHAGG = 1;     // aggregate housing grid points
inline constexpr int NCOEF = 2 * NAGG;  // coefficients of one forecasting rule
inline constexpr int kWindowPeriods = 100;  // last periods of the per-household window records
// The length of the simulation is a parameter (Params::periods, discard).
// The seed words of the death corrections are the products t a 4315 of the
// period and the age, which stay below 2^31 up to period kMaxPeriods.
inline constexpr int kMaxPeriods = 7212;
// The fewest: the records of single households cover the last
// kWindowPeriods periods, which must all be simulated (from period 2).
inline constexpr int kMinPeriods = kWindowPeriods + 1;
// The most periods of the out-of-sample check of the rules.
inline constexpr int kMaxOutOfSample = 1000000;
// The longest impulse responses (periods after the shock).
inline constexpr int kMaxIrfHorizon = 1000;
// The seeds of the panel's draws, the aggregate history and the
// out-of-sample history lie in 0..kMaxSeed (0: the calibrated draws).
inline constexpr int kMaxSeed = 1000000;
inline constexpr int kWindowHouseholds = 300;  // households in the window extracts

// The most points a debt grid and a house grid may have. A debt node is
// written in the 3 columns of the pol_b files (the solution holds it in 16
// bits, the simulation's policy entry in 10), so the file sets the debt
// grid's limit; a house node takes the 6 high bits of the simulation's
// 16-bit policy entry, which sets the house grid's. The fewest: a house
// grid has no house, the smallest and the largest house (its spacing
// divides by NH - 2); a debt grid has a savings point, zero and a debt
// point; the capital grid has its two bounds.
inline constexpr int kMaxNB = 999;
inline constexpr int kMaxNH = 63;
inline constexpr int kMinNB = 3;
inline constexpr int kMinNH = 3;
inline constexpr int kMinNK = 2;

// The sizes of the grids of one run: debt and house points per patience
// type and aggregate-capital points. The tables over the household state
// hold NBMAX debt and NHMAX house points for every type (the larger
// type's sizes); a type's points beyond its own sizes are never computed.
struct GridSizes {
    std::array<int, NTYPE> NB{};  // debt-grid points per type
    std::array<int, NTYPE> NH{};  // house-grid points per type
    int NK = 0;                   // aggregate-capital grid points
    int NBMAX = 0;                // largest NB
    int NHMAX = 0;                // largest NH

    GridSizes() = default;
    GridSizes(const std::array<int, NTYPE>& nb, const std::array<int, NTYPE>& nh, int nk) : NB(nb), NH(nh), NK(nk) {
        for (int t = 0; t < NTYPE; ++t) {
            const size_t i = static_cast<size_t>(t);
            NBMAX = NB[i] > NBMAX ? NB[i] : NBMAX;
            NHMAX = NH[i] > NHMAX ? NH[i] : NHMAX;
        }
    }
    // Debt and house grid sizes of a patience type (1-based type).
    int nb(int type) const { return NB[static_cast<size_t>(type - 1)]; }
    int nh(int type) const { return NH[static_cast<size_t>(type - 1)]; }
    // Entries of one (age, s, iK) block of the household tables, NHMAX rows
    // of NBMAX debt points.
    size_t block() const { return static_cast<size_t>(NHMAX) * static_cast<size_t>(NBMAX); }
};

// Household states of the tables over (age, house, debt, state, capital
// point), the larger type's sizes for both types.
inline size_t household_states(const GridSizes& n) {
    return static_cast<size_t>(NAGE) * NS * static_cast<size_t>(n.NK) * n.block();
}
// The tables take a value (8 bytes), a house and a debt choice (1 and 2)
// and the simulation's policy entry (2) per state. A run admits grids whose
// tables stay within about 13 GB.
inline constexpr int kBytesPerHouseholdState = 13;
inline constexpr double kMaxHouseholdStates = 1e9;

}  // namespace olg
