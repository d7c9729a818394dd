// Dimensions of the model. They size arrays, so they are fixed at build time.
#pragma once

#include <array>

namespace olg {

inline constexpr int NAGE = 70;     // model ages 1..70
inline constexpr int ret_age = 46;  // first retirement age
inline constexpr int NWORK = ret_age - 1;  // working ages 1..45
inline constexpr int NRET = NAGE - NWORK;  // retirement ages 46..70 (25)
inline constexpr int NTYPE = 2;     // patience types
inline constexpr int NY = 3;        // idiosyncratic income states
inline constexpr int NAGG = 7;      // aggregate productivity states
inline constexpr int NSA = NY * NAGG;      // (income, aggregate) pairs: 21
inline constexpr int NS = NSA * NTYPE;     // combined exogenous states: 42
inline constexpr int NBMAX = 100;   // debt-grid capacity (largest NB)
inline constexpr int NHMAX = 7;     // house-grid capacity
inline constexpr std::array<int, NTYPE> NB = {50, 100};  // debt-grid points per type
inline constexpr std::array<int, NTYPE> NH = {7, 7};     // house-grid points per type
inline constexpr int NK = 3;        // aggregate-capital grid points
inline constexpr int NHAGG = 1;     // aggregate housing grid points
inline constexpr int NCOEF = 2 * NAGG;  // coefficients of one forecasting rule
inline constexpr int T = 1500;      // simulated periods
inline constexpr int T1 = 100;      // final window of per-household records
inline constexpr int NKEEP = 1000;  // periods kept for the regressions (501..1500)
inline constexpr int T_DISCARD = T - NKEEP;  // 500
inline constexpr int N1 = 300;      // households in the window extracts

// Debt and house grid sizes of a patience type (1-based type).
constexpr int nb_of(int type) { return NB[type - 1]; }
constexpr int nh_of(int type) { return NH[type - 1]; }

}  // namespace olg
