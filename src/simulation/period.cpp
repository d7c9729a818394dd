/*
 * Carries a population of households through the periods of a panel and forms the economy's series
 * and statistics on the way. Prices come from the capital bracket the previous period left behind;
 * the households then fill the period's records, from which succession sets their next positions
 * and the sums form the new capital. That capital and the bequest pool are what one period passes
 * to the next prices. start() comes before the first period and finish() after the last, with the
 * periods stepped in ascending order between them.
 */
#include "simulation/period.hpp"

#include <algorithm>

namespace olg {

PanelState::PanelState(int num_pop)
    : b_now(static_cast<size_t>(num_pop)),
      h_now(static_cast<size_t>(num_pop)),
      h_node(static_cast<size_t>(num_pop)),
      rec{PeriodRecords(num_pop), PeriodRecords(num_pop)} {}

PeriodSteps::PeriodSteps(const ModelInputs& m, const KGrid& kgrid, const Panel& panel, const HouseholdSolution& sol,
                         const io::RunIo& rio, SimulationResult& res)
    : m_(m), kgrid_(kgrid), panel_(panel), rio_(rio), res_(res), ser_(res.series), np_(panel.num_pop),
      npd_(static_cast<double>(panel.num_pop)), share1_(m.ch.pbetastat(1)), pol_(sol), in_(m, pol_), eff_(m.ch),
      debt_ends_(m.grids), extracts_(rio), state_(panel.num_pop) {
    const int lo = window_first(np_, share1_);
    window_lo_ = std::max(1, lo);
    // The upper end counts from the unclipped lo: with lo = -2 the window is 1 to
    // kWindowHouseholds - 3, shorter than a full one.
    window_hi_ = std::min(np_, lo + kWindowHouseholds - 1);
}

void PeriodSteps::start() {
    start_series(m_.p, m_.setup, panel_.length.periods, ser_);
    res_.nsample = 0;
    res_.capital_formed = DynVec1<double>(panel_.length.kept());
    res_.labour = DynVec1<double>(panel_.length.kept());
    res_.state_times_capital = DynMat1<double>(panel_.length.kept(), NAGG);
    PanelState& s = state_;
    s.K = kgrid_.ini;
    // b_now is debt, so a starting capital of 5 is held as -5.
    std::fill(s.b_now.begin(), s.b_now.end(), -m_.p.iniK);
    std::fill(s.h_now.begin(), s.h_now.end(), m_.p.iniH);
    std::fill(s.h_node.begin(), s.h_node.end(), std::uint8_t{0});
    s.beq_pool = 0.0;
    s.beq_pool2 = 0.0;
    next_start_ = 0;
    // The statistics start from 0: res_ is value-initialised.
}

void PeriodSteps::prices(int t) {
    PanelState& s = state_;
    // Prices of the period: household 1 carries the aggregate state.
    const int A = m_.ch.a_of_s(panel_.state_sim(1, t));
    // The periods asked for must ascend, since next_start_ only moves forward. With periods 3, 3,
    // 5, the call for t = 3 fills the first two entries and stops at the third. The positions are
    // taken before bequests are spread, so the pool is stored beside them.
    for (; starts_ != nullptr && next_start_ < starts_->periods.size() && starts_->periods[next_start_] <= t;
         ++next_start_) {
        if (starts_->periods[next_start_] < t) continue;
        EconomyPosition& at = starts_->at[next_start_];
        at.b_now.assign(s.b_now.begin(), s.b_now.end());
        at.h_now.assign(s.h_now.begin(), s.h_now.end());
        at.h_node.assign(s.h_node.begin(), s.h_node.end());
        at.K = ser_.totK(t - 1);
        at.K_at = s.K;
        at.bequests = s.beq_pool;
    }
    s.prices = period_prices(m_.p, m_.ch, m_.prices, A, s.K);
    ser_.wage(t) = s.prices.wage;
    ser_.interest(t) = s.prices.interest;
    ser_.hprice(t) = s.prices.hprice;
    // Bequests of the last period, spread equally over everybody.
    s.bequest_in = s.beq_pool / npd_;
    s.bequest_out = s.beq_pool2 / npd_;
    // Emptied only after both shares are taken; capital_start() reads beq_pool again later in the
    // period.
    s.beq_pool = 0.0;
    s.beq_pool2 = 0.0;
}

// The bequests spread over the households, and their steps.
void PeriodSteps::households(int t, int first, int n) {
    PanelState& s = state_;
    PeriodRecords& r = rec(t);
    const std::uint8_t* ages = panel_.ages(t);
    const std::uint8_t* states = panel_.states(t);
    const size_t f = static_cast<size_t>(first), e = f + static_cast<size_t>(n);
    const double bequest_in = s.bequest_in, bequest_out = s.bequest_out;
    double* const b_now = s.b_now.data();
    // The share is added to debt, so a negative bequest_in lowers what a household owes. This
    // changes b_now in place and must therefore happen exactly once per household and period,
    // before the block is stepped.
    for (size_t k = f; k < e; ++k) b_now[k] = b_now[k] + bequest_in - bequest_out;
    const RecordArrays out{&r.y[f], &r.b_next[f], &r.c[f],  &r.h_next[f],   &r.l[f],
                           &r.adj[f], &r.d[f],    &r.rh[f], &r.adjuster[f], &s.h_node[f], &r.c_floored[f]};
    household_block(in_, s.prices, n, ages + f, states + f, &b_now[f], &s.h_now[f], &s.h_node[f], out);
    // The window and the newborns need the positions the period was lived from, so both are served
    // before succession() overwrites b_now and h_now.
    if (window_ != nullptr && t >= panel_.length.discard)
        keep_window(*window_, m_.ch, t, first, n, ages, states, b_now, s.h_now.data(), r);
    if (newborns_ != nullptr) newborns_->add(t, first, n, ages, states, b_now, s.h_now.data(), s.prices.K);
}

// A survivor keeps its position; a newborn that takes the place of a dead
// household (and everybody in the last period) inherits its share of it.
// On the way, the (age, type) cell each household of the period counts in
// is recorded for the later sums (in this pass, which reads the ages
// anyway, rather than in a pass of its own).
void PeriodSteps::succession(int t, int first, int n) {
    const std::uint8_t* ages = panel_.ages(t);
    const std::uint8_t* states = panel_.states(t);
    const std::uint8_t* ages_next = t < panel_.length.periods ? panel_.ages(t + 1) : nullptr;
    const size_t f = static_cast<size_t>(first), e = f + static_cast<size_t>(n);
    // Everything the loop reads or writes is held in locals: a store of a
    // byte (died) may change any object, so that fields of the steps would
    // be read again for every household.
    PeriodRecords& r = rec(t);
    const Chains& ch = m_.ch;
    const double inherit = m_.p.bequest_inherit;
    std::uint16_t* const cell = r.cell.data();
    std::uint8_t* const died = r.died.data();
    const double* const b_next = r.b_next.data();
    const double* const h_next = r.h_next.data();
    double* const b_now = state_.b_now.data();
    double* const h_now = state_.h_now.data();
    for (size_t k = f; k < e; ++k) {
        const int a = ages[k];
        cell[k] = cell_of(a, ch.beta_of_s(states[k]));
        // An age going from 7 to 8 is a survivor; from 7 to 1 it is a death, with a newborn in the
        // same place.
        const bool survives = ages_next != nullptr && ages_next[k] > a;
        died[k] = survives ? 0 : 1;
        if (survives) {
            b_now[k] = b_next[k];
            h_now[k] = h_next[k];
        } else {
            // With inherit = 0.25, a debt of 8 and a house of 4 become 2 and 1.
            b_now[k] = inherit * b_next[k];
            h_now[k] = inherit * h_next[k];
        }
    }
}

void PeriodSteps::capital_start(int t) { state_.capital = olg::capital_sums_start(ser_, t, state_.beq_pool); }

void PeriodSteps::capital_add(int t, int first, int n) {
    // The blocks share the one state_.capital, so they have to be added one at a time, and in
    // ascending order to match the single pass of capital_sums().
    add_capital_sums(m_.p, rec(t), static_cast<size_t>(first), static_cast<size_t>(first + n), state_.capital);
}

void PeriodSteps::capital_close(int t) {
    PanelState& s = state_;
    const CapitalSums& sums = s.capital;
    // Kept for prices() of the next period, which spreads it.
    s.beq_pool = sums.bequests;
    close_capital(sums, npd_, ser_, t);
    // Needs totK(t), hence after close_capital(); the next period's prices are formed at this
    // bracket.
    s.K = interpolation_bracket(kgrid_.K_grid.data(), kgrid_.NK(), ser_.totK(t));
    if (t > panel_.length.discard) {
        // The sample starts one period after discard: with discard = 100, t = 101 fills row 1.
        // start() has to reset the counter, or a second run would write past the rows.
        const int n = ++res_.nsample;
        res_.capital_formed(n) = ser_.totK(t);
        for (int j = 1; j <= NAGG; ++j)
            res_.state_times_capital(n, j) = panel_.state_dummies(n, j) * res_.capital_formed(n);
    }
}

void PeriodSteps::capital_sums(int t) {
    capital_start(t);
    capital_add(t, 0, np_);
    capital_close(t);
}

void PeriodSteps::later_sums(int t, int item) {
    const PeriodRecords& r = rec(t);
    const std::uint8_t* ages = panel_.ages(t);
    switch (item) {
        case kFlowSpending: flow_sums(r, panel_, t, eff_, ser_, FlowPart::spending, later(t)); return;
        case kFlowLabour: flow_sums(r, panel_, t, eff_, ser_, FlowPart::labour, later(t)); return;
        case kTypeLow: type_sums(r, panel_, t, eff_, ser_, 1, later(t)); return;
        case kTypeHigh: type_sums(r, panel_, t, eff_, ser_, 2, later(t)); return;
        case kExtractFirst: extracts_.write_first(r, ages); return;
        case kExtractGuy2: extracts_.write_guy2(r, ages, panel_.guy2); return;
        default:
            // The named items are caught above, so what remains below kExtractFirst is a cell
            // part, numbered from 0 at kCellsFirst, and what remains above is a window file,
            // numbered from 0 at kExtractWindow.
            if (item < kExtractFirst) {
                // A part of the cell sums.
                if (t >= panel_.length.discard) cell_sums(r, np_, debt_ends_, item - kCellsFirst, cells(t));
                return;
            }
            // One file of the window, in the last periods.
            if (t > panel_.length.periods - kWindowPeriods)
                extracts_.write_window(item - kExtractWindow, r, ages, window_lo_, window_hi_);
            return;
    }
}

void PeriodSteps::statistics(int t) {
    PanelState& s = state_;
    // Closes what the later items gathered, so every later_sums() item of the period must be done
    // by now.
    close_flows(later(t), npd_, share1_, ser_, t);
    if (t > panel_.length.discard) res_.labour(t - panel_.length.discard) = ser_.totL(t);
    // Includes the period discard itself, unlike the labour sample above: with discard = 100 and
    // 500 periods, 401 periods count here and 400 there.
    if (t >= panel_.length.discard) {
        s.window_households += np_;
        s.at_lowest_debt += cells(t).at_lowest_debt;
        s.at_highest_debt += cells(t).at_highest_debt;
        add_floor_counts(cells(t), panel_, t, res_.floors);
        add_period_statistics(cells(t), panel_, t, m_.ch.a_of_s(panel_.state_sim(1, t)), res_.mean);
    }
}

void PeriodSteps::finish() {
    const PanelState& s = state_;
    finish_statistics(panel_, res_.mean);
    // Without a period in the window there is nothing to divide by, and the shares stay as they
    // were.
    if (s.window_households > 0) {
        const double household_periods = static_cast<double>(s.window_households);
        res_.share_at_lowest_debt = static_cast<double>(s.at_lowest_debt) / household_periods;
        res_.share_at_highest_debt = static_cast<double>(s.at_highest_debt) / household_periods;
    }
    extracts_.close();
    // Together with last_h_node this is where simulate_beyond() resumes, so the last period's
    // records must still be in place.
    res_.last_records = rec(panel_.length.periods);
    res_.last_h_node.assign(s.h_node.begin(), s.h_node.end());
    finish_series(ser_);
    write_series_files(ser_, rio_);
    write_statistics_files(res_.mean, rio_);
}

// Steps the whole population as one block. If households are split into blocks, the stages still
// have to follow this order: succession() reads the b_next and h_next that households() writes,
// and it must have covered everybody before the sums use the records.
void simulate_period(PeriodSteps& steps, int t) {
    steps.prices(t);
    steps.households(t, 0, steps.num_pop());
    steps.succession(t, 0, steps.num_pop());
    steps.capital_sums(t);
    for (int item = 0; item < PeriodSteps::kLaterItems; ++item) steps.later_sums(t, item);
    steps.statistics(t);
}

}  // namespace olg
