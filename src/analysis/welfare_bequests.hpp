// The bequest term's share of the newborns' values. In the power form of
// the utility the consumption-equivalent variation holds the bequests fixed
// and scales only the rest of the value (analysis/welfare.hpp), so it needs
// that share apart. Given the solved policies it is the expected discounted
// bequest term:
//   B(70, x) = wbeta(t, 70) wbequest ln max(h' - b', floor_c) at the chosen
//              next house h' and debt b' of state x,
//   B(a, x)  = discount(t, a) surv(a) E B(a + 1, x'),
// with the expectation the household problem takes (over next states, and
// linear between the capital nodes that bracket the forecast), evaluated at
// the choices of the policies.
#pragma once

#include <vector>

#include "household/model_inputs.hpp"
#include "household/solution.hpp"

namespace olg {

// B at age `age` over every (house, debt, state, capital node): the entry
// of (jh, ib, s, iK) is at sol.at(1, jh, ib, s, iK), the layout of one age
// of the solution. Entries of nodes beyond a type's grids are 0.
std::vector<double> bequest_part(const ModelInputs& m, const HouseholdSolution& sol, int age);
// B at age 1, where the newborns enter.
inline std::vector<double> entry_bequest_part(const ModelInputs& m, const HouseholdSolution& sol) {
    return bequest_part(m, sol, 1);
}

// Whether the comparison needs the bequest part: a bequest weight and a
// type with the power form.
bool needs_bequest_part(const Params& p);

}  // namespace olg
