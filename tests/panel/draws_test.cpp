// The panel's uniform generator, the exact-count selection and the walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ranges>
#include <set>
#include <utility>
#include <vector>

#include "panel/draws.hpp"

namespace olg::panel {
namespace {

// The two recurrences evaluated directly in 64-bit arithmetic.
struct Wide {
    std::int64_t s1, s2;
    explicit Wide(std::int64_t S) : s1(S), s2(2147483398) {}
    double next() {
        s1 = 40014 * s1 % 2147483563;
        s2 = 40692 * s2 % 2147483399;
        std::int64_t z = s1 - s2;
        if (z < 1) z += 2147483562;
        return static_cast<double>(z) * 4.65661305739176e-10;
    }
};

TEST(Draws, MatchTheRecurrencesAfterEveryReseed) {
    // Seeds of the panel: the smallest, a survival seed, the largest death
    // seed (69 x 1500 x 4315), the fixed block seeds and the largest word.
    const std::int32_t seeds[] = {1, 76835 * 2, 69 * 1500 * 4315, 3461808, 985867345, 43151 * 3,
                                  2147483562};
    Draws d;
    for (std::int32_t S : seeds) {
        d.reseed(S);
        EXPECT_EQ(d.seed_word(), S);
        Wide w(S);
        for (int k = 0; k < 20000; ++k) {
            const double x = d.uniform();
            ASSERT_EQ(x, w.next()) << "seed " << S << " draw " << k + 1;
            ASSERT_GT(x, 0.0);
            ASSERT_LT(x, 1.0);
        }
    }
    // Reseeding restarts the stream whatever came before.
    d.reseed(3461808);
    const double first = d.uniform();
    d.uniform();
    d.reseed(3461808);
    EXPECT_EQ(d.uniform(), first);
}

TEST(Draws, AStreamKeepsTheSeedWordAndStartsFromAWordOfItsOwn) {
    // The smallest and the largest seed word and two of the panel's.
    for (std::int32_t S : {1, 76835 * 2, 985867345, 2147483562}) {
        EXPECT_EQ(stream_word(S, 0), S);
        std::set<std::int32_t> words;
        for (int seed : {0, 1, 2, 7, 999999, 1000000}) {
            const std::int32_t w = stream_word(S, seed);
            EXPECT_GE(w, 1) << S << " " << seed;
            EXPECT_LE(w, kM1 - 1) << S << " " << seed;
            words.insert(w);
            Draws d(seed);
            d.reseed(S);
            EXPECT_EQ(d.seed_word(), S);  // the chain of seed words is the stream's own
            Wide from(w);
            ASSERT_EQ(d.uniform(), from.next()) << S << " " << seed;
        }
        EXPECT_EQ(words.size(), 6u) << S;
    }
    // Another stream named at the reseeding: the generator's own stream stays for the next.
    Draws d(7);
    d.reseed(985867345, 0);
    EXPECT_EQ(d.uniform(), Wide(985867345).next());
    d.reseed(985867345);
    EXPECT_EQ(d.uniform(), Wide(stream_word(985867345, 7)).next());
}

TEST(Draws, BlockFillEqualsSuccessiveDraws) {
    // Block lengths around the chunk size of the parallel fill.
    for (size_t n : {size_t{0}, size_t{1}, size_t{2047}, size_t{2048}, size_t{2049}, size_t{9001}, size_t{40000}}) {
        Draws one, block;
        one.reseed(985867345 + 3);
        block.reseed(985867345 + 3);
        std::vector<double> v(n);
        block.fill(v.data(), n);
        for (size_t k = 0; k < n; ++k) ASSERT_EQ(v[k], one.uniform()) << "n " << n << " draw " << k + 1;
        EXPECT_EQ(block.uniform(), one.uniform()) << "the stream continues after a block of " << n;
    }
}

TEST(Draws, SkippingAheadLandsOnTheDrawsThatFollow) {
    // Jumps of sizes around the lanes of a block fill and up to a long
    // block, on stream 0 and on another population seed's stream: after
    // skip(k) the next draws are draws k + 1, k + 2, ...
    for (int stream : {0, 7}) {
        for (std::int32_t S : {76835 * 1500, 2147483562}) {
            Draws seq(stream);
            seq.reseed(S);
            std::vector<double> v(20000);
            seq.fill(v.data(), v.size());
            for (std::uint64_t k : {0ull, 1ull, 3ull, 4ull, 5ull, 1023ull, 9001ull, 19990ull}) {
                Draws d(stream);
                d.reseed(S);
                d.skip(k);
                for (size_t j = k; j < k + 8 && j < v.size(); ++j)
                    ASSERT_EQ(d.uniform(), v[j]) << "stream " << stream << " seed " << S << " skip " << k;
            }
        }
    }
}

TEST(Draws, ExtremesStayInsideTheOpenInterval) {
    // z runs over 1 .. kM1 - 1.
    EXPECT_GT(1.0 * kScale, 0.0);
    EXPECT_LT(static_cast<double>(kM1 - 1) * kScale, 1.0 - 4e-10);
    EXPECT_LT(kScale, 1.0 / kM1);
}

TEST(StateOfDraw, FirstStateWhoseCumulativeValueIsNotBelowTheDraw) {
    const double cum[3] = {0.25, 0.75, 1.0};
    struct Case {
        double x;
        int state;
    } cases[] = {{1e-10, 1}, {0.25, 1}, {std::nextafter(0.25, 1.0), 2}, {0.75, 2}, {0.9, 3},
                 // rounding left the last cumulative value below the draw
                 {std::nextafter(1.0, 2.0), 3}};
    for (const auto& c : cases) EXPECT_EQ(state_of_draw(c.x, cum, 3), c.state) << c.x;
}

// The first n draws after reseeding with S, sorted.
std::vector<double> sorted_draws(std::int32_t S, int n) {
    Draws d;
    d.reseed(S);
    std::vector<double> v(static_cast<size_t>(n));
    for (auto& x : v) x = d.uniform();
    std::sort(v.begin(), v.end());
    return v;
}

TEST(Select, OneDrawWithoutSortForASinglePick) {
    Draws d, fresh;
    Selector sel;
    fresh.reseed(4315 * 7);
    const double v1 = fresh.uniform(), v2 = fresh.uniform();
    const auto r = sel.select(d, 1, 1000.0, 4315 * 7);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], nint(999.0 * v1 + 1.0));
    // Exactly one draw was taken and the seed word is the selection's.
    EXPECT_EQ(d.seed_word(), 4315 * 7);
    EXPECT_EQ(d.uniform(), v2);
}

TEST(Select, SpreadPicksAreTheRoundedPositionsOfTheSortedDraws) {
    // In a large pool a handful of picks never clash: they are the rounded
    // positions (M - 1) v + 1 of the sorted draws.
    Draws d;
    Selector sel;
    const std::int32_t S = 43151 * 2;
    const auto v = sorted_draws(S, 4);
    std::vector<int> expect;
    for (double x : v) expect.push_back(nint((1e6 - 1.0) * x + 1.0));
    ASSERT_TRUE(std::adjacent_find(expect.begin(), expect.end()) == expect.end());
    const auto r = sel.select(d, 4, 1e6, S);
    EXPECT_EQ(std::vector<int>(r.begin(), r.end()), expect);
}

TEST(Select, OnePoolMemberTakesOnlyTheFirstPick) {
    Draws d;
    Selector sel;
    const auto r = sel.select(d, 3, 1.0, 435 * 9);
    EXPECT_EQ(std::vector<int>(r.begin(), r.end()), (std::vector<int>{1, 1, 1}));
    std::vector<int> moved;
    const bool complete = walk(r, std::views::iota(1, 11), [](int i) { return i == 4; },
                               [&](int i) { moved.push_back(i); });
    EXPECT_FALSE(complete);
    EXPECT_EQ(moved, std::vector<int>{4});
}

TEST(Select, EmptyPoolMovesNobody) {
    Draws d;
    Selector sel;
    const auto r = sel.select(d, 2, 0.0, 3151 * 4);
    for (int x : r) EXPECT_TRUE(x == 0 || x == 1) << x;
    int moves = 0;
    EXPECT_FALSE(walk(r, std::views::iota(1, 11), [](int) { return false; }, [&](int) { ++moves; }));
    EXPECT_EQ(moves, 0);
}

TEST(Select, ClashAtTheTopTakesTheLowestFreePosition) {
    // Pool of two, two picks: both draws above 1/2 put both positions at 2;
    // the second goes to the free position 1 and the picks are re-sorted.
    std::int32_t S = 1;
    while (sorted_draws(S, 2)[0] <= 0.5) ++S;
    Draws d;
    Selector sel;
    const auto r = sel.select(d, 2, 2.0, S);
    EXPECT_EQ(std::vector<int>(r.begin(), r.end()), (std::vector<int>{1, 2}));
}

// The selection as first written: every clash check rounds both positions
// afresh with the library's rounding.
std::vector<int> select_directly(int n, double M, std::int32_t S) {
    std::vector<double> p = sorted_draws(S, n);
    const auto round = [](double x) { return static_cast<int>(std::lround(x)); };
    for (size_t k = 0; k < p.size(); ++k) {
        p[k] = (M - 1.0) * p[k] + 1.0;
        for (size_t l = 0; l < k; ++l) {
            if (round(p[l]) != round(p[k])) continue;
            if (round(p[k]) < M) {
                p[k] = p[k] + 1.0;
            } else {
                for (int j = 1; j <= M; ++j) {
                    bool taken = false;
                    for (size_t m = 0; m <= k && !taken; ++m) taken = round(p[m]) == j;
                    if (!taken) {
                        p[k] = j;
                        std::sort(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(k + 1));
                        break;
                    }
                }
            }
        }
    }
    std::vector<int> r;
    for (double x : p) r.push_back(round(x));
    return r;
}

TEST(Select, EqualsTheSelectionRoundedAfresh) {
    // Crowded pools (clashes below and at the top), roomy ones and pools
    // too small for the picks.
    Draws d;
    Selector sel;
    for (int M : {0, 1, 2, 5, 8, 40, 1000}) {
        for (int n : {1, 2, 3, 7, 12, 40}) {
            for (std::int32_t S = 1; S <= 60; ++S) {
                const auto r = sel.select(d, n, M, S * 3151);
                ASSERT_EQ(std::vector<int>(r.begin(), r.end()), select_directly(n, M, S * 3151))
                    << "M " << M << " n " << n << " S " << S;
            }
        }
    }
}

TEST(Select, PicksAreIncreasingAndDistinctWhenThePoolHasRoom) {
    // Small pools with n close to M force clashes, many at the top.
    Draws d;
    Selector sel;
    int top_clashes = 0;
    for (int M = 2; M <= 8; ++M) {
        for (int n = std::max(1, M - 2); n <= M; ++n) {
            for (std::int32_t S = 1; S <= 400; ++S) {
                // Would pushing every clash one up run past the top?
                int q = 0;
                bool over = false;
                for (double x : sorted_draws(S, n)) {
                    q = std::max(nint((M - 1.0) * x + 1.0), q + 1);
                    over = over || q > M;
                }
                top_clashes += over ? 1 : 0;
                const auto r = sel.select(d, n, M, S);
                ASSERT_GE(r.front(), 1) << "M " << M << " n " << n << " S " << S;
                ASSERT_LE(r.back(), M) << "M " << M << " n " << n << " S " << S;
                for (size_t k = 1; k < r.size(); ++k)
                    ASSERT_LT(r[k - 1], r[k]) << "M " << M << " n " << n << " S " << S;
            }
        }
    }
    EXPECT_GT(top_clashes, 100);
}

TEST(Walk, MovesTheKthPoolMemberAndStopsAfterTheLastPick) {
    std::vector<int> seen, moved;
    const std::vector<int> picks = {2, 3};
    // Pool: even households.
    const bool complete = walk(std::span<const int>(picks), std::views::iota(1, 21),
                               [&](int i) {
                                   seen.push_back(i);
                                   return i % 2 == 0;
                               },
                               [&](int i) { moved.push_back(i); });
    EXPECT_TRUE(complete);
    EXPECT_EQ(moved, (std::vector<int>{4, 6}));
    EXPECT_EQ(seen.back(), 6);  // nobody after the last move is looked at
}

TEST(Walk, ByteCountingWalkMovesTheSameHouseholds) {
    // Bytes 1..3 over 300 households (several blocks), the pool is byte 2,
    // and a move changes the byte so later counts must not see it.
    Draws d;
    d.reseed(12345);
    std::vector<std::uint8_t> base(300);
    for (auto& b : base) b = static_cast<std::uint8_t>(1 + static_cast<int>(3.0 * d.uniform()));
    const int members = static_cast<int>(std::count(base.begin() + 10, base.begin() + 290, 2));
    ASSERT_GT(members, 65);
    // Picks and the number of moves they make (a duplicate or a pick beyond
    // the pool stops the moves).
    const std::vector<std::pair<std::vector<int>, size_t>> cases = {
        {{1}, 1},        {{members}, 1},          {{members + 1}, 0},
        {{1, 2, 3}, 3},  {{21, 22, 64, 65}, 4},   {{5, 5, 9}, 1},
        {{3, members - 1, members}, 3},           {{40, 41, members + 7}, 2},
        {{0, 4}, 0},     {{7, 3, 9}, 1}};
    for (const auto& [picks, moves] : cases) {
        std::vector<std::uint8_t> a = base, b = base;
        std::vector<int> moved_a, moved_b;
        const bool ca = walk(std::span<const int>(picks), std::views::iota(10, 290), [&](int i) { return a[static_cast<size_t>(i)] == 2; },
                             [&](int i) {
                                 a[static_cast<size_t>(i)] = 3;
                                 moved_a.push_back(i);
                             });
        const bool cb = walk_equal(std::span<const int>(picks), b.data(), 10, 290, 2, [&](int i) {
            b[static_cast<size_t>(i)] = 3;
            moved_b.push_back(i);
        });
        EXPECT_EQ(ca, cb) << picks.front();
        EXPECT_EQ(moved_a, moved_b) << picks.front();
        EXPECT_EQ(moved_a.size(), moves) << picks.front();
        EXPECT_EQ(reach(picks, members), moves) << picks.front();

        // The walk in parts: each part takes the reached picks whose counts
        // fall among its own pool members, counting from those before it.
        for (int parts : {2, 3, 7}) {
            std::vector<std::uint8_t> c = base;
            std::vector<int> moved_c;
            int counted = 0;
            size_t k = 0;
            for (int j = 0; j < parts; ++j) {
                const int lo = 10 + 280 * j / parts, hi = 10 + 280 * (j + 1) / parts;
                const int pool = static_cast<int>(std::count(c.begin() + lo, c.begin() + hi, 2));
                const size_t k0 = k;
                while (k < moves && picks[k] <= counted + pool) ++k;
                walk_equal(std::span<const int>(picks).subspan(k0, k - k0), c.data(), lo, hi, 2, [&](int i) {
                    c[static_cast<size_t>(i)] = 3;
                    moved_c.push_back(i);
                }, counted);
                counted += pool;
            }
            EXPECT_EQ(moved_c, moved_a) << picks.front() << ", " << parts << " parts";
        }
    }
}

TEST(Nint, RoundsHalvesAwayFromZeroAsTheLibraryDoes) {
    const double cases[] = {0.0, -0.0, 0.49999999999999994, 0.5, -0.5, -0.49999999999999994, 1.5, 2.5, -2.5,
                            std::nextafter(2.5, 0.0), 999.4999999999999, 4503599627370495.5, 2147483646.5,
                            -2147483646.5, 2147483646.4, 1e-300, 71999.5, 12345.678};
    for (double x : cases) EXPECT_EQ(nint(x), static_cast<int>(std::lround(x))) << x;
    Draws d;
    d.reseed(985867345);
    for (int k = 0; k < 100000; ++k) {
        const double x = (d.uniform() - 0.5) * 4e5;
        ASSERT_EQ(nint(x), static_cast<int>(std::lround(x))) << x;
    }
}

}  // namespace
}  // namespace olg::panel
