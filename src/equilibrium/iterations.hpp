// The equilibrium iteration: forecasting rules -> prices -> household
// solution -> simulation -> regression -> new rules, until the rules settle.
#pragma once

#include <functional>
#include <vector>

#include "equilibrium/least_squares.hpp"
#include "equilibrium/price_tables.hpp"
#include "equilibrium/prices.hpp"
#include "io/run_io.hpp"
#include "processes/chains.hpp"
#include "setup/demography.hpp"
#include "setup/grids.hpp"
#include "setup/params.hpp"

namespace olg {

// What one simulation hands back for the regressions: capital formed and
// labour in periods 501..1500, and columns 8..14 of the regressor matrix
// (state indicator times the capital the period starts with).
struct RegressionSample {
    Vec1<double, NKEEP> dipK;
    Vec1<double, NKEEP> dipL;
    Mat1<double, NKEEP, NAGG> exxe_capital;
};

// Solves the household problem on the tables and simulates the panel.
using SolveAndSimulate =
    std::function<RegressionSample(int iteration, const KGrid& kgrid, const PriceTables& prices)>;

struct IterationRecord {
    int iteration = 0;
    double minK = 0, maxK = 0;  // bounds the grid was built from
    Rules estimate;             // regression estimates (before damping)
    double RsquaredK = 0, RsquaredL = 0;
    double SSEK = 0, SSTK = 0, SSEL = 0, SSTL = 0;
    double crit = 0;            // distance to the rules the iteration started from
    double wall_seconds = 0;
};

struct EquilibriumResult {
    Rules rules;                // the rules as the loop leaves them
    bool converged = false;
    std::vector<IterationRecord> history;
    double minK = 0, maxK = 0;  // bounds as the loop leaves them
    RegressionSample last_sample;
    KGrid last_kgrid;
    PriceTables last_prices;
};

// Runs the loop. `exxe_states` are columns 1..7 of the regressor matrix
// from the random panel.
EquilibriumResult iterations(const Params& p, const Demography& demo, const Chains& ch,
                             const Mat1<double, NKEEP, NAGG>& exxe_states,
                             const SolveAndSimulate& solve_and_simulate, const io::RunIo& rio);

// Larger of the two L1 distances between the rules.
double rule_distance(const Rules& a, const Rules& b);

}  // namespace olg
