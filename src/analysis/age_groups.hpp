// The age groups the analyses report by: real ages 20-29, 30-39, ...,
// 80-89 (model age a is real age a + 19), ten model ages each.
#pragma once

#include <string>

#include "setup/dims.hpp"

namespace olg {

inline constexpr int kAgesPerGroup = 10;
inline constexpr int kAgeGroups = (NAGE + kAgesPerGroup - 1) / kAgesPerGroup;

// The group (0-based) of model age a.
inline int age_group_of(int a) { return (a - 1) / kAgesPerGroup; }

// "age_20_29" for group 0: the real ages the group spans.
inline std::string age_group_name(int g) {
    const int first = 20 + kAgesPerGroup * g;
    const int last = first + kAgesPerGroup - 1;
    return "age_" + std::to_string(first) + "_" + std::to_string(last);
}

}  // namespace olg
