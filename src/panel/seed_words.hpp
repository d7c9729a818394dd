// The seed words of the panel's blocks of draws, where the corrections put
// a survival draw, and how far a count check lets a count miss its target.
#pragma once

#include <cstdint>

namespace olg::panel {

inline constexpr std::int32_t kSeedSurvival = 76835;             // times t
inline constexpr std::int32_t kSeedDeathAge1 = 435;              // times t
inline constexpr std::int32_t kSeedDeath = 4315;                 // times t times a, ages 2..NAGE - 1
inline constexpr std::int32_t kSeedInitialIncome = 3461808;
inline constexpr std::int32_t kSeedInitialCorrection = 43151;    // times iy
inline constexpr std::int32_t kSeedAggregate = 985867345;
inline constexpr std::int32_t kSeedIncomeCorrection = 3151;      // times iy times t

// The seed word of the death correction of age a in period t.
inline std::int32_t death_seed(int t, int a) { return a == 1 ? kSeedDeathAge1 * t : t * a * kSeedDeath; }
// The seed word of the income correction of state iy in period t.
inline std::int32_t income_seed(int t, int iy) { return iy * t * kSeedIncomeCorrection; }

// Where a corrected survival draw is put, relative to surv(a).
inline constexpr double kShiftAge1 = 1e-6;        // both directions at age 1
inline constexpr double kShiftSurvive = 0.001;    // below surv(a): survives, ages 2..NAGE - 1
inline constexpr double kShiftDie = 0.0001;       // above surv(a): dies, ages 2..NAGE - 1

inline constexpr int kTolerance = 2;  // a count check reports misses beyond this

}  // namespace olg::panel
