// The forward simulation of the household panel with the solved policies:
// the periods' steps (simulation/period.hpp) run by the pipelined team, or
// one after the other, and the regression sample they hand back to the
// equilibrium iteration.
#pragma once

#include "household/model_inputs.hpp"
#include "household/solution.hpp"
#include "io/run_io.hpp"
#include "panel/panel.hpp"
#include "sched/round_team.hpp"
#include "setup/model_setup.hpp"
#include "simulation/period.hpp"

namespace olg {

// Simulates periods 2..panel.length.periods of the panel from the initial position
// (savings iniK and house iniH for every household) with the policies of
// sol. Prints nothing; writes the 27 series files, the 63 statistics files
// and the 27 panel-extract files into the run's output folder. Households
// are stepped in parallel within a period; every sum is formed afterwards
// in ascending household order, so the results do not depend on the number
// of threads. `team` sets the threads that step the households (by default
// all of omp_get_max_threads(), every period).
// With `window`, the household-periods of the statistics window are kept
// there too; with `starts`, the positions at the start of its periods;
// with `newborns`, the newborns of the statistics window are valued there
// (its sums start again from 0).
SimulationResult simulate_panel(const ModelInputs& m, const KGrid& kgrid, const Panel& panel,
                                const HouseholdSolution& sol, const io::RunIo& rio,
                                const sched::TeamPolicy& team = {}, WindowPanel* window = nullptr,
                                StartPositions* starts = nullptr, NewbornValues* newborns = nullptr);

// The same simulation on this thread alone, simulate_period after
// simulate_period: the plain statement of what simulate_panel computes.
SimulationResult simulate_panel_in_turn(const ModelInputs& m, const KGrid& kgrid, const Panel& panel,
                                        const HouseholdSolution& sol, const io::RunIo& rio);

}  // namespace olg
