// The policy files of the household problem: representative slices of the
// debt, house and labour policies, age by age.
#pragma once

#include "household/solution.hpp"
#include "household/solve_households.hpp"
#include "io/run_io.hpp"

namespace olg {

// Labour supply reported in the pol_l files for (age, jh, ib) at a working
// age and state s, capital point iK, from the chosen policy.
double policy_labour(const HouseholdInputs& in, const HouseholdSolution& sol, int age, int jh, int ib, int s,
                     int iK);

// The capital point of the policy files' slices: the middle node of NK,
// (NK + 1) / 2, which for an even NK is the lower of the two middle nodes.
inline int slice_capital_point(int NK) { return (NK + 1) / 2; }

// One age's rows of the policy files: the pol_b and pol_h files at every
// age, the pol_l files at working ages. The last age replaces all the files
// (leaving the labour files empty); the other ages append.
void write_policy_files(const HouseholdInputs& in, const HouseholdSolution& sol, int age, const io::RunIo& rio);

}  // namespace olg
