/*
 * Carries a whole set of households through one period at fixed policies and leaves them at the
 * start of the next. The step prices the period from the capital bracket in the position, adds the
 * pooled bequests to debt, lets the households choose, applies succession, and then forms the
 * aggregates. The position is input and output at once: the debts, houses, bequest pool and
 * capital written by one call are what the next call reads, so periods must be stepped in order.
 * The stepper itself is not changed by a step, while the records live in buffers that the caller
 * owns.
 */
#include "simulation/economy_step.hpp"

#include <algorithm>

namespace olg {

namespace {

constexpr int kChunk = 4 * kStepBlock;  // households stepped by one work item

}  // namespace

EconomyPosition::EconomyPosition(int num_pop)
    : b_now(static_cast<size_t>(num_pop)), h_now(static_cast<size_t>(num_pop)), h_node(static_cast<size_t>(num_pop)) {}

StepBuffers::StepBuffers(int num_pop) : rec(num_pop) {
    // A step fills only the second half of the ages and states, which is period 2 of this small
    // panel; the first half stays zero.
    now.num_pop = num_pop;
    now.length = {2, 1};
    const size_t cells = 2 * static_cast<size_t>(num_pop);
    now.age_sim_.assign(cells, 0);
    now.state_sim_.assign(cells, 0);
}

// Only a reference to kgrid is kept, so the grid must outlive the stepper. The starting series is
// built once here and copied by each step.
EconomyStepper::EconomyStepper(const ModelInputs& m, const KGrid& kgrid, const HouseholdSolution& sol, int num_pop)
    : m_(m), kgrid_(kgrid), np_(num_pop), pol_(sol), in_(m, pol_), eff_(m.ch) {
    start_series(m.p, m.setup, 2, fresh_);
}

// Changes only debts, houses and the bequest pool; K, K_at and h_node stay as they were, so the
// caller has to set them before stepping on. With bequest_inherit 0.5, a dead household with debt
// 100 and house 300 leaves 50 and 150.
void EconomyStepper::succeed(const PeriodRecords& rec, EconomyPosition& pos) const {
    const double inherit = m_.p.bequest_inherit;
    for (size_t k = 0; k < static_cast<size_t>(np_); ++k) {
        if (rec.died[k]) {
            pos.b_now[k] = inherit * rec.b_next[k];
            pos.h_now[k] = inherit * rec.h_next[k];
        } else {
            pos.b_now[k] = rec.b_next[k];
            pos.h_now[k] = rec.h_next[k];
        }
    }
    pos.bequests = capital_sums(m_.p, rec, np_, fresh_, 2, 0.0).bequests;
}

SteppedPeriod EconomyStepper::step(EconomyPosition& pos, const std::uint8_t* ages, const std::uint8_t* states,
                                   const std::uint8_t* ages_next, int A, StepBuffers& buf, bool parallel) const {
    const Params& p = m_.p;
    const size_t n = static_cast<size_t>(np_);
    const double npd = static_cast<double>(np_);
    PeriodRecords& rec = buf.rec;
    const PeriodPrices pr = period_prices(p, m_.ch, m_.prices, A, pos.K_at);
    PeriodSeries ser = fresh_;
    ser.wage(2) = pr.wage;
    ser.interest(2) = pr.interest;
    ser.hprice(2) = pr.hprice;
    // Bequests of the period before, spread equally over everybody.
    const double bequest_in = pos.bequests / npd;
    double* const b_now = pos.b_now.data();
    double* const h_now = pos.h_now.data();
    std::uint8_t* const h_node = pos.h_node.data();
    const double inherit = p.bequest_inherit;
    // Rounds up so that a short last chunk is included: 1000 households in chunks of 400 give 3
    // chunks, the last one holding 200.
    const int chunks = (np_ + kChunk - 1) / kChunk;
#pragma omp parallel for schedule(static) if (parallel)
    for (int c = 0; c < chunks; ++c) {
        const size_t f = static_cast<size_t>(c) * kChunk, e = std::min(n, f + kChunk);
        for (size_t q = f; q < e; ++q) b_now[q] = b_now[q] + bequest_in;
        const RecordArrays out{&rec.y[f],   &rec.b_next[f], &rec.c[f],  &rec.h_next[f],   &rec.l[f],
                               &rec.adj[f], &rec.d[f],      &rec.rh[f], &rec.adjuster[f], &h_node[f],
                               &rec.c_floored[f]};
        household_block(in_, pr, static_cast<int>(e - f), ages + f, states + f, &b_now[f], &h_now[f], &h_node[f],
                        out);
        // Runs only after the block has used b_now and h_now, because it overwrites them with the
        // next period's start. Each chunk touches its own range, so chunks need no locking.
        for (size_t q = f; q < e; ++q) {
            // Succession: a survivor keeps its position; a newborn in
            // place of a dead household inherits its share of it.
            const bool survives = ages_next[q] > ages[q];
            rec.died[q] = survives ? 0 : 1;
            if (survives) {
                b_now[q] = rec.b_next[q];
                h_now[q] = rec.h_next[q];
            } else {
                b_now[q] = inherit * rec.b_next[q];
                h_now[q] = inherit * rec.h_next[q];
            }
        }
    }
    // Summed after the parallel loop, when every death mark is set.
    const CapitalSums sums = capital_sums(p, rec, np_, ser, 2, 0.0);
    pos.bequests = sums.bequests;
    close_capital(sums, npd, ser, 2);
    std::copy(ages, ages + n, buf.now.age_sim_.begin() + static_cast<std::ptrdiff_t>(n));
    std::copy(states, states + n, buf.now.state_sim_.begin() + static_cast<std::ptrdiff_t>(n));
    LaterSums later{};
    flow_sums(rec, buf.now, 2, eff_, ser, later);
    close_flows(later, npd, m_.ch.pbetastat(1), ser, 2);

    SteppedPeriod out;
    out.A = A;
    // Read before pos.K is replaced below, so this is the capital the period's prices rest on.
    out.K_start = pos.K;
    out.K = ser.totK(2);
    out.L = ser.totL(2);
    out.C = ser.totC(2);
    out.wage = pr.wage;
    out.interest = pr.interest;
    out.hprice = pr.hprice;
    std::array<double, NTYPE> count{};
    for (size_t k = 0; k < n; ++k) {
        const size_t type = static_cast<size_t>(m_.ch.beta_of_s(states[k]) - 1);
        count[type] = count[type] + 1.0;
        if (rec.h_next[k] > 0.0) out.owners[type] = out.owners[type] + 1.0;
        // Savers add nothing here but still count in the divisor: debts of 3, -1 and 1 give a mean
        // of 4/3.
        if (rec.b_next[k] > 0.0) out.debt[type] = out.debt[type] + rec.b_next[k];
    }
    for (size_t type = 0; type < NTYPE; ++type) {
        out.owners[type] = count[type] > 0.0 ? out.owners[type] / count[type] : 0.0;
        out.debt[type] = count[type] > 0.0 ? out.debt[type] / count[type] : 0.0;
    }
    pos.K = out.K;
    // K and its bracket move together, since the next step takes its prices from the bracket and
    // reports K.
    pos.K_at = interpolation_bracket(kgrid_.K_grid.data(), kgrid_.NK(), out.K);
    return out;
}

}  // namespace olg
