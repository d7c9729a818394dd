// A small constructed economy for the household tests, and an independent
// evaluator of one household choice (plain loops over the model's budget
// and continuation formulas, the pure utilities) to check the search
// against.
#pragma once

#include <memory>

#include "equilibrium/price_tables.hpp"
#include "household/household.hpp"
#include "household/solution.hpp"
#include "processes/chains.hpp"
#include "setup/demography.hpp"
#include "setup/grids.hpp"
#include "setup/model_setup.hpp"
#include "setup/params.hpp"

namespace olg::test {

// Chains and price tables of plausible shape built by hand (persistent
// income and aggregate chains with exact zeros far from the diagonal, no
// transitions between patience types; prices from a Cobb-Douglas
// technology at labour 1 on the capital grid 3.08, 3.30, 3.52), the bundled
// demography, the calibrated set-up and grids.
struct Economy {
    Params p;
    Demography demo;
    ModelSetup setup;
    Grids grids;
    Chains ch;
    PriceTables prices;
    HouseholdInputs inputs() const { return HouseholdInputs{p, setup, demo, grids, ch, prices}; }
};

std::unique_ptr<Economy> constructed_economy(const Params& p = Params{});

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
    double EV(int jp, int k) const { return ev_[static_cast<size_t>(jp - 1) * NBMAX + static_cast<size_t>(k - 1)]; }

private:
    const Economy& e_;
    int age_, s_, iK_, t_, ia_;
    double qrent_ = 0, wz_ = 0, lim_base_ = 0;
    std::vector<double> ev_;
};

}  // namespace olg::test
