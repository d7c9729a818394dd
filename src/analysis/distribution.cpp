/*
 * Turns the columns of a WindowPanel into summary statistics, Lorenz curves and age means, and
 * writes them as CSV tables. distribution() takes one figure at a time: value_of picks the values,
 * which are gathered into one block per age group and type; the blocks are sorted once and then
 * merged for the whole population, the age groups and the types. describe_sorted, percentile and
 * lorenz_points rely on ascending input and do not check it. The CSV functions only format a
 * finished Distribution.
 */
#include "analysis/distribution.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/number_text.hpp"

namespace olg {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Sums of the first j sorted values, for ascending j, in one pass.
std::vector<double> prefix_sums(const std::vector<double>& sorted, const std::vector<size_t>& at) {
    std::vector<double> out(at.size());
    double sum = 0;
    size_t i = 0;
    for (size_t k = 0; k < at.size(); ++k) {
        // i carries over from one entry of at to the next, so the sum is not restarted; this is
        // why the entries must ascend.
        for (; i < at[k]; ++i) sum = sum + sorted[i];
        out[k] = sum;
    }
    return out;
}

// The Lorenz curve at the population shares qs (ascending), pro rata.
std::vector<double> lorenz_points(const std::vector<double>& sorted, double total, const std::vector<double>& qs) {
    const size_t n = sorted.size();
    std::vector<size_t> at(qs.size());
    std::vector<double> frac(qs.size());
    for (size_t k = 0; k < qs.size(); ++k) {
        // The share becomes a count of households, whole part and fraction. With values 1, 2, 3,
        // 4, 10 and q = 0.5, h is 2.5: two whole households and half of the third give (1 + 2 +
        // 1.5) / 20 = 0.225.
        const double h = qs[k] * static_cast<double>(n);
        size_t j = static_cast<size_t>(std::floor(h));
        if (j > n) j = n;
        at[k] = j;
        frac[k] = j < n ? h - static_cast<double>(j) : 0.0;
    }
    const std::vector<double> sums = prefix_sums(sorted, at);
    std::vector<double> out(qs.size());
    for (size_t k = 0; k < qs.size(); ++k) {
        const double part = at[k] < n ? frac[k] * sorted[at[k]] : 0.0;
        out[k] = (sums[k] + part) / total;
    }
    return out;
}

// The (age group, type) block of a cell.
int block_of(int cell) {
    // A cell counts ages fastest: cell = (type - 1) * NAGE + (age - 1). A block number turns this
    // round, with the type running fastest within an age group.
    const int a = cell % NAGE + 1, type = cell / NAGE + 1;
    return age_group_of(a) * NTYPE + (type - 1);
}
constexpr int kBlocks = kAgeGroups * NTYPE;

// The sorted union of sorted blocks.
std::vector<double> merged(const std::vector<const std::vector<double>*>& parts) {
    std::vector<double> out;
    for (const std::vector<double>* p : parts) {
        const size_t mid = out.size();
        out.insert(out.end(), p->begin(), p->end());
        std::inplace_merge(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(mid), out.end());
    }
    return out;
}

// The value of figure f of household-period k; false when the
// household-period has none (ltv of a household without a mortgage).
bool value_of(const WindowPanel& w, int f, size_t k, double& x) {
    switch (f) {
        case f_net_worth: x = w.house[k] + w.financial[k]; return true;
        case f_financial: x = w.financial[k]; return true;
        case f_consumption: x = w.consumption[k]; return true;
        case f_housing: x = w.housing[k]; return true;
        case f_ltv:
            // The negated comparison also turns away a debt that is not a number. x stays unset
            // here, so the caller must test the result before reading it.
            if (w.owner[k] == 0 || !(w.debt_chosen[k] > 0.0)) return false;
            x = w.debt_chosen[k] / w.housing[k];
            return true;
        default: x = w.owner[k]; return true;
    }
}

}  // namespace

double percentile(const std::vector<double>& sorted, double p) {
    const size_t n = sorted.size();
    if (n == 0) return kNaN;
    const double h = p * static_cast<double>(n - 1);
    const size_t lo = static_cast<size_t>(std::floor(h));
    // Position n - 1 has no upper neighbour, so p = 1 and a single value end here. Otherwise, for
    // 1, 2, 3, 4, 10 and p = 0.9, h is 3.6 and the result is 4 + 0.6 * (10 - 4) = 7.6.
    if (lo + 1 >= n) return sorted[n - 1];
    return sorted[lo] + (h - static_cast<double>(lo)) * (sorted[lo + 1] - sorted[lo]);
}

double lorenz(const std::vector<double>& sorted, double total, double q) {
    return lorenz_points(sorted, total, {q})[0];
}

DistStats describe_sorted(const std::vector<double>& v) {
    DistStats s;
    s.fill(kNaN);
    const size_t n = v.size();
    if (n == 0) return s;
    double total = 0, weighted = 0;
    const double nd = static_cast<double>(n);
    for (size_t i = 0; i < n; ++i) {
        total = total + v[i];
        // i + 1 is the rank counted from 1, so the weights run from -(n - 1) to n - 1. For 1, 2,
        // 3, 4, 10 they are -4, -2, 0, 2, 4, which sums to 40 and gives a Gini coefficient of 40 /
        // (5 * 20) = 0.4.
        weighted = weighted + (2.0 * static_cast<double>(i + 1) - nd - 1.0) * v[i];
    }
    s[s_mean] = total / nd;
    if (total > 0.0) {
        s[s_gini] = weighted / (nd * total);
        const std::vector<double> L = lorenz_points(v, total, {0.5, 0.9, 0.99});
        s[s_bottom50] = L[0];
        s[s_top10] = 1.0 - L[1];
        s[s_top1] = 1.0 - L[2];
    }
    const double ps[] = {0.10, 0.25, 0.50, 0.75, 0.90, 0.99};
    // ps follows the order of s_p10 to s_p99 in DistStat, so a percentile added to one must be
    // added to the other at the same place, and the count of 6 raised.
    for (int k = 0; k < 6; ++k) s[static_cast<size_t>(s_p10 + k)] = percentile(v, ps[k]);
    return s;
}

std::string dist_group_name(int g) {
    // The numbering is the one distribution() fills stats by: 0, then the age groups from 1, then
    // the types.
    if (g == 0) return "all";
    if (g <= kAgeGroups) return age_group_name(g - 1);
    return "type" + std::to_string(g - kAgeGroups);
}

bool dist_stat_applies(int f, int s) {
    if (f == f_ownership) return s == s_mean;
    // Relies on DistStat listing the percentiles and the mean after the Gini coefficient and the
    // shares.
    if (f == f_ltv) return s >= s_p10;
    return true;
}

Distribution distribution(const WindowPanel& w) {
    Distribution d;
    const size_t n = w.size();
    for (int f = 0; f < kDistFigures; ++f) {
        // The figure's values by block, each block in household order.
        std::vector<std::vector<double>> blocks(kBlocks);
        std::array<double, NAGE> age_sum{};
        std::array<long long, NAGE> age_count{};
        for (size_t k = 0; k < n; ++k) {
            double x;
            if (!value_of(w, f, k, x)) continue;
            blocks[static_cast<size_t>(block_of(w.cell[k]))].push_back(x);
            const size_t a = static_cast<size_t>(w.cell[k] % NAGE);
            age_sum[a] = age_sum[a] + x;
            ++age_count[a];
        }
        for (int a = 0; a < NAGE; ++a)
            d.by_age[static_cast<size_t>(f)][static_cast<size_t>(a)] =
                age_count[static_cast<size_t>(a)] > 0
                    ? age_sum[static_cast<size_t>(a)] / static_cast<double>(age_count[static_cast<size_t>(a)])
                    : kNaN;
        // The rate of owners needs no order.
#pragma omp parallel for schedule(dynamic, 1) if (f != f_ownership)
        for (int b = 0; b < kBlocks; ++b)
            if (f != f_ownership) std::sort(blocks[static_cast<size_t>(b)].begin(), blocks[static_cast<size_t>(b)].end());

        auto& stats = d.stats[static_cast<size_t>(f)];
        std::vector<const std::vector<double>*> all;
        // The merges below read the blocks through these pointers, so blocks must not be resized
        // from here on.
        for (const auto& b : blocks) all.push_back(&b);
        {
            const std::vector<double> v = merged(all);
            stats[0] = describe_sorted(v);
            if (f < 4) {
                std::vector<double> qs(101);
                for (int q = 0; q <= 100; ++q) qs[static_cast<size_t>(q)] = q / 100.0;
                double total = 0;
                // Summing in the same ascending order as prefix_sums makes the curve's last point
                // total / total, exactly 1 for a positive total. An empty window gives 0 / 0, a
                // curve of NaN.
                for (double x : v) total = total + x;
                const std::vector<double> L = lorenz_points(v, total, qs);
                std::copy(L.begin(), L.end(), d.lorenz[static_cast<size_t>(f)].begin());
            }
        }
        for (int g = 0; g < kAgeGroups; ++g) {
            std::vector<const std::vector<double>*> parts;
            for (int t = 0; t < NTYPE; ++t) parts.push_back(&blocks[static_cast<size_t>(g * NTYPE + t)]);
            stats[static_cast<size_t>(1 + g)] = describe_sorted(merged(parts));
        }
        for (int t = 0; t < NTYPE; ++t) {
            std::vector<const std::vector<double>*> parts;
            for (int g = 0; g < kAgeGroups; ++g) parts.push_back(&blocks[static_cast<size_t>(g * NTYPE + t)]);
            stats[static_cast<size_t>(1 + kAgeGroups + t)] = describe_sorted(merged(parts));
        }
    }
    return d;
}

std::string distribution_csv(const Distribution& d) {
    std::string out = "group,figure,statistic,value\n";
    for (int g = 0; g < kDistGroups; ++g)
        for (int f = 0; f < kDistFigures; ++f)
            for (int s = 0; s < kDistStats; ++s) {
                // Rows are left out by figure, not by value: a statistic that applies but is NaN
                // still gets its row.
                if (!dist_stat_applies(f, s)) continue;
                out += dist_group_name(g) + "," + std::string(dist_figure_name[static_cast<size_t>(f)]) + "," +
                       std::string(dist_stat_name[static_cast<size_t>(s)]) + "," +
                       number_text(d.stats[static_cast<size_t>(f)][static_cast<size_t>(g)][static_cast<size_t>(s)]) +
                       "\n";
            }
    return out;
}

std::string lorenz_csv(const Distribution& d) {
    std::string out = "figure,population_share,share\n";
    for (int f = 0; f < 4; ++f)
        for (int q = 0; q <= 100; ++q)
            out += std::string(dist_figure_name[static_cast<size_t>(f)]) + "," + number_text(q / 100.0) + "," +
                   number_text(d.lorenz[static_cast<size_t>(f)][static_cast<size_t>(q)]) + "\n";
    return out;
}

// Model age 1 is written as age 20, hence the offset of 19.
std::string age_profiles_csv(const Distribution& d) {
    std::string out = "age,figure,value\n";
    for (int f = 0; f < kDistFigures; ++f)
        for (int a = 1; a <= NAGE; ++a)
            out += std::to_string(a + 19) + "," + std::string(dist_figure_name[static_cast<size_t>(f)]) + "," +
                   number_text(d.by_age[static_cast<size_t>(f)][static_cast<size_t>(a - 1)]) + "\n";
    return out;
}

void write_distribution_files(const Distribution& d, const io::RunIo& rio) {
    // All three texts are complete before the first file is opened for replacement.
    const std::pair<const char*, std::string> files[] = {
        {"distribution.csv", distribution_csv(d)}, {"lorenz.csv", lorenz_csv(d)}, {"age_profiles.csv", age_profiles_csv(d)}};
    for (const auto& [name, text] : files) {
        auto f = rio.open(name, io::Mode::Replace);
        f.text(text);
        f.close();
    }
}

}  // namespace olg
