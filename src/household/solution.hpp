// The solved household problem: value and policies over the household
// state (age, jh, ib, s, iK).
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "setup/dims.hpp"

namespace olg {

// Layout: ib fastest, then jh, then s, then iK, then age, so that the
// values of one (age, iK, s) form one contiguous block of NHMAX rows of
// NBMAX debt points (GridSizes::block) and the expectation over next states
// is a sum of contiguous blocks. Allocated once for the grid sizes of a run.
struct HouseholdSolution {
    static_assert(kMaxNB <= std::numeric_limits<std::uint16_t>::max() &&
                      kMaxNH <= std::numeric_limits<std::uint8_t>::max(),
                  "pol_b_ holds a debt node in 16 bits and pol_h_ a house node in one byte");

    explicit HouseholdSolution(const GridSizes& sizes)
        : n(sizes),
          block_entries(sizes.block()),
          entries(household_states(sizes)),
          V_(entries, 0.0),
          pol_h_(entries, 0),
          pol_b_(entries, 0) {}

    GridSizes n;   // the grid sizes
    size_t block_entries;  // entries of one (age, s, iK)
    size_t entries;        // entries of all ages
    std::vector<double> V_;
    std::vector<std::uint8_t> pol_h_;
    std::vector<std::uint16_t> pol_b_;

    size_t block(int age, int s, int iK) const {
        return block_entries * (static_cast<size_t>(s - 1) +
                         static_cast<size_t>(NS) * (static_cast<size_t>(iK - 1) +
                                                    static_cast<size_t>(n.NK) * static_cast<size_t>(age - 1)));
    }
    // Distance between the rows of neighbouring current houses.
    size_t row() const { return static_cast<size_t>(n.NBMAX); }
    size_t at(int age, int jh, int ib, int s, int iK) const {
        return block(age, s, iK) + static_cast<size_t>(jh - 1) * row() + static_cast<size_t>(ib - 1);
    }
    double V(int age, int jh, int ib, int s, int iK) const { return V_[at(age, jh, ib, s, iK)]; }
    int pol_h(int age, int jh, int ib, int s, int iK) const { return pol_h_[at(age, jh, ib, s, iK)]; }
    int pol_b(int age, int jh, int ib, int s, int iK) const { return pol_b_[at(age, jh, ib, s, iK)]; }
};

}  // namespace olg
