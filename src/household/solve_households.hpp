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

// Working tables of one solve, allocated once for the grid sizes and
// reused for every age. Each holds one block of the solution's layout
// (NHMAX rows of NBMAX) per (capital node, state): block (k - 1) NS + s - 1.
struct HouseholdWork {
    explicit HouseholdWork(const GridSizes& n)
        : S(n.block() * NS * static_cast<size_t>(n.NK), 0.0),
          BEV(n.block() * NS * static_cast<size_t>(n.NK), 0.0),
          finite(static_cast<size_t>(NS) * static_cast<size_t>(n.NK)),
          needed(static_cast<size_t>(NS) * static_cast<size_t>(n.NK), 0) {}
    // Expectation over next states of the next age's values, per next
    // capital node k and state s.
    std::vector<double> S;
    // The continuation (discount surv) EV of the age being solved, per
    // capital point iK and state s: the expectations at the two nodes
    // that bracket the forecast, blended.
    std::vector<double> BEV;
    // Whether each block of the next age's values is finite everywhere, per
    // (k, s'): 0 not yet known, 1 finite, 2 not. Found on first use by
    // whichever table needs it (the same answer whoever finds it).
    std::vector<std::atomic<signed char>> finite;
    // Which (k, s) tables some capital point of state s reads.
    std::vector<char> needed;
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
