#include "simulation/household_step.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "hwy/targets.h"
#include "io/errors.hpp"
#include "simulation/sim_fixture.hpp"

namespace olg {
namespace {

using test::fill_policies;
using test::SimWorld;

// One world for the whole suite (its policy array is large); tests that
// change policies restore them.
class HouseholdStep : public ::testing::Test {
protected:
    static void SetUpTestSuite() { world_ = test::make_world().release(); }
    static void TearDownTestSuite() {
        delete world_;
        world_ = nullptr;
    }
    static SimWorld& w() { return *world_; }

    // Prices of aggregate state A at a capital position given by hand.
    static PeriodPrices prices_at(int A, Bracket K) {
        return period_prices(w().p, w().ch, w().prices, A, K);
    }
    static Bracket bracket(int lo, double w_lo, double w_hi) {
        Bracket b;
        b.idx[0] = lo;
        b.idx[1] = lo + 1;
        b.w[0] = w_lo;
        b.w[1] = w_hi;
        return b;
    }
    double b(int node, int type) const { return w().grids.b(node, type); }
    double h(int node, int type) const { return w().grids.h(node, type); }

    static SimWorld* world_;
};
SimWorld* HouseholdStep::world_ = nullptr;

// A newborn takes the choice of the nearest node in every dimension; from
// age 2 on the debt choice blends the corners with the interpolation
// weights.
TEST_F(HouseholdStep, NewbornTakesTheNearestNodeOlderHouseholdsBlend) {
    const int s = state_index(2, 4, 1);
    const double b_now = b(4, 1) + 0.3 * (b(5, 1) - b(4, 1));  // 0.3 of the way from node 4 to 5
    const double h_now = h(2, 1);
    // Capital exactly at node 2: the corners at node 3 have weight 0.
    const PeriodPrices pr = prices_at(4, bracket(2, 1.0, 0.0));
    for (int a : {1, 2}) {
        w().set_policy(a, 2, 4, s, 2, 10, 3);  // node 4: savings node 10, house 3
        w().set_policy(a, 2, 5, s, 2, 15, 3);  // node 5: savings node 15, house 3
        w().set_policy(a, 2, 4, s, 3, 1, 3);   // weight-0 corners: a different choice
        w().set_policy(a, 2, 5, s, 3, 1, 3);
        w().set_policy(a, 3, 4, s, 2, 1, 7);
        w().set_policy(a, 3, 5, s, 2, 1, 7);
    }
    const PolicyTable pol(*w().sol);
    const SimInputs in = w().inputs(pol);
    const Bracket B = interpolation_bracket(w().grids.b.col(1), w().grids.nb(1), b_now);
    ASSERT_EQ(B.idx[0], 4);
    EXPECT_NEAR(B.w[0], 0.7, 1e-12);

    const HouseholdRecord newborn = household_step(in, pr, 1, s, b_now, h_now);
    EXPECT_EQ(newborn.b_next, b(10, 1));
    const HouseholdRecord older = household_step(in, pr, 2, s, b_now, h_now);
    EXPECT_EQ(older.b_next, B.w[0] * b(10, 1) + B.w[1] * b(15, 1));
    EXPECT_NE(older.b_next, newborn.b_next);
    EXPECT_EQ(older.h_next, h(3, 1));
    fill_policies(*w().sol, w().grids, w().ch);
}

// Nearest-node weights: the larger weight wins, the lower node on a tie, so
// a newborn never adds up the choices of two nodes.
TEST_F(HouseholdStep, NearestNodeTakesTheLargerWeightAndTheLowerNodeOnATie) {
    struct Case {
        double w_lo, w_hi;
        int want_iK;
    } const cases[] = {{0.5, 0.5, 1}, {0.4, 0.6, 2}, {0.6, 0.4, 1}, {0.0, 1.0, 2}};
    const int s = state_index(1, 2, 2);
    const double b_now = b(30, 2);  // exactly a node of type 2
    const double h_now = h(4, 2);
    w().set_policy(1, 4, 30, s, 1, 40, 2);
    w().set_policy(1, 4, 30, s, 2, 60, 5);
    const PolicyTable pol(*w().sol);
    const SimInputs in = w().inputs(pol);
    for (const Case& c : cases) {
        const PeriodPrices pr = prices_at(2, bracket(1, c.w_lo, c.w_hi));
        const HouseholdRecord r = household_step(in, pr, 1, s, b_now, h_now);
        EXPECT_EQ(r.b_next, b(c.want_iK == 1 ? 40 : 60, 2)) << c.w_lo;
        EXPECT_EQ(r.h_next, h(c.want_iK == 1 ? 2 : 5, 2)) << c.w_lo;
    }
    const Bracket tie = nearest_node(bracket(3, 0.5, 0.5));
    EXPECT_EQ(tie.w[0] + tie.w[1], 1.0);
    fill_policies(*w().sol, w().grids, w().ch);
}

// The house is the nearest corner's choice at every age, hence a grid value,
// even for a house and a debt between nodes and capital between nodes.
TEST_F(HouseholdStep, HouseChoiceIsTheNearestCornersGridValueAtEveryAge) {
    const int s = state_index(3, 5, 1);
    const double h_now = h(3, 1) + 0.3 * (h(4, 1) - h(3, 1));  // nearest house node 3
    const double b_now = b(30, 1) + 0.8 * (b(31, 1) - b(30, 1));  // nearest debt node 31
    const PeriodPrices pr = prices_at(5, bracket(2, 0.4, 0.6));  // nearest capital node 3
    // Every corner a different debt node; only the nearest corner (house 3,
    // debt 31, capital 3) chooses house node 6, the others no house.
    for (int a : {1, 2, 30, 45, 46, 70}) {
        for (int jh = 3; jh <= 4; ++jh)
            for (int ib = 30; ib <= 31; ++ib)
                for (int iK = 2; iK <= 3; ++iK) {
                    const bool nearest = jh == 3 && ib == 31 && iK == 3;
                    w().set_policy(a, jh, ib, s, iK, 10 + 4 * (jh - 3) + 2 * (ib - 30) + (iK - 2), nearest ? 6 : 1);
                }
    }
    const PolicyTable pol(*w().sol);
    const SimInputs in = w().inputs(pol);
    for (int a : {1, 2, 30, 45, 46, 70}) {
        const HouseholdRecord r = household_step(in, pr, a, s, b_now, h_now);
        EXPECT_EQ(r.h_next, h(6, 1)) << "age " << a;
        EXPECT_EQ(r.h_node, 6) << "age " << a;
    }
    EXPECT_EQ(household_step(in, pr, 1, s, b_now, h_now).b_next, b(13, 1));
    fill_policies(*w().sol, w().grids, w().ch);
}

// The budget cases: where the floors sit, the labour floor, rented housing,
// no tax in retirement.
TEST_F(HouseholdStep, BudgetCasesFloorsAndRentedHousing) {
    const Params& p = w().p;
    const ModelSetup& su = w().setup;
    const double tax = su.tax, hp = 0.08;
    ASSERT_GT(tax, 0.0);

    // Working owner whose labour hits its floor: consumption is the
    // non-labour resources, not divided by tauplus1.
    {
        const double y = 0.01, h_now = h(2, 1), b_next = 1.0, h_next = h(2, 1);
        const Budget r = settle_budget(p, su, 30, y, 0.0, h_now, b_next, h_next, hp);
        EXPECT_EQ(r.l, p.floor_l);
        EXPECT_EQ(r.c, 0.95 * h_now - 0.0 + b_next - h_next - tax);
        EXPECT_EQ(r.rh, 0.0);
    }
    // ... and when it also moves, the moving cost per unit of spending comes
    // off and labour is recomputed from the new consumption.
    {
        const double y = 0.01, h_now = h(3, 1), b_next = 1.0, h_next = h(2, 1);
        const Budget r = settle_budget(p, su, 30, y, 0.0, h_now, b_next, h_next, hp);
        const double c0 = 0.95 * h_now - 0.0 + b_next - h_next - tax;
        EXPECT_EQ(r.c, c0 - 0.05 * h_now / 2.65);
        EXPECT_EQ(r.l, p.floor_l);
    }
    // A working owner with labour above the floor.
    {
        const double y = 1.0, h_now = h(2, 1), b_next = 0.5, h_next = h(2, 1);
        const Budget r = settle_budget(p, su, 20, y, 0.1, h_now, b_next, h_next, hp);
        const double c = (2.65 * y + 0.95 * h_now - 0.1 + b_next - h_next - tax) / 2.65;
        EXPECT_EQ(r.c, c);
        EXPECT_EQ(r.l, 2.65 - c * 1.65 / y);
        EXPECT_GT(r.l, p.floor_l);
    }
    // Floors: before the division for a working owner, after it for every
    // renter.
    {
        const Budget owner = settle_budget(p, su, 20, 1.0, 50.0, h(2, 1), 0.0, h(2, 1), hp);
        EXPECT_EQ(owner.c, 1e-300 / 2.65);
        const Budget renter = settle_budget(p, su, 20, 1.0, 50.0, h(2, 1), 0.0, 0.0, hp);
        EXPECT_EQ(renter.c, 1e-300);
        const Budget retired_renter = settle_budget(p, su, 60, 0.4, 50.0, 0.0, 0.0, 0.0, hp);
        EXPECT_EQ(retired_renter.c, 1e-300);
    }
    // Renters: rented housing is exactly 0.15 c / hprice; the selling share
    // of the house owned is 0.9; at the labour floor the division is by
    // 1 + 0.15.
    {
        const double y = 2.0, h_now = h(4, 1);
        const Budget r = settle_budget(p, su, 20, y, -0.2, h_now, 0.3, 0.0, hp);
        EXPECT_EQ(r.c, (2.65 * y + 0.9 * h_now - -0.2 + 0.3 - tax) / (2.65 + 0.15));
        EXPECT_GT(r.l, p.floor_l);
        EXPECT_EQ(r.rh, r.c * 0.15 / hp);
        const Budget fl = settle_budget(p, su, 20, 0.01, -0.2, h_now, 0.3, 0.0, hp);
        EXPECT_EQ(fl.l, p.floor_l);
        EXPECT_EQ(fl.c, (0.9 * h_now - -0.2 + 0.3 - tax) / 1.15);
        EXPECT_EQ(fl.rh, fl.c * 0.15 / hp);
        const Budget ret = settle_budget(p, su, 50, 0.4, -0.2, h_now, 0.3, 0.0, hp);
        EXPECT_EQ(ret.c, (0.9 * h_now - -0.2 + 0.4 + 0.3) / 1.15);
        EXPECT_EQ(ret.rh, ret.c * 0.15 / hp);
        EXPECT_EQ(ret.l, 0.0);
    }
    // A retired owner pays no tax and no labour; moving costs 0.05 of the
    // house owned.
    {
        const double y = 0.4, h_now = h(5, 1);
        const Budget stay = settle_budget(p, su, 60, y, 0.05, h_now, 1.0, h_now, hp);
        EXPECT_EQ(stay.c, 0.95 * h_now - 0.05 + y + 1.0 - h_now);
        EXPECT_EQ(stay.l, 0.0);
        EXPECT_EQ(stay.rh, 0.0);
        const Budget move = settle_budget(p, su, 60, y, 0.05, h_now, 1.0, h(2, 1), hp);
        EXPECT_EQ(move.c, (0.95 * h_now - 0.05 + y + 1.0 - h(2, 1)) - 0.05 * h_now);
    }
}

// The borrowing cap: the smaller of minco x pvinc and M x h_next; a debt
// choice capped to exactly 0 carries no premium.
TEST_F(HouseholdStep, BorrowingCapAndDebtFlag) {
    SimWorld& W = w();
    const double saved_premium = W.p.rpremium;
    W.p.rpremium = 0.5;  // makes the flag visible in the debt service
    const int s = state_index(2, 3, 1), a = 45;
    const double b_now = b(40, 1), h_now = h(2, 1);
    ASSERT_GT(b_now, 0.0);
    const PeriodPrices pr = prices_at(3, bracket(2, 1.0, 0.0));

    // A renter choosing the largest debt: the cap M x 0 makes it exactly 0,
    // the flag 0 and the debt service the plain gross rate.
    W.set_policy(a, 2, 40, s, 2, 50, 1);
    {
        const PolicyTable pol(*W.sol);
        const HouseholdRecord r = household_step(W.inputs(pol), pr, a, s, b_now, h_now);
        EXPECT_EQ(r.b_next, 0.0);
        EXPECT_EQ(r.debt_flag, 0.0);
        EXPECT_EQ(r.c, settle_budget(W.p, W.setup, a, r.y, pr.interest * b_now, h_now, 0.0, 0.0, pr.hprice).c);
    }
    // The same debt with the largest house: minco x pvinc is the smaller
    // cap at this age, and the debt pays the premium.
    W.set_policy(a, 2, 40, s, 2, 50, 7);
    {
        const PolicyTable pol(*W.sol);
        const HouseholdRecord r = household_step(W.inputs(pol), pr, a, s, b_now, h_now);
        ASSERT_LT(0.25 * r.pvinc, 0.75 * h(7, 1));
        EXPECT_EQ(r.b_next, 0.25 * r.pvinc);
        EXPECT_EQ(r.debt_flag, 1.0);
        EXPECT_EQ(r.c, settle_budget(W.p, W.setup, a, r.y, (0.5 + pr.interest) * b_now, h_now, r.b_next, h(7, 1),
                                     pr.hprice)
                           .c);
        EXPECT_EQ(r.d, b_now);  // debt outstanding is the debt carried in
    }
    W.p.rpremium = saved_premium;
    fill_policies(*W.sol, W.grids, W.ch);
}

// A solution with a choice off the grids is refused rather than read out of
// bounds.
TEST_F(HouseholdStep, PoliciesOffTheGridsAreRefused) {
    const size_t at = w().sol->at(12, 3, 50, state_index(1, 1, 1), 2);
    w().sol->pol_b_[at] = 51;  // type 1 has 50 debt nodes
    EXPECT_THROW(PolicyTable pol(*w().sol), ModelError);
    w().sol->pol_b_[at] = 0;
    EXPECT_THROW(PolicyTable pol(*w().sol), ModelError);
    fill_policies(*w().sol, w().grids, w().ch);
    EXPECT_NO_THROW(PolicyTable pol(*w().sol));
}

// The table-driven search finds the node the bisection finds, for nodes,
// their neighbours, the ends and values that are not numbers.
TEST(GridLocator, AgreesWithTheBisection) {
    const Params p;
    const Grids g = build_grids(p);
    std::mt19937_64 rng(7);
    // The debt grids, and short grids whose first and last brackets meet.
    std::vector<std::vector<double>> grids;
    for (int type = 1; type <= NTYPE; ++type) grids.emplace_back(g.b.col(type), g.b.col(type) + g.nb(type));
    grids.push_back({-1.0, 2.0});
    grids.push_back({0.0, 1e-3, 5.0});
    for (const std::vector<double>& nodes : grids) {
        const double* grid = nodes.data();
        const int n = static_cast<int>(nodes.size());
        const GridLocator loc(grid, n);
        std::vector<double> xs = {std::nan(""), -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::infinity(), -1e300, 1e300};
        for (int j = 0; j < n; ++j) {
            xs.push_back(grid[j]);
            xs.push_back(std::nextafter(grid[j], -1e9));
            xs.push_back(std::nextafter(grid[j], 1e9));
        }
        std::uniform_real_distribution<double> u(grid[0] - 2.0, grid[n - 1] + 2.0);
        for (int k = 0; k < 20000; ++k) xs.push_back(u(rng));
        for (double x : xs) {
            const Bracket want = interpolation_bracket(grid, n, x), got = loc.locate(x);
            ASSERT_EQ(got.idx[0], want.idx[0]) << x;
            ASSERT_EQ(std::bit_cast<std::uint64_t>(got.w[0]), std::bit_cast<std::uint64_t>(want.w[0])) << x;
            ASSERT_EQ(std::bit_cast<std::uint64_t>(got.w[1]), std::bit_cast<std::uint64_t>(want.w[1])) << x;
        }
    }
}

// The rules of the step written out plainly (every corner, both searches by
// bisection, the policies read from the solution), against which the
// simulation's faster step must agree bit for bit.
HouseholdRecord plain_step(const SimWorld& W, const PeriodPrices& pr, int a, int s, double b_now,
                           double h_now) {
    const Chains& ch = W.ch;
    const int type = ch.beta_of_s(s), A = ch.a_of_s(s), izy = ch.zy_of_s(s);
    const double* hg = W.grids.h.col(type);
    const double* bg = W.grids.b.col(type);
    const Bracket H = interpolation_bracket(hg, W.grids.nh(type), h_now);
    const Bracket B = interpolation_bracket(bg, W.grids.nb(type), b_now), K = pr.K;
    const auto nint = [](const Bracket& x, int j) {
        const int upper = x.w[1] > x.w[0] ? 1 : 0;
        return j == upper ? 1.0 : 0.0;
    };
    HouseholdRecord r;
    r.y = pr.wage * ch.zy(izy) * ch.eta(a) + ch.pension_age(a);
    if (a < ret_age) {
        const int m = pair_index(izy, A);
        r.pvinc = K.w[0] * W.prices.exp_inc(a, m, K.idx[0]) + K.w[1] * W.prices.exp_inc(a, m, K.idx[1]);
    } else {
        r.pvinc = K.w[0] * W.prices.exp_pens(a - 45, A, K.idx[0]) + K.w[1] * W.prices.exp_pens(a - 45, A, K.idx[1]);
    }
    double b_next = 0.0, h_next = 0.0;
    for (int jH = 0; jH < 2; ++jH)
        for (int jB = 0; jB < 2; ++jB)
            for (int jK = 0; jK < 2; ++jK) {
                const double wb = a == 1 ? nint(B, jB) * nint(H, jH) * nint(K, jK) : H.w[jH] * B.w[jB] * K.w[jK];
                const double wh = nint(H, jH) * nint(B, jB) * nint(K, jK);
                b_next = b_next + wb * bg[W.sol->pol_b(a, H.idx[jH], B.idx[jB], s, K.idx[jK]) - 1];
                h_next = h_next + wh * hg[W.sol->pol_h(a, H.idx[jH], B.idx[jB], s, K.idx[jK]) - 1];
            }
    const double c1 = W.p.minco * r.pvinc, c2 = W.p.M * h_next;
    const double cap = c2 < c1 ? c2 : c1;
    b_next = b_next < cap ? b_next : cap;
    r.debt_flag = b_next > 0.0 ? 1.0 : 0.0;
    const double Rb = (r.debt_flag * W.p.rpremium + pr.interest) * b_now;
    const Budget bud = settle_budget(W.p, W.setup, a, r.y, Rb, h_now, b_next, h_next, pr.hprice);
    r.b_next = b_next;
    r.h_next = h_next;
    r.c = bud.c;
    r.l = bud.l;
    r.rh = bud.rh;
    r.c_floored = bud.c_floored;
    r.d = b_now >= 0.0 ? b_now : 0.0;
    if (h_now > 0.0 && std::fabs(h_next / h_now - 1.0) > 0.0) {
        r.adj = 0.05 * h_now;
        r.adjuster = true;
    }
    return r;
}

void expect_same(const HouseholdRecord& got, const HouseholdRecord& want, int k) {
    const auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
    ASSERT_EQ(bits(got.y), bits(want.y)) << k;
    ASSERT_EQ(bits(got.pvinc), bits(want.pvinc)) << k;
    ASSERT_EQ(bits(got.b_next), bits(want.b_next)) << k;
    ASSERT_EQ(bits(got.h_next), bits(want.h_next)) << k;
    ASSERT_EQ(bits(got.c), bits(want.c)) << k;
    ASSERT_EQ(bits(got.l), bits(want.l)) << k;
    ASSERT_EQ(bits(got.rh), bits(want.rh)) << k;
    ASSERT_EQ(bits(got.d), bits(want.d)) << k;
    ASSERT_EQ(bits(got.adj), bits(want.adj)) << k;
    ASSERT_EQ(got.adjuster, want.adjuster) << k;
    ASSERT_EQ(got.c_floored, want.c_floored) << k;
    ASSERT_EQ(got.debt_flag, want.debt_flag) << k;
}

// Random households (grid and off-grid positions, right and wrong house
// hints, capital at and between nodes, random policies) through the fast
// step, one at a time and in blocks.
void fast_step_agrees_with_the_plain_rules(SimWorld& W) {
    std::mt19937_64 rng(2024);
    for (size_t k = 0; k < W.sol->pol_b_.size(); ++k) {
        const int s = static_cast<int>((k / W.sol->block_entries) % NS) + 1;
        const int nb = W.grids.nb(W.ch.beta_of_s(s)), nh = W.grids.nh(W.ch.beta_of_s(s));
        W.sol->pol_b_[k] = static_cast<std::uint16_t>(1 + rng() % static_cast<unsigned>(nb));
        W.sol->pol_h_[k] = static_cast<std::uint8_t>(1 + rng() % static_cast<unsigned>(nh));
    }
    const PolicyTable pol(*W.sol);
    const SimInputs in = W.inputs(pol);
    std::uniform_real_distribution<double> u01(0.0, 1.0);

    constexpr int kN = 20000;
    std::vector<std::uint8_t> ages(kN), states(kN), hints(kN);
    std::vector<double> bs(kN), hs(kN);
    for (int k = 0; k < kN; ++k) {
        ages[k] = static_cast<std::uint8_t>(1 + rng() % NAGE);
        states[k] = static_cast<std::uint8_t>(1 + rng() % NS);
        const int type = W.ch.beta_of_s(states[k]), nb = W.grids.nb(type), nh = W.grids.nh(type);
        const double* bg = W.grids.b.col(type);
        bs[k] = (rng() % 4 == 0) ? bg[rng() % nb] : bg[0] - 1.0 + u01(rng) * (bg[nb - 1] - bg[0] + 2.0);
        const int node = 1 + static_cast<int>(rng() % static_cast<unsigned>(nh));
        const int kind = static_cast<int>(rng() % 4);
        hs[k] = kind == 3 ? u01(rng) * 6.0 - 0.5 : W.grids.h(node, type);
        hints[k] = static_cast<std::uint8_t>(kind == 0 ? 0 : kind == 1 ? node : 1 + rng() % static_cast<unsigned>(nh));
    }
    const double K_weights[] = {0.0, 1.0, 0.5, 0.25, 0.9};
    for (int lo = 1; lo < W.kgrid.NK(); ++lo) {
        for (double wk : K_weights) {
            const int A = 1 + static_cast<int>(rng() % NAGG);
            Bracket K;
            K.idx[0] = lo;
            K.idx[1] = lo + 1;
            K.w[0] = 1.0 - wk;
            K.w[1] = wk;
            const PeriodPrices pr = period_prices(W.p, W.ch, W.prices, A, K);
            // Households of the period share its aggregate state.
            std::vector<std::uint8_t> st(states);
            for (auto& s : st) s = static_cast<std::uint8_t>(state_index(W.ch.y_of_s(s), A, W.ch.beta_of_s(s)));
            // Calls of one household, of a block, of several blocks and a
            // part of one (where the next block is located ahead), on each
            // path: the default, one at a time, and eight lanes at once
            // where the processor has them.
            const int sizes[] = {1, kStepBlock, 4 * kStepBlock, 2 * kStepBlock + 5, 7, 9};
            std::vector<HouseholdRecord> wants(kN);
            for (int k = 0; k < kN; ++k) wants[k] = plain_step(W, pr, ages[k], st[k], bs[k], hs[k]);
            for (int path = 0; path < 3; ++path) {
                std::vector<double> y(kN), bn(kN), c(kN), hn(kN), l(kN), adj(kN), d(kN), rh(kN);
                std::vector<std::uint8_t> adjuster(kN), node_out(kN), floored(kN);
                bool stepped = true;
                for (int f = 0, i = 0; f < kN; f += sizes[i % 6], ++i) {
                    const int n = std::min(sizes[i % 6], kN - f);
                    const RecordArrays out{&y[f], &bn[f], &c[f], &hn[f], &l[f], &adj[f], &d[f], &rh[f], &adjuster[f],
                                           &node_out[f], &floored[f]};
                    if (path == 0) household_block(in, pr, n, &ages[f], &st[f], &bs[f], &hs[f], &hints[f], out);
                    if (path == 1) household_block_scalar(in, pr, n, &ages[f], &st[f], &bs[f], &hs[f], &hints[f], out);
                    if (path == 2)
                        stepped = household_block_lanes(in, pr, n, &ages[f], &st[f], &bs[f], &hs[f], &hints[f], out);
                }
                if (!stepped) continue;
                for (int k = 0; k < kN; ++k) {
                    const HouseholdRecord& want = wants[k];
                    const HouseholdRecord one = household_step(in, pr, ages[k], st[k], bs[k], hs[k], hints[k]);
                    if (path == 0) expect_same(one, want, k);
                    HouseholdRecord blk = one;
                    blk.y = y[k];
                    blk.b_next = bn[k];
                    blk.c = c[k];
                    blk.h_next = hn[k];
                    blk.l = l[k];
                    blk.adj = adj[k];
                    blk.d = d[k];
                    blk.rh = rh[k];
                    blk.adjuster = adjuster[k] != 0;
                    blk.c_floored = floored[k] != 0;
                    expect_same(blk, want, k);
                    ASSERT_EQ(W.grids.h(node_out[k], W.ch.beta_of_s(st[k])), want.h_next) << k << " path " << path;
                    if (::testing::Test::HasFatalFailure()) return;
                }
            }
        }
    }
    fill_policies(*W.sol, W.grids, W.ch);
}

TEST_F(HouseholdStep, FastStepAgreesBitForBitWithThePlainRules) { fast_step_agrees_with_the_plain_rules(w()); }

// The same on grids of other sizes: the policy table's strides and packing,
// the grid searches and the house nodes follow the sizes.
// The step takes eight households at a time exactly where the processor
// has AVX-512, unless one at a time is asked for.
TEST(HouseholdStepLanes, TakenWhereTheProcessorHasThem) {
    const bool avx512 = (hwy::SupportedTargets() & (HWY_AVX3 | HWY_AVX3_DL)) != 0;
    EXPECT_EQ(std::string(household_lanes_target()) != "scalar", avx512) << household_lanes_target();
    const char* forced = std::getenv("OLGSIM_SCALAR_STEP");
    if (forced == nullptr || std::string(forced) == "0") {
        EXPECT_EQ(household_lanes_active(), avx512);
    }
}

// Other grid shapes: a house grid of 9 nodes (beyond the compact search),
// and house grids with more nodes together than the lanes hold in
// registers (they are then read from memory).
TEST(HouseholdStepOtherGrids, FastStepAgreesBitForBitWithThePlainRules) {
    struct Shape {
        std::array<int, NTYPE> NB, NH;
        int NK, NHMAX;
    };
    const Shape shapes[] = {{{30, 60}, {9, 5}, 4, 9}, {{12, 20}, {40, 30}, 3, 40}};
    for (const Shape& shape : shapes) {
        SCOPED_TRACE("NH " + std::to_string(shape.NH[0]) + "/" + std::to_string(shape.NH[1]));
        test::SimWorldOptions opt;
        opt.NB = shape.NB;
        opt.NH = shape.NH;
        opt.NK = shape.NK;
        auto world = test::make_world(opt);
        ASSERT_EQ(world->sol->n.NHMAX, shape.NHMAX);
        fast_step_agrees_with_the_plain_rules(*world);
    }
}

}  // namespace
}  // namespace olg
