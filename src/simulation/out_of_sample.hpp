// The economy simulated beyond the panel with the final policies: from
// where the final simulation left its households, on a panel carried on
// period by period (panel/continuation.hpp) with a fresh aggregate history,
// forming each period's capital and labour as the simulation does. Nothing
// is kept of a period once it is handed on, so the check's memory does not
// grow with its length.
#pragma once

#include <functional>

#include "household/model_inputs.hpp"
#include "household/solution.hpp"
#include "io/console.hpp"
#include "panel/panel.hpp"
#include "processes/chains.hpp"
#include "setup/demography.hpp"
#include "setup/grids.hpp"
#include "setup/model_setup.hpp"
#include "setup/params.hpp"
#include "simulation/period.hpp"

namespace olg {

// What one period beyond the panel produced: its aggregate state, the
// capital it started with (formed in the period before), the capital
// formed by its end and its labour.
struct BeyondPeriod {
    int t = 0;
    int A = 0;
    double K_start = 0;
    double K = 0;
    double L = 0;
};

// Simulates p.out_of_sample_periods periods after the last of `panel`,
// drawn with seed p.accuracy_seed, with the policies of `sol` on the price
// tables (m.prices) and capital grid they were solved for, from the end of the
// simulation `last`; hands every period to `on_period` in order. The
// households of a period are stepped in parallel; every sum is formed in
// household order, so the periods do not depend on the number of threads.
void simulate_beyond(const ModelInputs& m, const KGrid& kgrid, const Panel& panel, const HouseholdSolution& sol,
                     const SimulationResult& last, io::Console& console,
                     const std::function<void(const BeyondPeriod&)>& on_period);

}  // namespace olg
