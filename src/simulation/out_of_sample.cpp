#include "simulation/out_of_sample.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "panel/continuation.hpp"
#include "simulation/household_step.hpp"

namespace olg {

namespace {

constexpr int kChunk = 4 * kStepBlock;  // households stepped by one work item

// A panel of two periods that holds the current period in period 2, for
// the sums over the households that read the panel.
Panel period_panel(int num_pop) {
    Panel pn;
    pn.num_pop = num_pop;
    pn.length = {2, 1};
    const size_t cells = 2 * static_cast<size_t>(num_pop);
    pn.age_sim_.assign(cells, 0);
    pn.state_sim_.assign(cells, 0);
    return pn;
}

}  // namespace

void simulate_beyond(const ModelInputs& m, const KGrid& kgrid, const Panel& panel, const HouseholdSolution& sol,
                     const SimulationResult& last, io::Console& console,
                     const std::function<void(const BeyondPeriod&)>& on_period) {
    const Params& p = m.p;
    const ModelSetup& setup = m.setup;
    const Chains& ch = m.ch;
    const int np = panel.num_pop;
    const size_t n = static_cast<size_t>(np);
    const double npd = static_cast<double>(np);
    const PolicyTable pol(sol);
    const SimInputs in(m, pol);
    const LabourEfficiency eff(ch);
    panel::PanelContinuation cont(p, m.demo, ch, panel, p.accuracy_seed, console);

    // Sums start from the values of a fresh series' second period.
    PeriodSeries fresh;
    start_series(p, setup, 2, fresh);
    PeriodSeries ser = fresh;
    Panel now = period_panel(np);

    // Succession into the first period beyond the panel: who of the last
    // period survives is known only now.
    PeriodRecords rec = last.last_records;
    std::vector<double> b_now(n), h_now(n);
    std::vector<std::uint8_t> h_node = last.last_h_node;
    const std::uint8_t* last_ages = panel.ages(panel.length.periods);
    for (size_t k = 0; k < n; ++k) rec.died[k] = cont.ages()[k] > last_ages[k] ? 0 : 1;
    double pool = capital_sums(p, rec, np, ser, 2, 0.0).bequests;
    for (size_t k = 0; k < n; ++k) {
        if (rec.died[k]) {
            b_now[k] = p.bequest_inherit * rec.b_next[k];
            h_now[k] = p.bequest_inherit * rec.h_next[k];
        } else {
            b_now[k] = rec.b_next[k];
            h_now[k] = rec.h_next[k];
        }
    }
    double K = last.series.totK(panel.length.periods);

    const int chunks = (np + kChunk - 1) / kChunk;
    for (int k = 1; k <= p.out_of_sample_periods; ++k) {
        const std::uint8_t* ages = cont.ages();
        const std::uint8_t* states = cont.states();
        const std::uint8_t* ages_next = cont.next_ages();
        const int A = cont.aggregate_state();
        const PeriodPrices pr = period_prices(p, ch, m.prices, A, interpolation_bracket(kgrid.K_grid.data(), kgrid.NK(), K));
        ser = fresh;
        ser.wage(2) = pr.wage;
        ser.interest(2) = pr.interest;
        ser.hprice(2) = pr.hprice;
        // Bequests of the last period, spread equally over everybody.
        const double bequest_in = pool / npd;
#pragma omp parallel for schedule(static)
        for (int c = 0; c < chunks; ++c) {
            const size_t f = static_cast<size_t>(c) * kChunk, e = std::min(n, f + kChunk);
            for (size_t q = f; q < e; ++q) b_now[q] = b_now[q] + bequest_in;
            const RecordArrays out{&rec.y[f], &rec.b_next[f], &rec.c[f],  &rec.h_next[f],   &rec.l[f],
                                   &rec.adj[f], &rec.d[f],    &rec.rh[f], &rec.adjuster[f], &h_node[f],
                                   &rec.c_floored[f]};
            household_block(in, pr, static_cast<int>(e - f), ages + f, states + f, &b_now[f], &h_now[f], &h_node[f],
                            out);
            for (size_t q = f; q < e; ++q) {
                // Succession: a survivor keeps its position; a newborn in
                // place of a dead household inherits its share of it.
                const bool survives = ages_next[q] > ages[q];
                rec.died[q] = survives ? 0 : 1;
                if (survives) {
                    b_now[q] = rec.b_next[q];
                    h_now[q] = rec.h_next[q];
                } else {
                    b_now[q] = p.bequest_inherit * rec.b_next[q];
                    h_now[q] = p.bequest_inherit * rec.h_next[q];
                }
            }
        }
        const CapitalSums sums = capital_sums(p, rec, np, ser, 2, 0.0);
        pool = sums.bequests;
        close_capital(sums, npd, ser, 2);
        std::copy(ages, ages + n, now.age_sim_.begin() + static_cast<std::ptrdiff_t>(n));
        std::copy(states, states + n, now.state_sim_.begin() + static_cast<std::ptrdiff_t>(n));
        LaterSums later{};
        flow_sums(rec, now, 2, eff, ser, later);
        close_flows(later, npd, ch.pbetastat(1), ser, 2);
        on_period({cont.period(), A, K, ser.totK(2), ser.totL(2)});
        K = ser.totK(2);
        cont.advance();
    }
}

}  // namespace olg
