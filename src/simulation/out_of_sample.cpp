/*
 * Picks up the households where a finished simulation left them and steps the economy on, one
 * period per pass. The continuation supplies ages and states, the stepper forms capital and labour
 * from them, and the position and buffers carry over from pass to pass.
 */
#include "simulation/out_of_sample.hpp"

#include <cstdint>

#include "panel/continuation.hpp"
#include "simulation/economy_step.hpp"

namespace olg {

void simulate_beyond(const ModelInputs& m, const KGrid& kgrid, const Panel& panel, const HouseholdSolution& sol,
                     const SimulationResult& last, io::Console& console,
                     const std::function<void(const BeyondPeriod&)>& on_period) {
    const Params& p = m.p;
    const int np = panel.num_pop;
    const size_t n = static_cast<size_t>(np);
    const EconomyStepper stepper(m, kgrid, sol, np);
    panel::PanelContinuation cont(p, m.demo, m.ch, panel, p.accuracy_seed, console);

    // Succession into the first period beyond the panel: who of the last
    // period survives is known only now.
    StepBuffers buf(np);
    buf.rec = last.last_records;
    const std::uint8_t* last_ages = panel.ages(panel.length.periods);
    // The copied flags cannot serve: succession() marks everybody dead in the panel's last period.
    // An age that has risen means survival.
    for (size_t k = 0; k < n; ++k) buf.rec.died[k] = cont.ages()[k] > last_ages[k] ? 0 : 1;
    EconomyPosition pos(np);
    stepper.succeed(buf.rec, pos);
    pos.h_node = last.last_h_node;
    pos.K = last.series.totK(panel.length.periods);
    pos.K_at = interpolation_bracket(kgrid.K_grid.data(), kgrid.NK(), pos.K);

    for (int k = 1; k <= p.out_of_sample_periods; ++k) {
        const int A = cont.aggregate_state();
        const SteppedPeriod s = stepper.step(pos, cont.ages(), cont.states(), cont.next_ages(), A, buf, true);
        on_period({cont.period(), A, s.K_start, s.K, s.L});
        // Comes last, since the step and on_period both read the continuation's current period.
        cont.advance();
    }
}

}  // namespace olg
