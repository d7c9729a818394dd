#include "household/search.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace olg {
namespace {

constexpr double F = 1e-300;        // floor of consumption
constexpr double Fw = 1e-300 / 2.65;  // floored consumption of a working owner
const double nan = std::numeric_limits<double>::quiet_NaN();

// A constructed option: value and consumption per debt index 1..n. The
// infeasible runs carry values that would stop the scan if they were
// compared, so the counts show that a candidate after an infeasible one is
// taken without its value.
struct Seq {
    std::vector<double> v, c;
};

struct ScanCase {
    const char* label;
    Seq seq;
    int start, top;
    double infeasible_c;
    double best;      // expected best value
    int end;          // expected start index after the scan
    int values;       // values computed: only where a comparison or the end needs one
};

TEST(MonotoneScan, ConstructedSequences) {
    const double ok = 1.0;  // a feasible consumption
    const ScanCase cases[] = {
        {"peak below the start", {{1, 3, 5, 4, 2}, {ok, ok, ok, ok, ok}}, 5, 5, F, 5, 3, 4},
        {"falls at once: keeps the start", {{5, 4, 6, 7, 3}, {ok, ok, ok, ok, ok}}, 4, 5, F, 7, 4, 2},
        {"never looks above the start", {{1, 2, 3, 9, 9}, {ok, ok, ok, ok, ok}}, 3, 5, F, 3, 3, 2},
        {"equal value moves down, strict fall stops", {{1, 4, 4, 4, 2}, {ok, ok, ok, ok, ok}}, 5, 5, F, 4, 2, 5},
        {"rises to index 1", {{9, 8, 7}, {ok, ok, ok}}, 3, 3, F, 9, 1, 3},
        // The first candidate is infeasible: the next is accepted although
        // lower; then the ordinary rule applies.
        {"infeasible start then a lower feasible one", {{-900, -60, -50}, {ok, ok, F}}, 3, 3, F, -60, 2, 2},
        {"infeasible run, then a rise and a fall", {{-70, -60, -65, -1, -2}, {ok, ok, ok, F, F}}, 5, 5, F, -60, 2, 3},
        {"an all-infeasible option walks to 1", {{-7, -8, -9}, {F, F, F}}, 3, 3, F, -7, 1, 1},
        // A scan that ended at 1 restarts at the top.
        {"restart from the top after 1", {{1, 5, 3, 2}, {ok, ok, ok, ok}}, 1, 4, F, 5, 2, 4},
        {"renter restarts at its own top", {{1, 5, 3, 2, 99}, {ok, ok, ok, ok, ok}}, 1, 3, F, 5, 2, 3},
        // Thresholds: a consumption between F / 2.65 and F is infeasible for
        // the threshold F (retirees, renters), feasible for the working
        // owner's F / 2.65; the working owner's own floor F / 2.65 is infeasible.
        {"tiny consumption, threshold F", {{-30, -950, -900}, {ok, ok, 0.5 * F}}, 3, 3, F, -30, 1, 2},
        {"tiny consumption, threshold F / 2.65", {{-30, -950, -900}, {ok, ok, 0.5 * F}}, 3, 3, Fw, -900, 3, 2},
        {"owner floor F / 2.65 is infeasible", {{-30, -950, -900}, {ok, ok, Fw}}, 3, 3, Fw, -30, 1, 2},
        // Non-numbers are accepted on either side of the comparison.
        {"non-number candidate accepted", {{2, nan, 3}, {ok, ok, ok}}, 3, 3, F, 2, 1, 3},
        {"after a non-number best", {{1, 2, nan}, {ok, ok, ok}}, 3, 3, F, 2, 2, 3},
    };
    for (const ScanCase& tc : cases) {
        int values = 0;
        int start = tc.start;
        const Seq& q = tc.seq;
        const double best = monotone_scan(
            start, tc.top, tc.infeasible_c, ScanShape{}, [&](int k) { return q.c[static_cast<size_t>(k - 1)]; },
            [&](int k, double c) {
                ++values;
                EXPECT_EQ(c, q.c[static_cast<size_t>(k - 1)]) << tc.label;
                return q.v[static_cast<size_t>(k - 1)];
            });
        EXPECT_EQ(start, tc.end) << tc.label;
        EXPECT_EQ(values, tc.values) << tc.label;
        if (std::isnan(tc.best)) {
            EXPECT_TRUE(std::isnan(best)) << tc.label;
        } else {
            EXPECT_EQ(best, tc.best) << tc.label;
        }
    }
}

// Carried across a descending sequence of problems, the start follows the
// optimum down and, after reaching 1, starts again at the top.
TEST(MonotoneScan, StartCarriesAcrossProblemsAndResetsAfterOne) {
    const std::vector<std::vector<double>> problems = {
        {1, 2, 3, 5, 4},  // peak 4
        {1, 4, 3, 2, 1},  // peak 2, found from 4
        {9, 4, 3, 2, 1},  // peak 1
        {1, 2, 3, 4, 6},  // restart at the top: peak 5 at once
    };
    const int expected[] = {4, 2, 1, 5};
    int start = 5;
    for (size_t i = 0; i < problems.size(); ++i) {
        monotone_scan(
            start, 5, F, ScanShape{}, [](int) { return 1.0; },
            [&](int k, double) { return problems[i][static_cast<size_t>(k - 1)]; });
        EXPECT_EQ(start, expected[i]) << "problem " << i;
    }
}

// The scan as the rule reads, evaluating every candidate it visits.
double plain_scan(int& start, int top, double infeasible_c, const Seq& q) {
    if (start == 1) start = top;
    double best = q.v[static_cast<size_t>(start - 1)];
    double cprev = q.c[static_cast<size_t>(start - 1)];
    for (int k = start - 1; k >= 1; --k) {
        const double v = q.v[static_cast<size_t>(k - 1)];
        if (cprev <= infeasible_c || v >= best || std::isnan(v) || std::isnan(best)) {
            best = v;
            start = k;
            cprev = q.c[static_cast<size_t>(k - 1)];
        } else {
            break;
        }
    }
    return best;
}

// Random options shaped like the household's: infeasible at the floor
// below some index, feasible up to the limit index ktop, infeasible above
// it; values with ties and the odd non-number; random starts and tops.
// With or without the shape, the scan must make the plain scan's choice.
TEST(MonotoneScan, SameChoicesAsThePlainScan) {
    std::mt19937 rng(12345);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto same = [](double a, double b) { return std::isnan(a) ? std::isnan(b) : a == b; };
    for (int trial = 0; trial < 20000; ++trial) {
        const int n = uni(1, 25);
        const int ktop = uni(0, n);
        const int kfloor = uni(0, ktop);
        const double thr = uni(0, 1) ? F : Fw;
        Seq q;
        for (int k = 1; k <= n; ++k) {
            const double c = k > ktop ? thr : k <= kfloor ? (uni(0, 1) ? thr : 0.5 * thr) : 0.1 * (k - kfloor);
            double v = uni(0, 40) == 0 ? nan : static_cast<double>(uni(-6, 6));
            if (c <= thr) v -= 100.0 * uni(0, 1);
            q.c.push_back(c);
            q.v.push_back(v);
        }
        const int top = uni(1, n);
        int s_plain = uni(1, top), s_known = s_plain, s_unknown = s_plain;
        const int s_start = s_plain;
        bool has_nan = false;
        for (double v : q.v) has_nan = has_nan || std::isnan(v);
        const double b_plain = plain_scan(s_plain, top, thr, q);
        auto cons = [&](int k) { return q.c[static_cast<size_t>(k - 1)]; };
        auto value = [&](int k, double) { return q.v[static_cast<size_t>(k - 1)]; };
        const double b_known = monotone_scan(s_known, top, thr, ScanShape{true, ktop, thr}, cons, value);
        const double b_unknown = monotone_scan(s_unknown, top, thr, ScanShape{}, cons, value);
        ASSERT_EQ(s_known, s_plain) << "trial " << trial;
        ASSERT_EQ(s_unknown, s_plain) << "trial " << trial;
        ASSERT_TRUE(same(b_known, b_plain) && same(b_unknown, b_plain)) << "trial " << trial;
        // An order that tells the truth or nothing (never for a non-number)
        // leaves the choice as it is; values are taken only where it is
        // silent and at the end, so an order that always tells takes one.
        for (int tells : {1, 2}) {
            int s_told = s_start, values = 0;
            auto counted = [&](int k, double) {
                ++values;
                return q.v[static_cast<size_t>(k - 1)];
            };
            auto order = [&](int k, double, double) {
                const double v = q.v[static_cast<size_t>(k - 1)], best = q.v[static_cast<size_t>(k)];
                if (std::isnan(v) || std::isnan(best) || (tells == 1 && uni(0, 1) == 0)) return 0;
                return v < best ? -1 : 1;
            };
            const double b_told = monotone_scan(s_told, top, thr, ScanShape{true, ktop, thr}, cons, counted, order);
            ASSERT_EQ(s_told, s_plain) << "trial " << trial;
            ASSERT_TRUE(same(b_told, b_plain)) << "trial " << trial;
            if (tells == 2 && !has_nan) {
                ASSERT_EQ(values, 1) << "trial " << trial;
            }
        }
    }
}

// With a known shape, a scan that starts above the limit or meets an
// infeasible candidate within it crosses the run without visiting it.
TEST(MonotoneScan, KnownShapeCrossesInfeasibleRunsInOneStep) {
    const int n = 60, ktop = 40, kfloor = 10;
    Seq q;
    for (int k = 1; k <= n; ++k) {
        q.c.push_back(k > ktop ? F : k <= kfloor ? F : 1.0);
        q.v.push_back(k > ktop || k <= kfloor ? -1000.0 : -std::abs(k - 15.0));
    }
    struct Case {
        int start;
        int end, visited;
    } const cases[] = {
        {60, 15, 27},  // jumps to 40, then visits 40 down to 14
        {8, 1, 2},     // infeasible at the floor: straight to index 1
        {41, 15, 27},
    };
    for (const Case& c : cases) {
        int visited = 0, start = c.start;
        monotone_scan(
            start, n, F, ScanShape{true, ktop, F},
            [&](int k) {
                ++visited;
                return q.c[static_cast<size_t>(k - 1)];
            },
            [&](int k, double) { return q.v[static_cast<size_t>(k - 1)]; });
        EXPECT_EQ(start, c.end) << c.start;
        EXPECT_EQ(visited, c.visited) << c.start;
    }
}

TEST(BestOption, LargestValueSmallestIndexNonNumbersPassedOver) {
    struct Case {
        std::vector<double> v;
        int index;
    } const cases[] = {
        {{1, 3, 2}, 2},
        {{3, 1, 3}, 1},          // tie: the smallest next house
        {{nan, 2, 5, 5}, 3},     // a leading non-number is passed over
        {{4, nan, 5}, 3},
        {{nan, nan}, 1},         // nothing but non-numbers: index 1
    };
    for (const Case& c : cases) {
        const BestOption b = best_option(c.v.data(), static_cast<int>(c.v.size()));
        EXPECT_EQ(b.index, c.index);
        const double want = c.v[static_cast<size_t>(c.index - 1)];
        if (std::isnan(want)) {
            EXPECT_TRUE(std::isnan(b.value));
        } else {
            EXPECT_EQ(b.value, want);
        }
    }
}

}  // namespace
}  // namespace olg
