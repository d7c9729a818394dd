/*
 * Adds up the per-age counts of households and floored households, in total and by age group, and
 * divides only at the end, so that each share weighs ages by their number of households.
 */
#include "analysis/consumption_floor.hpp"

namespace olg {

FloorShares floor_shares(const FloorCounts& counts) {
    FloorShares s;
    long long households = 0, floored = 0;
    std::array<long long, kAgeGroups> group_households{}, group_floored{};
    for (int a = 1; a <= NAGE; ++a) {
        const size_t i = static_cast<size_t>(a - 1), g = static_cast<size_t>(age_group_of(a));
        households += counts.households[i];
        floored += counts.floored[i];
        group_households[g] += counts.households[i];
        group_floored[g] += counts.floored[i];
    }
    // Without household-periods the division is skipped and the share keeps its initial 0.
    if (households > 0) s.all = static_cast<double>(floored) / static_cast<double>(households);
    for (size_t g = 0; g < s.by_age_group.size(); ++g)
        if (group_households[g] > 0)
            s.by_age_group[g] = static_cast<double>(group_floored[g]) / static_cast<double>(group_households[g]);
    return s;
}

}  // namespace olg
