// The household problem: backward solution over ages 70..1 on the house and
// debt grids for every exogenous state and capital-grid point, and the
// policy files.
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

// Solves the last age (70) for all computed entries.
void solve_last_age(const HouseholdInputs& in, HouseholdSolution& sol);

// Solves one age 1..69 from the values of the age above (retired ages
// 46..69, working ages 1..45).
void solve_age(const HouseholdInputs& in, int age, HouseholdSolution& sol, HouseholdWork& work);

// Labour supply reported in pol_l files for (age, jh, ib) at a working age
// and state s, capital point iK, from the chosen policy.
double policy_labour(const HouseholdInputs& in, const HouseholdSolution& sol, int age, int jh, int ib, int s,
                     int iK);

// One age's rows of the policy files: the pol_b and pol_h files at every
// age, the pol_l files at working ages. Age 70 replaces all eighteen files
// (leaving the labour files empty); the other ages append.
void write_policy_files(const HouseholdInputs& in, const HouseholdSolution& sol, int age, const io::RunIo& rio);

// The household problem of one iteration: clears the policies, solves age
// 70, then 69..1, printing one console record per age and writing the
// eighteen policy files.
void value_iter(const Params& p, const ModelSetup& setup, const Demography& demo, const Grids& grids,
                const Chains& ch, const PriceTables& prices, HouseholdSolution& sol, const io::RunIo& rio);

}  // namespace olg
