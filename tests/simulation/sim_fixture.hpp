// A small, consistent economy built by hand for the simulation tests:
// chains, price tables, a panel whose ages run through the life cycle and
// simple policies that every test may overwrite.
#pragma once

#include <array>
#include <memory>

#include "simulation/household_step.hpp"
#include "simulation/simulate_panel.hpp"

namespace olg::test {

struct SimWorldOptions {
    int num_pop = 400;
    // Patience-type-2 households die at this age (70 lets them reach every
    // age; 69 leaves the cells of age 70 and type 2 empty).
    int type2_last_age = NAGE;
    // Number of aggregate states the history visits (7 = all; 6 leaves
    // state 7 out of the statistics window).
    int states_visited = NAGG;
    // Grid sizes (the calibrated ones by default).
    std::array<int, NTYPE> NB = Params{}.NB, NH = Params{}.NH;
    int NK = Params{}.NK;
};

struct SimWorld {
    Params p;
    Demography demo;
    ModelSetup setup;
    Grids grids;
    KGrid kgrid;
    Chains ch;
    Panel panel;
    PriceTables prices;
    std::unique_ptr<HouseholdSolution> sol;  // on the calibrated grid sizes

    ModelInputs model() const { return {p, setup, demo, grids, ch, prices}; }
    SimInputs inputs(const PolicyTable& pol) const { return SimInputs(model(), pol); }
    // Sets both policies at one household state.
    void set_policy(int age, int jh, int ib, int s, int iK, int b_node, int h_node);
};

std::unique_ptr<SimWorld> make_world(const SimWorldOptions& opt = {});

// Simple policies over every household state (valid nodes of each type's
// grids): the young rent and borrow, the middle-aged own and save.
void fill_policies(HouseholdSolution& sol, const Grids& grids, const Chains& ch);

// Aggregate state of period t in the panel of make_world.
int world_aggregate_state(const SimWorldOptions& opt, int t);

}  // namespace olg::test
