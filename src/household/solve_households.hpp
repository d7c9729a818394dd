// The household problem: backward induction over the ages, from the last
// age down to age 1, on the house and debt grids for every exogenous state
// and capital-grid point.
#pragma once

#include <atomic>
#include <vector>

#include "household/model_inputs.hpp"
#include "household/prices_faced.hpp"
#include "household/solution.hpp"
#include "io/run_io.hpp"
#include "processes/chains.hpp"
#include "setup/demography.hpp"
#include "setup/grids.hpp"
#include "setup/model_setup.hpp"
#include "setup/params.hpp"

namespace olg {

// Everything the household problem reads: the iteration's model inputs.
using HouseholdInputs = ModelInputs;

// Working tables of one solve, allocated once for the grid sizes and
// reused for every age. Their blocks have the solution's layout (NHMAX rows
// of NBMAX).
struct HouseholdWork {
    explicit HouseholdWork(const GridSizes& n)
        : block(n.block()),
          thread_block((n.block() + 7) / 8 * 8 + 8),
          S(n.block() * NS * static_cast<size_t>(n.NK), 0.0),
          finite(static_cast<size_t>(NS) * static_cast<size_t>(n.NK)),
          needed(static_cast<size_t>(NS) * static_cast<size_t>(n.NK), 0) {}
    size_t block;         // entries of one block
    size_t thread_block;  // distance between the threads' blocks of BEV, a cache line apart
    // Expectation over next states of the next age's values, one block per
    // next capital node k and state s: block (k - 1) NS + s - 1.
    std::vector<double> S;
    // Room for the continuation (discount surv) EV of the state a search
    // works on, one block per thread of the team (grown to the team's size
    // before an age is solved).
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

// The search of a state keeps a few values per next house on the stack.
// It comes in two builds that give the same solution: a compact one with
// room for kCompactHouses houses (the calibrated house grids), chosen
// whenever every type's house grid fits, and a general one with room for
// kMaxNH. Tests may ask for either.
inline constexpr int kCompactHouses = 7;
enum class HouseKernel { automatic, compact, general };

// Solves the last age (NAGE) for all computed entries.
void solve_last_age(const HouseholdInputs& in, HouseholdSolution& sol, HouseKernel kernel = HouseKernel::automatic);

// Solves one age below the last from the values of the age above (a
// retired age from ret_age on, a working age below it).
void solve_age(const HouseholdInputs& in, int age, HouseholdSolution& sol, HouseholdWork& work,
               HouseKernel kernel = HouseKernel::automatic);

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
