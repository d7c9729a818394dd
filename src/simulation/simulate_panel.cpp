/*
 * Runs the panel simulation in two ways over the same PeriodSteps, which is given the result
 * object to work on. One entry hands the steps to a PeriodTeam, the other calls them in order on
 * the calling thread.
 */
#include "simulation/simulate_panel.hpp"

#include "simulation/period_team.hpp"

namespace olg {

SimulationResult simulate_panel(const ModelInputs& m, const KGrid& kgrid, const Panel& panel,
                                const HouseholdSolution& sol, const io::RunIo& rio, const sched::TeamPolicy& team,
                                WindowPanel* window, StartPositions* starts, NewbornValues* newborns) {
    SimulationResult res;
    PeriodSteps steps(m, kgrid, panel, sol, rio, res);
    steps.keep_window_in(window);
    steps.keep_starts_in(starts);
    // The clearing comes before the run, so an object reused from an earlier call does not carry
    // its old sums along.
    if (newborns != nullptr) newborns->clear();
    steps.value_newborns_in(newborns);
    PeriodTeam(steps, team).run();
    return res;
}

SimulationResult simulate_panel_in_turn(const ModelInputs& m, const KGrid& kgrid, const Panel& panel,
                                        const HouseholdSolution& sol, const io::RunIo& rio) {
    SimulationResult res;
    PeriodSteps steps(m, kgrid, panel, sol, rio, res);
    // start comes before the first period and finish after the last.
    steps.start();
    for (int t = PeriodSteps::kFirst; t <= steps.last_period(); ++t) simulate_period(steps, t);
    steps.finish();
    return res;
}

}  // namespace olg
