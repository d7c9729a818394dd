// The solved household problem: value and policies over the household
// state (age, jh, ib, s, iK).
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "setup/dims.hpp"

namespace olg {

// Layout: ib fastest, then jh, then s, then iK, then age, so that the
// values of one (age, iK, s) form one contiguous block of NHMAX x NBMAX and
// the expectation over next states is a sum of contiguous blocks.
struct HouseholdSolution {
    static_assert(NBMAX <= std::numeric_limits<std::uint8_t>::max() &&
                      NHMAX <= std::numeric_limits<std::uint8_t>::max(),
                  "pol_b_ and pol_h_ hold a grid node in one byte each");
    static constexpr size_t kBlock = static_cast<size_t>(NHMAX) * NBMAX;  // one (age, iK, s)
    static constexpr size_t kSize = kBlock * NS * NK * NAGE;

    std::vector<double> V_ = std::vector<double>(kSize, 0.0);
    std::vector<std::uint8_t> pol_h_ = std::vector<std::uint8_t>(kSize, 0);
    std::vector<std::uint8_t> pol_b_ = std::vector<std::uint8_t>(kSize, 0);

    static constexpr size_t block(int age, int s, int iK) {
        return kBlock * (static_cast<size_t>(s - 1) +
                         static_cast<size_t>(NS) * (static_cast<size_t>(iK - 1) +
                                                    static_cast<size_t>(NK) * static_cast<size_t>(age - 1)));
    }
    static constexpr size_t at(int age, int jh, int ib, int s, int iK) {
        return block(age, s, iK) + static_cast<size_t>(jh - 1) * NBMAX + static_cast<size_t>(ib - 1);
    }
    double V(int age, int jh, int ib, int s, int iK) const { return V_[at(age, jh, ib, s, iK)]; }
    int pol_h(int age, int jh, int ib, int s, int iK) const { return pol_h_[at(age, jh, ib, s, iK)]; }
    int pol_b(int age, int jh, int ib, int s, int iK) const { return pol_b_[at(age, jh, ib, s, iK)]; }
};

}  // namespace olg
