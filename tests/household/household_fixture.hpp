// The model economy for the household tests, and an independent evaluator
// of one household choice (plain loops over the model's budget and
// continuation formulas, the pure utilities) to check the search against.
#pragma once

#include <memory>

#include "equilibrium/price_tables.hpp"
#include "equilibrium/prices.hpp"
#include "household/solve_households.hpp"
#include "household/solution.hpp"
#include "processes/chains.hpp"
#include "setup/demography.hpp"
#include "setup/grids.hpp"
#include "setup/model_setup.hpp"
#include "setup/params.hpp"

namespace olg::test {

// The model on the bundled inputs: the calibrated set-up and grids, the
// Markov chains, and the price tables of the given forecasting rules on
// the first capital grid (around iniK). The chain and table files go to a
// temporary folder.
struct Economy {
    Params p;
    Demography demo;
    ModelSetup setup;
    Grids grids;
    Chains ch;
    KGrid kgrid;
    PriceTables prices;
    HouseholdInputs inputs() const { return HouseholdInputs{p, setup, demo, grids, ch, prices}; }
};

std::unique_ptr<Economy> model_economy(const Params& p = Params{});
std::unique_ptr<Economy> model_economy(const Params& p, const Rules& rules);

// Option of a choice: next house jp = 1..NH as an owner, or renting.
inline constexpr int kRent = 0;

// Value of choosing option `opt` with next debt k at (age, jh, ib, s, iK),
// from the next age's values in `sol` (for age < 70). Also gives the
// consumption of the candidate and whether it counts as infeasible.
struct ChoiceValue {
    double value;
    double c;
    bool infeasible;
};

class ChoiceEvaluator {
public:
    ChoiceEvaluator(const Economy& e, const HouseholdSolution& sol, int age, int s, int iK);
    ChoiceValue operator()(int jh, int ib, int opt, int k) const;
    double EV(int jp, int k) const { return ev_[static_cast<size_t>(jp - 1) * row_ + static_cast<size_t>(k - 1)]; }

private:
    const Economy& e_;
    int age_, s_, iK_, t_, ia_;
    double qrent_ = 0, wz_ = 0, lim_base_ = 0;
    size_t row_;
    std::vector<double> ev_;
};

// The scan of one option as the rule reads, evaluating every candidate it
// visits: value[k - 1] and infeasible[k - 1] of candidates k = 1..top.
double plain_scan(int& start, int top, const double* value, const bool* infeasible);

}  // namespace olg::test
