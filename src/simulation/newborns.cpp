/*
 * Interpolates the age-1 value table at the positions of the households of age 1 and totals the
 * results by group. add() writes only to the entries of the households it is handed, and groups()
 * folds those entries into one total per group. clear() has to come before a new simulation, or
 * its values would pile onto the old ones.
 */
#include "simulation/newborns.hpp"

#include <algorithm>

namespace olg {

double entry_value_at(const HouseholdSolution& sol, const double* age1, const Grids& grids, int type, double b,
                      double h, int s, const Bracket& K) {
    const Bracket H = interpolation_bracket(grids.h.col(type), grids.nh(type), h);
    const Bracket B = interpolation_bracket(grids.b.col(type), grids.nb(type), b);
    double v = 0.0;
    for (int jH = 0; jH < 2; ++jH)
        for (int jB = 0; jB < 2; ++jB)
            for (int jK = 0; jK < 2; ++jK) {
                const double w = H.w[jH] * B.w[jB] * K.w[jK];
                // Leaving the term out also keeps an infinite or non-number entry at an unreached
                // node from spoiling the sum, as 0 times it is not a number.
                if (w == 0.0) continue;  // a node the position does not reach
                v = v + w * age1[sol.at(1, H.idx[jH], B.idx[jB], s, K.idx[jK])];
            }
    return v;
}

void NewbornValues::clear() {
    std::fill(sum_.begin(), sum_.end(), 0.0);
    std::fill(bequest_sum_.begin(), bequest_sum_.end(), 0.0);
    std::fill(count_.begin(), count_.end(), 0u);
}

void NewbornValues::add(int t, int first, int n, const std::uint8_t* ages, const std::uint8_t* states,
                        const double* b_now, const double* h_now, const Bracket& K) {
    if (t < first_period_) return;
    for (int j = 0; j < n; ++j) {
        const size_t k = static_cast<size_t>(first + j);
        if (ages[k] != 1) continue;
        const int s = states[k], type = ch_.beta_of_s(s);
        // Entry k = 2 with type 2 and income state 1 lands at 2 kGroups + NY.
        const size_t at = k * kGroups + static_cast<size_t>(group(type, ch_.y_of_s(s)));
        sum_[at] = sum_[at] + entry_value_at(sol_, sol_.V_.data(), grids_, type, b_now[k], h_now[k], s, K);
        if (bequest_ != nullptr)
            bequest_sum_[at] =
                bequest_sum_[at] + entry_value_at(sol_, bequest_->data(), grids_, type, b_now[k], h_now[k], s, K);
        ++count_[at];
    }
}

std::array<NewbornGroup, NewbornValues::kGroups> NewbornValues::groups() const {
    std::array<NewbornGroup, kGroups> g{};
    for (int type = 1; type <= NTYPE; ++type)
        for (int y = 1; y <= NY; ++y) {
            NewbornGroup& e = g[static_cast<size_t>(group(type, y))];
            e.type = type;
            e.income_state = y;
        }
    const size_t households = sum_.size() / kGroups;
    for (size_t k = 0; k < households; ++k)
        for (size_t i = 0; i < static_cast<size_t>(kGroups); ++i) {
            const size_t at = k * kGroups + i;
            // A group that no household entered keeps count 0, so its mean() would be 0 / 0; test
            // count first.
            if (count_[at] == 0) continue;
            g[i].value_sum = g[i].value_sum + sum_[at];
            g[i].bequest_sum = g[i].bequest_sum + bequest_sum_[at];
            g[i].count += count_[at];
        }
    return g;
}

}  // namespace olg
