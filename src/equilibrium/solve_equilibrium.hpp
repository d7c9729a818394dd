// The equilibrium iteration: forecasting rules -> prices -> household
// solution -> simulation -> regression -> new rules, until the rules settle.
// Each iteration is a pure step from its sample to its decision
// (equilibrium_step); the loop around it builds the grid and the tables,
// calls the household solution and the simulation, and hands the step to
// the console and the files (equilibrium/iteration_output.hpp).
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "equilibrium/price_tables.hpp"
#include "equilibrium/regression.hpp"
#include "equilibrium/rule_accuracy.hpp"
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
CapitalRange capital_range(const DynVec1<double>& capital);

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

// The simulation's half of the regression sample, and how the panel used
// the debt grid.
struct SimulatedSample {
    DynVec1<double> capital;              // capital formed in period discard + n
    DynVec1<double> labour;               // labour of period discard + n
    DynMat1<double> state_times_capital;  // regressor columns 8..14
    // Shares of household-periods (statistics window) at the lowest and at
    // the highest point of the debt grid.
    double share_at_lowest_debt = 0;
    double share_at_highest_debt = 0;
};

// Solves the household problem on the tables and simulates the panel.
using SolveAndSimulate =
    std::function<SimulatedSample(int iteration, const KGrid& kgrid, const PriceTables& prices)>;

// Weight of the new estimate in the damped rule of an iteration (the gain
// schedule of the parameter file).
double gain_at(const Params& p, int iteration);

// Aggregate state of the periods of the sample, from the indicator columns
// (one element per row): element i is the state of period discard + 1 + i
// (i = 1..rows - 1); element 0, period discard + 1, has no row and holds 0.
std::vector<int> sample_states(const StateDummies& dummies);

// What one iteration decides from its sample, and how good the estimate is.
struct IterationStep {
    RuleEstimate estimate;      // regression estimates (before damping)
    // The estimate against the rules the iteration started from: the
    // summed coefficient changes, and the largest relative change of the
    // forecasts on the iteration's capital grid.
    RuleDistance coefficients;
    RuleDistance forecasts;
    double distance = 0;        // the stopping rule's own distance (crit)
    bool stop = false;          // the stopping rule's test passed
    double gain = 0;            // the schedule's weight of the estimate (unused when stopping)
    CapitalRange simulated;     // range of the sample's capital
    // Dynamic forecast of the estimated capital rule over the sample,
    // periods discard + 1..periods, started from the simulated capital of
    // period discard + 1.
    ForecastAccuracy den_haan;
    int periods_capital_outside_grid = 0;  // sample periods whose capital lies off the grid
    // Where the next iteration starts: the damped rules and the moved
    // bounds, or, when the step stops, the estimates undamped and the
    // bounds unchanged.
    IterationStart next;
};
IterationStep equilibrium_step(const Params& p, int iteration, const IterationStart& start,
                               const KGrid& kgrid, const RegressionSample& sample);

// The record of one iteration: what the loop shows on the console and
// keeps in iterations.csv and summary.json.
struct IterationRecord {
    int iteration = 0;
    Rules rules;           // the rules the households forecast with
    CapitalBounds bounds;  // the grid was built from these
    IterationStep step;
    double share_at_lowest_debt = 0;   // of the simulation (SimulatedSample)
    double share_at_highest_debt = 0;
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
// `state_dummies` are regressor columns 1..7 from the random panel, rows
// for periods p.discard + 1..p.periods; they are read once the first
// simulation has returned (the panel may be drawn while the first household
// problem is solved).
EquilibriumResult solve_equilibrium(const Params& p, const Demography& demo, const Chains& ch,
                                    const StateDummies& state_dummies,
                                    const SolveAndSimulate& solve_and_simulate,
                                    const io::RunIo& rio);

}  // namespace olg
