// The bequest part of the values: the value less it is the value of the
// period utilities alone, taken at the same choices.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "analysis/welfare_bequests.hpp"
#include "household/household_fixture.hpp"
#include "household/solve_households.hpp"

namespace olg {
namespace {

TEST(BequestPart, TheValueLessItIsTheValueOfThePeriodUtilitiesAtTheSameChoices) {
    Params p;
    p.wbequest = 0.2;
    const auto e = test::model_economy(p);
    Params p0 = p;
    p0.wbequest = 0.0;  // the same economy, whose values have no bequest term
    const auto e0 = test::model_economy(p0);
    HouseholdSolution sol(e->grids.sizes);
    const HouseholdInputs in = e->inputs();
    clear_policies(sol);
    solve_last_age(in, sol);
    HouseholdWork work(in.grids.sizes);
    for (int age = NAGE - 1; age >= 1; --age) solve_age(in, age, sol, work);

    const ModelInputs m{e->p, e->setup, e->demo, e->grids, e->ch, e->prices};
    HouseholdSolution rest = sol;  // at the age above: the values less their bequest part
    long checked = 0;
    for (int age : {NAGE, NAGE - 1, ret_age, ret_age - 1, 1}) {
        const std::vector<double> B = bequest_part(m, sol, age);
        if (age < NAGE) {
            const std::vector<double> above = bequest_part(m, sol, age + 1);
            const size_t first = sol.block(age + 1, 1, 1);
            for (size_t i = 0; i < above.size(); ++i) rest.V_[first + i] = sol.V_[first + i] - above[i];
        }
        for (int iK : {1, e->grids.sizes.NK})
            for (int s : {2, 11, 20, 23, 32, 41}) {
                const int t = e->ch.beta_of_s(s);
                const test::ChoiceEvaluator with(*e, sol, age, s, iK), without(*e0, rest, age, s, iK);
                for (int jh = 1; jh <= e->grids.nh(t); ++jh)
                    for (int ib = 1; ib <= e->grids.nb(t); ++ib) {
                        const int jp = sol.pol_h(age, jh, ib, s, iK), k = sol.pol_b(age, jh, ib, s, iK);
                        const double V = sol.V(age, jh, ib, s, iK);
                        // The choice: a renter, or the owner of the house jp
                        // (jp = 1, no house, looks like renting).
                        int opt = jp == 1 ? test::kRent : jp;
                        if (jp == 1 && with(jh, ib, opt, k).value != V) opt = 1;
                        ASSERT_NEAR(with(jh, ib, opt, k).value, V, 1e-9 * (1.0 + std::fabs(V)));
                        const double Bx = B[sol.at(1, jh, ib, s, iK)];
                        const double U = without(jh, ib, opt, k).value;
                        ASSERT_NEAR(V - Bx, U, 1e-9 * (1.0 + std::fabs(V)))
                            << "age " << age << ", s " << s << ", iK " << iK << ", jh " << jh << ", ib " << ib;
                        ++checked;
                    }
            }
    }
    EXPECT_GT(checked, 10000);
}

}  // namespace
}  // namespace olg
