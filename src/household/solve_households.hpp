// The household problem: backward induction over the ages, from the last
// age down to age 1, on the house and debt grids for every exogenous state
// and capital-grid point.
#pragma once

#include <atomic>
#include <vector>

#include "equilibrium/price_tables.hpp"
#include "household/solution.hpp"
#include "io/run_io.hpp"
#include "processes/chains.hpp"
#include "setup/demography.hpp"
#include "setup/grids.hpp"
#include "setup/model_setup.hpp"
#include "setup/params.hpp"

namespace olg {

// Everything the household problem reads.
struct HouseholdInputs {
    const Params& p;
    const ModelSetup& setup;
    const Demography& demo;
    const Grids& grids;
    const Chains& ch;
    const PriceTables& prices;
};

// Working tables of one solve, allocated once and reused for every age.
struct HouseholdWork {
    // Expectation over next states of the next age's values, one block of
    // NHMAX x NBMAX per (next capital node k, state s): index (k - 1) NS + s - 1.
    std::vector<double> S = std::vector<double>(HouseholdSolution::kBlock * NS * NK, 0.0);
    // Whether each block of the next age's values is finite everywhere, per
    // (k, s'): 0 not yet known, 1 finite, 2 not. Found on first use by
    // whichever table needs it (the same answer whoever finds it).
    std::vector<std::atomic<signed char>> finite = std::vector<std::atomic<signed char>>(static_cast<size_t>(NS) * NK);
    // Which (k, s) tables some capital point of state s reads.
    std::vector<char> needed = std::vector<char>(static_cast<size_t>(NS) * NK, 0);
};

// Sets every policy entry (all ages and indices) to 0.
void clear_policies(HouseholdSolution& sol);

// Solves the last age (NAGE) for all computed entries.
void solve_last_age(const HouseholdInputs& in, HouseholdSolution& sol);

// Solves one age below the last from the values of the age above (a
// retired age from ret_age on, a working age below it).
void solve_age(const HouseholdInputs& in, int age, HouseholdSolution& sol, HouseholdWork& work);

// The consumption the search values for one candidate of household state
// (age, jh, ib, s, iK): owning next house jp (jp = 0: renting) with next
// debt k. Candidates above the borrowing limit get the search's floor.
double search_consumption(const HouseholdInputs& in, int age, int jh, int ib, int s, int iK, int jp, int k);

// The household problem of one iteration: clears the policies, solves the
// last age, then every age below it, printing one console record per age
// and writing the policy files of each solved age while the ages below are
// solved.
void solve_households(const Params& p, const ModelSetup& setup, const Demography& demo, const Grids& grids,
                      const Chains& ch, const PriceTables& prices, HouseholdSolution& sol, const io::RunIo& rio);

}  // namespace olg
