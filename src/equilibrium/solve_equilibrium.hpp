// The equilibrium iteration: forecasting rules -> prices -> household
// solution -> simulation -> regression -> new rules, until the rules settle.
// Each iteration is a pure step from its sample to its decision
// (equilibrium_step); the loop around it builds the grid and the tables,
// calls the household solution and the simulation, and hands the step to
// the console and the files (equilibrium/iteration_output.hpp).
#pragma once

#include <functional>
#include <vector>

#include "equilibrium/price_tables.hpp"
#include "equilibrium/regression.hpp"
#include "equilibrium/rules.hpp"
#include "io/run_io.hpp"
#include "processes/chains.hpp"
#include "setup/demography.hpp"
#include "setup/grids.hpp"
#include "setup/params.hpp"

namespace olg {

// Bounds the capital grid of an iteration is built from.
struct CapitalBounds {
    double minK = 0;
    double maxK = 0;
};

// Smallest and largest entry of a capital series.
struct CapitalRange {
    double lo = 0;
    double hi = 0;
};
CapitalRange capital_range(const Vec1<double, NKEEP>& capital);

// Each bound moves towards the simulated range:
// weight * simulated + (1 - weight) * now.
CapitalBounds next_capital_bounds(const CapitalBounds& now, const CapitalRange& simulated,
                                  double weight);

// What an iteration starts from: the rules households forecast with and
// the bounds of its capital grid.
struct IterationStart {
    Rules rules;
    CapitalBounds bounds;
};
// The initial rules and the first grid, iniK -/+ kgrid_halfwidth.
IterationStart first_iteration(const Params& p);

// The simulation's half of the regression sample.
struct SimulatedSample {
    Vec1<double, NKEEP> capital;                    // capital formed in period 500 + n
    Vec1<double, NKEEP> labour;                     // labour of period 500 + n
    Mat1<double, NKEEP, NAGG> state_times_capital;  // regressor columns 8..14
};

// Solves the household problem on the tables and simulates the panel.
using SolveAndSimulate =
    std::function<SimulatedSample(int iteration, const KGrid& kgrid, const PriceTables& prices)>;

// What one iteration decides from its sample.
struct IterationStep {
    RuleEstimate estimate;      // regression estimates (before damping)
    RuleDistance coefficients;  // estimate against the rules the iteration started from
    double distance = 0;        // the stopping rule's distance (crit)
    bool stop = false;          // the distance is below the tolerance
    CapitalRange simulated;     // range of the sample's capital
    // Where the next iteration starts: the damped rules and the moved
    // bounds, or, when the step stops, the estimates undamped and the
    // bounds unchanged.
    IterationStart next;
};
IterationStep equilibrium_step(const Params& p, const IterationStart& start,
                               const RegressionSample& sample);

// The record of one iteration.
struct IterationRecord {
    int iteration = 0;
    CapitalBounds bounds;  // the grid was built from these
    IterationStep step;
    double wall_seconds = 0;
};

struct EquilibriumResult {
    Rules rules;  // the rules as the loop leaves them
    bool converged = false;
    std::vector<IterationRecord> history;  // one record per iteration run
    CapitalBounds bounds;                  // bounds as the loop leaves them
    RegressionSample last_sample;
};

// Runs the loop from first_iteration(p) for at most max_iter iterations.
// `state_dummies` are regressor columns 1..7 from the random panel.
EquilibriumResult solve_equilibrium(const Params& p, const Demography& demo, const Chains& ch,
                                    const StateDummies& state_dummies,
                                    const SolveAndSimulate& solve_and_simulate,
                                    const io::RunIo& rio);

}  // namespace olg
