// The forward simulation of the household panel with the solved policies:
// the period loop, which hands every period's households to the household
// step and its records to the aggregates and the panel extracts, and the
// regression sample it hands back to the equilibrium iteration.
#pragma once

#include "household/prices_faced.hpp"
#include "household/solution.hpp"
#include "io/run_io.hpp"
#include "panel/panel.hpp"
#include "processes/chains.hpp"
#include "sched/round_team.hpp"
#include "setup/dims.hpp"
#include "setup/grids.hpp"
#include "setup/model_setup.hpp"
#include "setup/one_based.hpp"
#include "setup/params.hpp"
#include "simulation/aggregates.hpp"

namespace olg {

struct SimulationResult {
    // Regression sample: periods t = T_DISCARD + n, n = 1..nsample.
    int nsample = 0;
    Vec1<double, NKEEP> capital_formed;  // capital formed in period T_DISCARD + n
    Vec1<double, NKEEP> labour;          // aggregate labour of period T_DISCARD + n
    // The capital columns of the regressor matrix (beside the panel's state
    // dummies): state_times_capital(n, ia) is the state dummy
    // state_dummies(n, ia) times capital_formed(n), the capital the period
    // after T_DISCARD + n starts with.
    Mat1<double, NKEEP, NAGG> state_times_capital;

    PeriodSeries series;
    Statistics mean;  // mean[v].abs(a, type, A) is mean_abs_v

    // Shares of the household-periods of the statistics window whose chosen
    // debt lies at the lowest (largest savings) or at the highest point of
    // their type's debt grid (see DebtGridEnds).
    double share_at_lowest_debt = 0;
    double share_at_highest_debt = 0;
};

// Simulates periods 2..kPeriods of the panel from the initial position
// (savings iniK and house iniH for every household) with the policies of
// sol. Prints nothing; writes the 27 series files, the 63 statistics files
// and the 27 panel-extract files into the run's output folder. Households
// are stepped in parallel within a period; every sum is formed afterwards
// in ascending household order, so the results do not depend on the number
// of threads. `team` sets the threads that step the households (by default
// all of omp_get_max_threads(), every period).
SimulationResult simulate_panel(const Params& p, const ModelSetup& setup, const Grids& grids,
                                const KGrid& kgrid, const Chains& ch, const Panel& panel,
                                const PriceTables& prices, const HouseholdSolution& sol,
                                const io::RunIo& rio, const sched::TeamPolicy& team = {});

}  // namespace olg
