/*
 * Turns one age of a solved household problem into rows of text files, for a few fixed states
 * instead of the whole state space. Debt and house choices are written as the grid indices held in
 * the solution, while labour is not stored there and is worked out again from those indices for
 * each row. Calls must run from the last age downwards, because the last age starts the files
 * afresh and would wipe out rows already appended.
 */
#include "household/policy_files.hpp"

#include <string>

#include "household/budget.hpp"

namespace olg {

double policy_labour(const HouseholdInputs& in, const HouseholdSolution& sol, int age, int jh, int ib, int s,
                     int iK) {
    const Params& p = in.p;
    const Chains& ch = in.ch;
    const Grids& g = in.grids;
    const int t = ch.beta_of_s(s), ia = ch.a_of_s(s);
    // The stored choices are 1-based positions on the grids of type t, so they are turned into
    // debt and house values through g.b and g.h before the labour formula sees them.
    const int jp = sol.pol_h(age, jh, ib, s, iK);
    const int ibp = sol.pol_b(age, jh, ib, s, iK);
    const double wz = effective_wage(in.prices.W(ia, iK), ch.zy(ch.zy_of_s(s)), ch.eta(age));
    const double D = debt_service(g.b(ib, t), in.prices.R(ia, iK), p.rpremium, g.dflag(ib, t));
    return report_labour(p, in.setup, age, wz, D, g.h(jh, t), g.b(ibp, t), g.h(jp, t));
}

namespace {

// The representative slices of the policy files, per patience type: the
// lowest, the highest and the middle aggregate state, at the middle income
// state and the middle capital point (slice_capital_point). A slice's file suffix is its kind
// ("1" lowest, "2" highest, "m" middle) followed by the type.
struct SliceKind {
    const char* name;
    int ia;
};
// For an even NAGG the integer division picks the lower middle state, so 4 would give 2.
constexpr SliceKind kSliceKinds[] = {{"1", 1}, {"2", NAGG}, {"m", (NAGG + 1) / 2}};
constexpr int kSliceIy = (NY + 1) / 2;
static_assert(NTYPE <= 9, "a slice's file suffix names its patience type in one digit");

}  // namespace

void write_policy_files(const HouseholdInputs& in, const HouseholdSolution& sol, int age,
                        const io::RunIo& rio) {
    const io::Mode mode = age == NAGE ? io::Mode::Replace : io::Mode::Append;
    const int iK = slice_capital_point(in.grids.sizes.NK);
    const bool working = age < ret_age;
    for (int t = 1; t <= NTYPE; ++t) {
        for (const SliceKind& kind : kSliceKinds) {
            const int s = state_index(kSliceIy, kind.ia, t);
            const int nh = in.grids.nh(t), nb = in.grids.nb(t);
            const std::string suffix = kind.name + std::to_string(t) + ".txt";
            {
                io::OutFile f = rio.open("pol_b_" + suffix, mode);
                // Debt varies fastest within each house, and both counts depend on the type, so
                // files of different types can differ in length.
                for (int jh = 1; jh <= nh; ++jh)
                    for (int ib = 1; ib <= nb; ++ib) f.I(sol.pol_b(age, jh, ib, s, iK), 3);
                f.close();
            }
            {
                io::OutFile f = rio.open("pol_h_" + suffix, mode);
                for (int jh = 1; jh <= nh; ++jh)
                    for (int ib = 1; ib <= nb; ++ib) f.I(sol.pol_h(age, jh, ib, s, iK), 3);
                f.close();
            }
            // Emptying the file here lets the working ages append without following rows of an
            // earlier solve; retired ages below NAGE leave it untouched.
            if (age == NAGE) {
                io::create_empty(rio.file("pol_l_" + suffix));
            } else if (working) {
                io::OutFile f = rio.open("pol_l_" + suffix, mode);
                for (int jh = 1; jh <= nh; ++jh)
                    for (int ib = 1; ib <= nb; ++ib) f.F(policy_labour(in, sol, age, jh, ib, s, iK), 16, 4);
                f.close();
            }
        }
    }
}

}  // namespace olg
