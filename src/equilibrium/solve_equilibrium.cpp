/*
 * Searches for forecasting rules that agree with the behaviour they lead to. The variable start
 * carries the rules and grid bounds from one pass to the next: they give the grid and price
 * tables, the callback returns a simulated sample, and equilibrium_step turns that into new
 * estimates, a stop decision and the next start. The step only computes, while the loop around it
 * does the reporting and writing.
 */
#include "equilibrium/solve_equilibrium.hpp"

#include <chrono>

#include "equilibrium/iteration_output.hpp"

namespace olg {

// The first entry seeds both ends, so the series must not be empty.
CapitalRange capital_range(const DynVec1<double>& capital) {
    CapitalRange r{capital(1), capital(1)};
    for (int n = 2; n <= capital.size(); ++n) {
        if (capital(n) < r.lo) r.lo = capital(n);
        if (capital(n) > r.hi) r.hi = capital(n);
    }
    return r;
}

CapitalBounds next_capital_bounds(const CapitalBounds& now, const CapitalRange& simulated,
                                  double weight) {
    // With weight 0.2, a lower bound of 10 and a simulated low of 20, the next lower bound is 12.
    return {weight * simulated.lo + (1.0 - weight) * now.minK,
            weight * simulated.hi + (1.0 - weight) * now.maxK};
}

IterationStart first_iteration(const Params& p) {
    return {Rules{p.coefK_init, p.coefL_init},
            CapitalBounds{p.iniK - p.kgrid_halfwidth, p.iniK + p.kgrid_halfwidth}};
}

double gain_at(const Params& p, int iteration) {
    // The gain falls in proportion to 1 / iteration once gain_start is passed, without a jump,
    // since the ratio is 1 at gain_start itself. Damping 0.5 and gain_start 10 give 0.5 at
    // iteration 10 and 0.25 at iteration 20.
    if (p.gain == GainSchedule::decreasing && iteration > p.gain_start)
        return p.damping * static_cast<double>(p.gain_start) / static_cast<double>(iteration);
    return p.damping;
}

std::vector<int> sample_states(const StateDummies& dummies) {
    std::vector<int> s(static_cast<size_t>(dummies.n1), 0);
    // Row n describes the period after the one that entry n of the capital series belongs to.
    // Storing it at zero-based element n therefore lines states up with capital, and the last row,
    // whose period would repeat the alignment one step too far, is left out.
    for (int n = 1; n < dummies.n1; ++n)
        for (int j = 1; j <= NAGG; ++j)
            if (dummies(n, j) == 1.0) s[static_cast<size_t>(n)] = j;
    return s;
}

IterationStep equilibrium_step(const Params& p, int iteration, const IterationStart& start,
                               const KGrid& kgrid, const RegressionSample& sample) {
    IterationStep st;
    st.estimate = estimate_rules(sample);
    st.coefficients = coefficient_distance(st.estimate.rules, start.rules);
    st.forecasts = forecast_distance(st.estimate.rules, start.rules, kgrid.K_grid);
    if (p.criterion == StopCriterion::forecast) {
        st.distance = st.forecasts.larger();
        // Each rule is tested by itself, because larger() returns the capital distance when the
        // labour distance is NaN. Here a NaN in either one keeps the loop going.
        st.stop = st.forecasts.capital < p.forecast_tolerance &&
                  st.forecasts.labour < p.forecast_tolerance;
    } else {
        st.distance = st.coefficients.larger();
        st.stop = st.distance < p.tolerance;
    }
    st.gain = gain_at(p, iteration);
    st.simulated = capital_range(sample.capital);

    const std::vector<int> states = sample_states(sample.state_dummies);
    // The path starts at discard + 1, the period of the first capital entry. The 0 in states[0] is
    // harmless, as the dynamic forecast takes its first value from the capital series.
    st.den_haan = dynamic_errors(st.estimate.rules.coefK,
                                 CapitalPath{sample.capital.v, states, sample.discard + 1});
    // Capital exactly on an end node counts as inside. The count is a diagnostic and does not
    // enter the stop decision.
    for (double K : sample.capital.v)
        if (K < kgrid.K_grid(1) || K > kgrid.K_grid(kgrid.NK())) ++st.periods_capital_outside_grid;

    if (st.stop) {
        st.next = {st.estimate.rules, start.bounds};
    } else {
        st.next = {damp(st.estimate.rules, start.rules, st.gain),
                   next_capital_bounds(start.bounds, st.simulated, p.bounds_weight)};
    }
    return st;
}

EquilibriumResult solve_equilibrium(const Params& p, const Demography& demo, const Chains& ch,
                                    const StateDummies& state_dummies,
                                    const SolveAndSimulate& solve_and_simulate,
                                    const io::RunIo& rio) {
    io::Console& con = rio.console;
    start_iteration_files(rio);
    EquilibriumResult res;
    IterationStart start = first_iteration(p);
    // A reference into the result, so the sample of the last iteration run is already in place
    // when the function returns.
    RegressionSample& sample = res.last_sample;
    sample.discard = p.discard;

    for (int iter = 1; iter <= p.max_iter; ++iter) {
        const auto wall0 = std::chrono::steady_clock::now();
        IterationRecord rec;
        rec.iteration = iter;
        // Recorded now because start is overwritten at the end of the pass; the record must show
        // the rules that produced this simulation.
        rec.rules = start.rules;
        rec.bounds = start.bounds;
        begin_iteration_files(start.bounds, rio);
        const KGrid kgrid = kgrid_generation(p, start.bounds.minK, start.bounds.maxK, con);
        write_k_grid(kgrid, rio);
        const PriceTables prices = build_price_tables(p, demo, ch, kgrid, start.rules, iter);
        write_price_tables(prices, rio);

        const SimulatedSample sim = solve_and_simulate(iter, kgrid, prices);
        // One copy is enough, as later iterations reuse the same indicators. It has to stay below
        // the call above, since the panel may still be being drawn until that returns.
        if (iter == 1) sample.state_dummies = state_dummies;
        sample.state_times_capital = sim.state_times_capital;
        sample.capital = sim.capital;
        sample.labour = sim.labour;
        // All parts of the sample must be in place by now, because the regression reads the
        // indicators together with the new capital and labour series.
        rec.step = equilibrium_step(p, iter, start, kgrid, sample);
        rec.share_at_lowest_debt = sim.share_at_lowest_debt;
        rec.share_at_highest_debt = sim.share_at_highest_debt;

        report_estimates(rec.step.estimate, con);
        append_estimates(iter, rec.step.estimate, rio);
        write_regression_sample(sample, rio);
        append_history_row(rec, rio);
        if (!rec.step.stop) report_capital_range(rec.step.simulated, con);
        report_distances(rec, p, con);
        rec.wall_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        con.line() << "wall time of iteration" << iter << " (sec):" << rec.wall_seconds;

        start = rec.step.next;
        res.history.push_back(rec);
        if (rec.step.stop) {
            res.converged = true;
            break;
        }
    }
    // After a stop these are the undamped estimates. If max_iter runs out they are the damped
    // rules for an iteration that was not run, and converged stays false.
    res.rules = start.rules;
    res.bounds = start.bounds;
    report_outcome(res, con);
    return res;
}

}  // namespace olg
