// The household's budget as the search values it and as the simulation and
// the labour report apply it: for a household standing on grid nodes, with
// no debt premium and away from every floor, the three must give the same
// consumption and labour. They differ only in the order of their sums, so
// they agree to rounding.
#include "household/budget.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "household/policy_files.hpp"
#include "household/solve_households.hpp"
#include "household_fixture.hpp"
#include "simulation/household_step.hpp"

namespace olg {
namespace {

// Rounding of sums of a few terms of order 10 at most.
constexpr double kRounding = 1e-12;

struct Choice {
    int age, t, iy, ia, iK, jh, ib, jp, k;  // jp = 0: renting
    std::string where() const {
        char buf[160];
        std::snprintf(buf, sizeof buf, "age %d type %d iy %d ia %d iK %d jh %d ib %d -> jp %d k %d", age, t, iy,
                      ia, iK, jh, ib, jp, k);
        return buf;
    }
};

// Whether a household changes house is decided by comparing the two houses;
// it must say what the rounded ratio h_next / h_now says: neighbouring
// numbers (at and around powers of two, where the spacing changes),
// zeros, infinities and non-numbers.
TEST(Budget, ChangingHouseIsARoundedRatioOtherThanOne) {
    const auto by_ratio = [](double h_next, double h_now) { return std::fabs(h_next / h_now - 1.0) > 0.0; };
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    std::vector<double> xs = {0.0, -0.0, inf, -inf, nan, 1e-310, 5e-324, 1e308};
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(0.0, 8.0);
    for (int k = 0; k < 400; ++k) xs.push_back(k < 40 ? std::ldexp(1.0, k - 20) : u(rng));
    for (size_t n = xs.size(), i = 0; i < n; ++i) {
        xs.push_back(std::nextafter(xs[i], inf));
        xs.push_back(std::nextafter(xs[i], -inf));
    }
    for (double a : xs) {
        for (double b : {a, std::nextafter(a, inf), std::nextafter(a, -inf), 2.0 * a, xs[7], 0.0, nan}) {
            ASSERT_EQ(moves_house(a, b), by_ratio(a, b)) << a << " " << b;
            ASSERT_EQ(moves_house(b, a), by_ratio(b, a)) << b << " " << a;
        }
    }
}

TEST(Budget, SimulationAndLabourReportSpendWhatTheSearchValuedOnGridNodes) {
    Params p;
    p.rpremium = 0.0;
    const auto e = test::model_economy(p);
    const HouseholdInputs in = e->inputs();
    const Grids& g = e->grids;

    // Every kind of household and change of house: staying, moving up and
    // down, buying a first house, selling to rent, renting on; savers and
    // debtors; next debt from the largest within the limit to savings.
    const int ages[] = {1, 20, 45, 46, 60, NAGE};
    const int house_moves[][2] = {{3, 3}, {3, 6}, {6, 2}, {1, 4}, {g.nh(1), g.nh(1)}, {4, 0}, {1, 0}};
    const int debts[] = {-6, 0, 4};  // current debt node relative to the zero node
    std::vector<Choice> choices;
    std::set<size_t> taken;  // one choice per household state
    auto sol = std::make_unique<HouseholdSolution>(g.sizes);
    for (int age : ages)
        for (int t = 1; t <= NTYPE; ++t)
            for (int m = 0; m < static_cast<int>(std::size(house_moves)); ++m)
                for (int d = 0; d < static_cast<int>(std::size(debts)); ++d) {
                    const int iz = g.izero(t);
                    Choice c{age, t, 1 + (m + 2 * d) % NY, 1 + (age + m) % NAGG, 1 + (m + d) % g.sizes.NK,
                             house_moves[m][0], std::clamp(iz + debts[d], 1, g.nb(t)), house_moves[m][1], 0};
                    if (!taken.insert(sol->at(c.age, c.jh, c.ib, state_index(c.iy, c.ia, t), c.iK))
                             .second)
                        continue;
                    const int debt = debts[d];
                    // Next debt: a renter saves; an owner takes the largest
                    // debt point within its limit, or saves.
                    if (c.jp == 0 || debt < 0) {
                        c.k = iz - 3;
                    } else {
                        const double pv = age < ret_age ? e->prices.exp_inc(age, pair_index(c.iy, c.ia), c.iK)
                                          : age < NAGE  ? e->prices.exp_pens(age - NWORK, c.ia, c.iK)
                                                        : e->ch.pension_age(NAGE);
                        const double lim = borrowing_limit(p.minco * pv, p.M * g.h(c.jp, t));
                        c.k = iz;
                        while (c.k < g.nb(t) && g.b(c.k + 1, t) <= lim) ++c.k;
                    }
                    choices.push_back(c);
                }

    // One policy table holding every choice at its own household state.
    std::fill(sol->pol_b_.begin(), sol->pol_b_.end(), std::uint16_t{1});
    std::fill(sol->pol_h_.begin(), sol->pol_h_.end(), std::uint8_t{1});
    for (const Choice& c : choices) {
        const size_t at = sol->at(c.age, c.jh, c.ib, state_index(c.iy, c.ia, c.t), c.iK);
        sol->pol_b_[at] = static_cast<std::uint16_t>(c.k);
        sol->pol_h_[at] = static_cast<std::uint8_t>(c.jp == 0 ? 1 : c.jp);
    }
    const PolicyTable pol(*sol);
    const SimInputs sim(in, pol);

    int compared = 0, labour_compared = 0, movers = 0, renters = 0, retirees = 0;
    for (const Choice& c : choices) {
        const int s = state_index(c.iy, c.ia, c.t);
        const double searched = search_consumption(in, c.age, c.jh, c.ib, s, c.iK, c.jp, c.k);
        const Bracket K = interpolation_bracket(e->kgrid.K_grid.data(), e->kgrid.NK(), e->kgrid.K_grid(c.iK));
        const PeriodPrices pr = period_prices(e->p, e->ch, e->prices, c.ia, K);
        const HouseholdRecord r = household_step(sim, pr, c.age, s, g.b(c.ib, c.t), g.h(c.jh, c.t));
        ASSERT_EQ(r.b_next, g.b(c.k, c.t)) << "the choice is within the cap: " << c.where();
        ASSERT_EQ(r.h_next, g.h(c.jp == 0 ? 1 : c.jp, c.t)) << c.where();
        // Away from the floors: consumption well above floor_c, labour
        // above both of its floors.
        const bool worker = c.age < ret_age;
        if (!(searched > 1e-3) || (worker && !(r.l > std::max(p.floor_l, p.floor_l_policy)))) continue;
        EXPECT_NEAR(r.c, searched, kRounding) << c.where();
        ++compared;
        movers += c.jp != 0 && c.jp != c.jh && c.jh != 1;
        renters += c.jp == 0;
        retirees += !worker;
        if (worker) {
            EXPECT_NEAR(policy_labour(in, *sol, c.age, c.jh, c.ib, s, c.iK), r.l, kRounding) << c.where();
            ++labour_compared;
        }
    }
    // The comparisons cover every kind of budget.
    EXPECT_GT(compared, static_cast<int>(choices.size()) / 2);
    EXPECT_GT(labour_compared, 40);
    EXPECT_GT(movers, 20);
    EXPECT_GT(renters, 20);
    EXPECT_GT(retirees, 40);
    std::printf("consumption compared for %d of %zu choices (%d movers, %d renters, %d retirees), labour for %d\n",
                compared, choices.size(), movers, renters, retirees, labour_compared);
}

// The simulation's budget says when a floor on consumption raised it: in
// every case, a household with ample resources is not floored, one whose
// debt service exceeds its resources is floored to the floor (an owner that
// works to floor_c over its spending), and resources that are not a number
// are floored too.
TEST(Budget, TheSimulationsBudgetSaysWhenAFloorRaisedConsumption) {
    const Params p;
    const auto e = test::model_economy(p);
    const ModelSetup& m = e->setup;
    struct Case {
        int c, a;
        double h_now, h_next;
        double floored_c;  // consumption when floored
    };
    const int w = 30, r = 60;
    const Case cases[] = {
        {kWorkerStays, w, 2.0, 2.0, p.floor_c / working_owner_spending(m, w)},
        {kWorkerMoves, w, 2.0, 3.0, p.floor_c},
        {kWorkerRents, w, 2.0, 0.0, p.floor_c},
        {kRetireeStays, r, 2.0, 2.0, p.floor_c},
        {kRetireeMoves, r, 2.0, 3.0, p.floor_c},
        {kRetireeRents, r, 2.0, 0.0, p.floor_c},
    };
    for (const Case& k : cases) {
        const double y = 1.0, b_next = 2.5, hprice = 0.1;
        ASSERT_EQ(budget_case(k.a, k.h_next, moves_house(k.h_next, k.h_now)), k.c);
        const Budget ample = budget(k.c, p, m, k.a, y, 0.0, k.h_now, b_next, k.h_next, hprice);
        EXPECT_FALSE(ample.c_floored) << "case " << k.c;
        EXPECT_GT(ample.c, 1e-3) << "case " << k.c;
        const Budget broke = budget(k.c, p, m, k.a, y, 1e3, k.h_now, b_next, k.h_next, hprice);
        EXPECT_TRUE(broke.c_floored) << "case " << k.c;
        EXPECT_EQ(broke.c, k.floored_c) << "case " << k.c;
        const Budget nan = budget(k.c, p, m, k.a, y, std::nan(""), k.h_now, b_next, k.h_next, hprice);
        EXPECT_TRUE(nan.c_floored) << "case " << k.c;
    }
}

}  // namespace
}  // namespace olg
