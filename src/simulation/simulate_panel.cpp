#include "simulation/simulate_panel.hpp"

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "sched/free_processors.hpp"
#include "sched/round_team.hpp"
#include "sched/thread_team.hpp"
#include "simulation/extracts.hpp"
#include "simulation/household_step.hpp"

namespace olg {

namespace {

// No more threads than one per this many households: a small panel is not
// spread thinner than it pays.
constexpr int kHouseholdsPerThread = 256;

// Households stepped by one work item of a period.
constexpr int kChunk = 4 * kStepBlock;

// The work of a period that can wait until the next period's households are
// stepped: the sums that do not fix the next period's capital, the cell
// sums and the panel extracts. Each item forms its own sums or writes its
// own files, so the items can run side by side without changing anything.
enum LaterItem : int {
    kFlows,
    kTypes,
    kCells,
    kExtractFirst,
    kExtractGuy2,
    kExtractWindow,
    kLaterItems = kExtractWindow + Extracts::kVars
};

class Simulation {
public:
    Simulation(const Params& p, const ModelSetup& setup, const Grids& grids, const KGrid& kgrid,
               const Chains& ch, const Panel& panel, const PriceTables& prices, const HouseholdSolution& sol,
               const io::RunIo& rio, const sched::TeamPolicy& team, SimulationResult& res)
        : p_(p), setup_(setup), kgrid_(kgrid), ch_(ch), panel_(panel), prices_(prices), rio_(rio),
          res_(res), ser_(res.series), np_(panel.num_pop), npd_(static_cast<double>(panel.num_pop)),
          share1_(ch.pbetastat(1)), pol_(sol), in_(p, setup, grids, ch, prices, pol_), eff_(ch), debt_ends_(grids),
          b_now_(static_cast<size_t>(np_)), h_now_(static_cast<size_t>(np_)),
          h_node_(static_cast<size_t>(np_)), rec_{PeriodRecords(np_), PeriodRecords(np_)}, extracts_(rio),
          errors_(kLaterItems),
          threads_(std::max(1, std::min(team.threads > 0 ? team.threads : omp_get_max_threads(),
                                        np_ / kHouseholdsPerThread))),
          measured_(team.measured), ranges_(threads_) {
        const int lo = window_first(np_, share1_);
        window_lo_ = std::max(1, lo);
        window_hi_ = std::min(np_, lo + kWindowHouseholds - 1);
    }

    void run();

private:
    void init();
    void step_chunk(int t, int chunk, const PeriodPrices& pr, double bequest_in, double bequest_out);
    void close_capital_of(int t);
    void later_item(int t, int item);
    void close_period(int t);
    void finish();

    // The work between two rounds of the period loop, done by the thread
    // of the round that finishes last; returns the size of the next round
    // (0: the loop is done).
    int between_rounds();
    // Sets up the parallel work of period t: the households of t (while t
    // is a simulated period) and the later work of t - 1 (from t = 3 on).
    void prepare(int t, int team);
    // A thread's share of the parallel work of the prepared period.
    void parallel_work(int me, int team);

    PeriodRecords& rec(int t) { return rec_[t & 1]; }
    CellSums& cells(int t) { return cells_[t & 1]; }
    LaterSums& later(int t) { return later_[t & 1]; }

    const Params& p_;
    const ModelSetup& setup_;
    const KGrid& kgrid_;
    const Chains& ch_;
    const Panel& panel_;
    const PriceTables& prices_;
    const io::RunIo& rio_;
    SimulationResult& res_;
    PeriodSeries& ser_;
    const int np_;
    const double npd_;
    const double share1_;
    const PolicyTable pol_;
    const SimInputs in_;
    const LabourEfficiency eff_;
    const DebtGridEnds debt_ends_;
    int window_lo_ = 1, window_hi_ = 0;
    // Household-periods of the statistics window, and those at an end of
    // the debt grid.
    long long window_households_ = 0, at_lowest_debt_ = 0, at_highest_debt_ = 0;

    // Position carried from period to period.
    std::vector<double> b_now_, h_now_;
    std::vector<std::uint8_t> h_node_;  // house node h_now was chosen as (0: none)
    Bracket K_{};                       // wK, iK of the capital the period starts with
    double beq_pool_ = 0, beq_pool2_ = 0;

    // Two periods in flight: the one being stepped and the one whose later
    // work runs at the same time.
    PeriodRecords rec_[2];
    CellSums cells_[2];
    LaterSums later_[2];

    Extracts extracts_;
    sched::ItemErrors errors_;

    // The team (and whether the size of each round is chosen from the
    // measured length of the rounds before it) and the prepared round: the
    // period it steps, its prices and bequests, the period whose later work
    // runs beside it (0: none), and the queues of its work.
    const int threads_;
    const bool measured_;
    int team_ = 1;
    sched::TeamSizer sizer_{1};
    int round_t_ = 2;
    int cur_t_ = 0, later_t_ = 0;
    PeriodPrices cur_pr_{};
    double bequest_in_ = 0, bequest_out_ = 0;
    sched::SharedRanges ranges_;  // chunks of households, a share per thread
    sched::ItemQueue later_items_;
    std::optional<sched::RoundTeam> rounds_;
};

void Simulation::init() {
    start_series(p_, setup_, ser_);
    res_.nsample = 0;
    K_ = kgrid_.ini;
    std::fill(b_now_.begin(), b_now_.end(), -p_.iniK);
    std::fill(h_now_.begin(), h_now_.end(), p_.iniH);
    std::fill(h_node_.begin(), h_node_.end(), std::uint8_t{0});
    beq_pool_ = 0.0;
    beq_pool2_ = 0.0;
    // The statistics start from 0: res_ is value-initialised.
}

// The households of one chunk: the bequests spread over everybody, the
// household step, and succession.
void Simulation::step_chunk(int t, int chunk, const PeriodPrices& pr, double bequest_in, double bequest_out) {
    PeriodRecords& r = rec(t);
    const std::uint8_t* ages = panel_.ages(t);
    const std::uint8_t* states = panel_.states(t);
    const std::uint8_t* ages_next = t < kPeriods ? panel_.ages(t + 1) : nullptr;
    const int first = chunk * kChunk;
    const int n = std::min(np_, first + kChunk) - first;
    const size_t f = static_cast<size_t>(first), e = f + static_cast<size_t>(n);
    for (size_t k = f; k < e; ++k) b_now_[k] = b_now_[k] + bequest_in - bequest_out;
    const RecordArrays out{&r.y[f], &r.b_next[f], &r.c[f],  &r.h_next[f],   &r.l[f],
                           &r.adj[f], &r.d[f],    &r.rh[f], &r.adjuster[f], &h_node_[f]};
    household_block(in_, pr, n, ages + f, states + f, &b_now_[f], &h_now_[f], &h_node_[f], out);
    // Everything the loop reads or writes is held in locals: a store of a
    // byte (died) may change any object, so that fields of the simulation
    // would be read again for every household.
    const Chains& ch = ch_;
    const double inherit = p_.bequest_inherit;
    std::uint16_t* const cell = r.cell.data();
    std::uint8_t* const died = r.died.data();
    const double* const b_next = r.b_next.data();
    const double* const h_next = r.h_next.data();
    double* const b_now = b_now_.data();
    double* const h_now = h_now_.data();
    for (size_t k = f; k < e; ++k) {
        const int a = ages[k];
        cell[k] = cell_of(a, ch.beta_of_s(states[k]));
        // Succession: a survivor keeps its position; a newborn that takes
        // the place of a dead household (and everybody in the last period)
        // inherits its share of it.
        const bool survives = ages_next != nullptr && ages_next[k] > a;
        died[k] = survives ? 0 : 1;
        if (survives) {
            b_now[k] = b_next[k];
            h_now[k] = h_next[k];
        } else {
            b_now[k] = inherit * b_next[k];
            h_now[k] = inherit * h_next[k];
        }
    }
}

// The aggregates that fix the capital the next period starts with, the
// bequests it spreads, and the period's row of the regression sample.
void Simulation::close_capital_of(int t) {
    const CapitalSums sums = capital_sums(p_, rec(t), np_, ser_, t, beq_pool_);
    beq_pool_ = sums.bequests;
    close_capital(sums, npd_, ser_, t);
    K_ = interpolation_bracket(kgrid_.K_grid.data(), kgrid_.NK(), ser_.totK(t));
    if (t > T_DISCARD) {
        const int n = ++res_.nsample;
        res_.capital_formed(n) = ser_.totK(t);
        for (int j = 1; j <= NAGG; ++j)
            res_.state_times_capital(n, j) = panel_.state_dummies(n, j) * res_.capital_formed(n);
    }
}

void Simulation::later_item(int t, int item) {
    const PeriodRecords& r = rec(t);
    const std::uint8_t* ages = panel_.ages(t);
    switch (item) {
        case kFlows: flow_sums(r, panel_, t, eff_, ser_, later(t)); return;
        case kTypes: type_sums(r, panel_, t, eff_, ser_, later(t)); return;
        case kCells:
            if (t >= kStatisticsFirst) cell_sums(r, np_, debt_ends_, cells(t));
            return;
        case kExtractFirst: extracts_.write_first(r, ages); return;
        case kExtractGuy2: extracts_.write_guy2(r, ages, panel_.guy2); return;
        default:
            // One file of the window, in the last periods.
            if (t > kPeriods - kWindowPeriods)
                extracts_.write_window(item - kExtractWindow, r, ages, window_lo_, window_hi_);
            return;
    }
}

// After the later work of period t: the rest of its aggregates, its row of
// the regression sample and its statistics.
void Simulation::close_period(int t) {
    close_flows(later(t), npd_, share1_, ser_, t);
    if (t > T_DISCARD) res_.labour(t - T_DISCARD) = ser_.totL(t);
    if (t >= kStatisticsFirst) {
        window_households_ += np_;
        at_lowest_debt_ += cells(t).at_lowest_debt;
        at_highest_debt_ += cells(t).at_highest_debt;
        add_period_statistics(cells(t), panel_, t, ch_.a_of_s(panel_.state_sim(1, t)), res_.mean);
    }
}

void Simulation::finish() {
    finish_statistics(panel_, res_.mean);
    if (window_households_ > 0) {
        const double household_periods = static_cast<double>(window_households_);
        res_.share_at_lowest_debt = static_cast<double>(at_lowest_debt_) / household_periods;
        res_.share_at_highest_debt = static_cast<double>(at_highest_debt_) / household_periods;
    }
    extracts_.close();
    finish_series(ser_);
    write_series_files(ser_, rio_);
    write_statistics_files(res_.mean, rio_);
}

void Simulation::prepare(int t, int team) {
    cur_t_ = t <= kPeriods ? t : 0;
    later_t_ = t > 2 ? t - 1 : 0;
    if (cur_t_ > 0) {
        // Prices of the period: household 1 carries the aggregate state.
        const int A = ch_.a_of_s(panel_.state_sim(1, t));
        cur_pr_ = period_prices(p_, ch_, prices_, A, K_);
        ser_.wage(t) = cur_pr_.wage;
        ser_.interest(t) = cur_pr_.interest;
        ser_.hprice(t) = cur_pr_.hprice;
        // Bequests of the last period, spread equally over everybody.
        bequest_in_ = beq_pool_ / npd_;
        bequest_out_ = beq_pool2_ / npd_;
        beq_pool_ = 0.0;
        beq_pool2_ = 0.0;
    }
    ranges_.assign(cur_t_ > 0 ? (np_ + kChunk - 1) / kChunk : 0, team);
    later_items_.reset(0, later_t_ > 0 ? kLaterItems : 0);
    if (later_t_ > 0) cells(later_t_).v.fill(0.0);
}

// The later items come first: each is one pass over all households that no
// other thread can share, so taken last it would keep the team waiting at
// the end of the period; taken first, the others step the households of the
// thread that runs it.
void Simulation::parallel_work(int me, int team) {
    // The free processors are sampled by the round's first thread while the
    // others work; the round's end reads the sample.
    if (me == 0 && measured_ && sizer_.samples_this_round()) sizer_.sample(team_ - rounds_->asleep());
    later_items_.drain([&](int item) { errors_.run(item, [&] { later_item(later_t_, item); }); });
    ranges_.run(me, team, [&](int chunk) { step_chunk(cur_t_, chunk, cur_pr_, bequest_in_, bequest_out_); });
}

// Periods 2..kPeriods, a round each, and one round more for the later
// work of the last: the households of period t are stepped while the later
// work of period t - 1 runs beside them; then the last thread to finish
// closes period t - 1, forms the aggregates that fix the capital of period
// t + 1 and prepares it. A round's size changes which thread steps which
// households, never what is computed.
int Simulation::between_rounds() {
    const int t = round_t_;
    if (t > 2) close_period(t - 1);
    if (t > kPeriods) return 0;
    close_capital_of(t);
    const int next = measured_ ? sizer_.next() : team_;
    prepare(t + 1, next);
    round_t_ = t + 1;
    return next;
}

void Simulation::run() {
    init();
    // Beside a load that keeps every processor busy, the team is this
    // thread alone.
    const int opening = measured_ ? sched::opening_team(threads_) : threads_;
#pragma omp parallel num_threads(opening)
    {
#pragma omp single
        {
            team_ = omp_get_num_threads();
            sizer_ = sched::TeamSizer(team_, sched::FreeProcessors::of_this_process());
            const int first = measured_ ? sizer_.first() : team_;
            round_t_ = 2;
            prepare(2, first);
            rounds_.emplace(first);
        }
        rounds_->run(
            omp_get_thread_num(), [&](int me, int size) { parallel_work(me, size); },
            [&] { return between_rounds(); });
    }
    errors_.rethrow();
    finish();
}

}  // namespace

SimulationResult simulate_panel(const Params& p, const ModelSetup& setup, const Grids& grids, const KGrid& kgrid,
                                const Chains& ch, const Panel& panel, const PriceTables& prices,
                                const HouseholdSolution& sol, const io::RunIo& rio, const sched::TeamPolicy& team) {
    SimulationResult res;
    Simulation sim(p, setup, grids, kgrid, ch, panel, prices, sol, rio, team, res);
    sim.run();
    return res;
}

}  // namespace olg
