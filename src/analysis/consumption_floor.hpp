// How often a floor on consumption raised the simulated consumption: the
// share of the household-periods of the statistics window, in all and by
// age group. A welfare figure must not be taken from floored consumption.
#pragma once

#include <array>

#include "analysis/age_groups.hpp"
#include "simulation/aggregates.hpp"

namespace olg {

struct FloorShares {
    double all = 0;
    std::array<double, kAgeGroups> by_age_group{};
};

// The shares from the simulation's counts; a group without household-periods
// has share 0.
FloorShares floor_shares(const FloorCounts& counts);

}  // namespace olg
