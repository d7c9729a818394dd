// The distribution of the simulated economy over the household-periods of
// the statistics window: net worth (the house at the budget's price of a
// unit of housing, 1, plus savings minus debt, at the start of the period),
// financial wealth (savings minus debt), consumption and the housing lived
// in, each in the whole population, by age group and by patience type; the
// loan-to-value ratio of owners with debt (debt chosen over the house
// chosen); and the ownership rate.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/age_groups.hpp"
#include "io/run_io.hpp"
#include "simulation/window_panel.hpp"

namespace olg {

// What describes one distribution. The shares are read off the Lorenz
// curve with the households sorted by value and counted pro rata (the top
// 1 % of 150 households are 1.5 of them); the percentiles interpolate
// linearly between order statistics (p of n values sits at position
// p (n - 1) from the smallest). The Gini coefficient is
// sum_i (2i - n - 1) x_(i) / (n sum_i x_i) over the sorted values. The
// shares and the Gini coefficient need a positive total; without one
// they are not numbers.
enum DistStat : int {
    s_gini,
    s_top1,
    s_top10,
    s_bottom50,
    s_p10,
    s_p25,
    s_p50,
    s_p75,
    s_p90,
    s_p99,
    s_mean,
    kDistStats
};
inline constexpr std::array<std::string_view, kDistStats> dist_stat_name = {
    "gini", "top1_share", "top10_share", "bottom50_share", "p10", "p25", "p50", "p75", "p90", "p99", "mean"};

using DistStats = std::array<double, kDistStats>;

// The statistics of values sorted in ascending order (all not numbers for
// no values).
DistStats describe_sorted(const std::vector<double>& sorted);
// The share of the total held by the households below q (0..1) of the
// population, on the Lorenz curve of the sorted values.
double lorenz(const std::vector<double>& sorted, double total, double q);
// Percentile p (0..1) of sorted values.
double percentile(const std::vector<double>& sorted, double p);

// The figures.
enum DistFigure : int { f_net_worth, f_financial, f_consumption, f_housing, f_ltv, f_ownership, kDistFigures };
inline constexpr std::array<std::string_view, kDistFigures> dist_figure_name = {
    "net_worth", "financial_wealth", "consumption", "housing", "ltv", "ownership"};

// The groups: the whole population, the age groups, the patience types.
inline constexpr int kDistGroups = 1 + kAgeGroups + NTYPE;
std::string dist_group_name(int g);

struct Distribution {
    // stats[figure][group]: every statistic for the first four figures; the
    // percentiles and the mean for ltv; the mean (the rate) for ownership.
    std::array<std::array<DistStats, kDistGroups>, kDistFigures> stats{};
    // Lorenz curves of the whole population at 0, 1/100, ..., 1 (the first
    // four figures).
    std::array<std::array<double, 101>, 4> lorenz{};
    // Means by model age (ownership: the rate) for the age profiles.
    std::array<std::array<double, NAGE>, kDistFigures> by_age{};
};

// Every figure of the window's household-periods. Sorts each figure's
// values once per (age group, type) block and merges the blocks, the
// figures side by side.
Distribution distribution(const WindowPanel& w);

// distribution.csv: group,figure,statistic,value (the statistics that do
// not apply to a figure left out).
std::string distribution_csv(const Distribution& d);
// Whether statistic s is given for figure f.
bool dist_stat_applies(int f, int s);
// lorenz.csv: figure,population_share,share: the Lorenz curves of the whole
// population (the first four figures) at 0, 0.01, ..., 1.
std::string lorenz_csv(const Distribution& d);
// age_profiles.csv: age,figure,value: the means by real age (ownership:
// the rate; ltv: over owners with debt).
std::string age_profiles_csv(const Distribution& d);
// Writes distribution.csv, lorenz.csv and age_profiles.csv.
void write_distribution_files(const Distribution& d, const io::RunIo& rio);

}  // namespace olg
