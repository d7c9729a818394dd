// The statistics of the distribution on small cross-sections with known
// answers, and their groups on a synthetic window of household-periods.
#include "analysis/distribution.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace olg {
namespace {

constexpr double kTight = 1e-12;

struct Known {
    const char* name;
    std::vector<double> sorted;
    DistStats want;  // gini, top1, top10, bottom50, p10, p25, p50, p75, p90, p99, mean
};

TEST(Distribution, StatisticsOfSmallCrossSectionsWithKnownAnswers) {
    std::vector<double> equal(100, 2.0), one_rich(100, 0.0);
    one_rich.back() = 5.0;
    const double nan = std::nan("");
    const Known cases[] = {
        // Gini (-3 - 2 + 3 + 12) / 40; L(0.5) = 3/10; L(0.9) = (6 + 0.6 * 4)/10;
        // L(0.99) = (6 + 0.96 * 4)/10; p10 at 0.3 between 1 and 2.
        {"1, 2, 3, 4", {1, 2, 3, 4}, {0.25, 0.016, 0.16, 0.3, 1.3, 1.75, 2.5, 3.25, 3.7, 3.97, 2.5}},
        {"equal", equal, {0, 0.01, 0.1, 0.5, 2, 2, 2, 2, 2, 2, 2}},
        // Gini (2 * 100 - 101) / 100; the top 1 % is the rich household;
        // p99 at 98.01 of 99 steps, 0.01 of the way to 5.
        {"one rich", one_rich, {0.99, 1, 1, 0, 0, 0, 0, 0, 0, 0.05, 0.05}},
        // A negative total: no shares, no Gini.
        {"in debt", {-3, -1, 1}, {nan, nan, nan, nan, -2.6, -2, -1, 0, 0.6, 0.96, -1}},
        {"one value", {7}, {0, 0.01, 0.1, 0.5, 7, 7, 7, 7, 7, 7, 7}},  // counted pro rata: equality
    };
    for (const Known& k : cases) {
        const DistStats got = describe_sorted(k.sorted);
        for (int s = 0; s < kDistStats; ++s) {
            const double w = k.want[static_cast<size_t>(s)], g = got[static_cast<size_t>(s)];
            if (std::isnan(w))
                EXPECT_TRUE(std::isnan(g)) << k.name << " " << dist_stat_name[static_cast<size_t>(s)] << " " << g;
            else
                EXPECT_NEAR(g, w, kTight) << k.name << " " << dist_stat_name[static_cast<size_t>(s)];
        }
    }
    for (double x : describe_sorted({})) EXPECT_TRUE(std::isnan(x));
}

// Two households, one impatient aged 25 (model age 6) and one patient aged
// 85 (model age 66), through every period of the window: the groups split
// them, net worth is house plus financial wealth, the loan-to-value ratio
// counts only an owner with debt.
TEST(Distribution, GroupsSplitTheWindowByAgeAndType) {
    WindowPanel w(2, 500, 1500);
    const size_t n = w.size();
    for (size_t k = 0; k < n; ++k) {
        const bool young = k % 2 == 0;
        const double t = static_cast<double>(k / 2);
        w.cell[k] = static_cast<std::uint8_t>(young ? cell_of(6, 1) : cell_of(66, 2));
        w.financial[k] = young ? -1.0 : 10.0 + t;
        w.house[k] = young ? 2.0 : 0.0;
        w.consumption[k] = young ? 1.0 : 3.0;
        w.owner[k] = young ? 1 : 0;
        w.housing[k] = young ? 2.0 : 0.5;
        w.debt_chosen[k] = young ? 1.5 : -10.0;
    }
    const Distribution d = distribution(w);
    const auto at = [&](int f, int g, int s) {
        return d.stats[static_cast<size_t>(f)][static_cast<size_t>(g)][static_cast<size_t>(s)];
    };
    const int all = 0, young = 1, old = 1 + 6, type1 = 1 + kAgeGroups, type2 = type1 + 1;
    EXPECT_EQ(dist_group_name(young), "age_20_29");
    EXPECT_EQ(dist_group_name(old), "age_80_89");
    EXPECT_EQ(dist_group_name(type2), "type2");
    const int periods = w.periods_kept;
    // The young household's net worth is 1 in every period, the old one's
    // 10 + t: their groups and types hold one each.
    for (int g : {young, type1}) {
        EXPECT_EQ(at(f_net_worth, g, s_mean), 1.0);
        EXPECT_EQ(at(f_net_worth, g, s_gini), 0.0);
        EXPECT_EQ(at(f_ownership, g, s_mean), 1.0);
        EXPECT_EQ(at(f_ltv, g, s_p50), 0.75);
    }
    for (int g : {old, type2}) {
        EXPECT_EQ(at(f_net_worth, g, s_p50), 10.0 + (periods - 1) / 2.0);
        EXPECT_EQ(at(f_ownership, g, s_mean), 0.0);
        EXPECT_TRUE(std::isnan(at(f_ltv, g, s_mean)));
        EXPECT_EQ(at(f_housing, g, s_mean), 0.5);
    }
    EXPECT_TRUE(std::isnan(at(f_net_worth, 1 + 3, s_mean)));  // nobody aged 50-59
    EXPECT_EQ(at(f_ownership, all, s_mean), 0.5);
    EXPECT_EQ(at(f_consumption, all, s_mean), 2.0);
    EXPECT_NEAR(at(f_consumption, all, s_gini), 0.25, kTight);  // half 1, half 3
    EXPECT_EQ(at(f_ltv, all, s_mean), 0.75);
    EXPECT_EQ(d.lorenz[f_consumption][0], 0.0);
    EXPECT_NEAR(d.lorenz[f_consumption][50], 0.25, kTight);
    EXPECT_EQ(d.lorenz[f_consumption][100], 1.0);
    EXPECT_EQ(d.by_age[f_net_worth][5], 1.0);
    EXPECT_TRUE(std::isnan(d.by_age[f_net_worth][6]));

    // The file: a header, a row per group, figure and statistic given.
    const std::string csv = distribution_csv(d);
    EXPECT_EQ(csv.substr(0, csv.find('\n')), "group,figure,statistic,value");
    EXPECT_NE(csv.find("\nall,ownership,mean,0.5\n"), std::string::npos);
    EXPECT_NE(csv.find("\nage_20_29,ltv,p50,0.75\n"), std::string::npos);
    EXPECT_NE(csv.find("\ntype2,ltv,mean,nan\n"), std::string::npos);
    EXPECT_EQ(csv.find("ownership,gini"), std::string::npos);
    EXPECT_EQ(csv.find("ltv,gini"), std::string::npos);
    size_t rows = 0;
    for (char c : csv) rows += c == '\n';
    EXPECT_EQ(rows, 1u + kDistGroups * (4 * kDistStats + 7 + 1));
}

}  // namespace
}  // namespace olg
