// The two demographic inputs: survival probabilities and the age
// distribution of the population.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "setup/dims.hpp"
#include "setup/one_based.hpp"

namespace olg {

struct Demography {
    Vec1<double, NAGE> surv;   // probability of surviving from age a to a + 1
    Vec1<double, NAGE> p_age;  // population share of age a, normalised to sum 1
};

inline constexpr const char* kSurvivalFile = "survival_probability.text";
inline constexpr const char* kAgeFile = "age_distribution.text";

// Parses the survival file (F5.1 fields) and the age-distribution file
// (F11.1 fields) from their texts. The shares are normalised by their sum.
// Throws InputError naming the file, the line and the problem for: fewer
// than NAGE records, a field that is not a number, a survival probability
// outside [0, 1], a survival probability at the last age other than 0, a
// negative share, shares that sum to zero.
Demography parse_demography(std::string_view survival_text, std::string_view age_text,
                            const std::string& survival_name, const std::string& age_name);

// Reads both files from `dir`.
Demography read_demography(const std::filesystem::path& dir);

// Sum of the NAGE shares in age order.
double sum_p_age(const Demography& d);

}  // namespace olg
