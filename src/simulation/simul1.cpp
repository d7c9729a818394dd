#include "simulation/simul1.hpp"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "simulation/household_step.hpp"

namespace olg {

namespace {

// First period of the statistics window; the regression sample starts one
// period later.
constexpr int kStatsFirst = T_DISCARD;

// No more threads than one per this many households: a small panel is not
// spread thinner than it pays.
constexpr int kHouseholdsPerThread = 256;

// Households stepped by one work item of a period.
constexpr int kChunk = 4 * kStepBlock;

// A sum divided by a head count; an empty count gives 0.
inline double per_count(double sum, int count) {
    return count == 0 ? 0.0 : sum / static_cast<double>(count);
}

// What every household did in one period (index i - 1 is household i).
struct Records {
    explicit Records(int n)
        : y(n), b_next(n), c(n), h_next(n), l(n), adj(n), d(n), rh(n), adjuster(n), died(n), cell(n) {}
    std::vector<double> y, b_next, c, h_next, l, adj, d, rh;
    std::vector<std::uint8_t> adjuster;  // owned a house and changed it
    std::vector<std::uint8_t> died;      // replaced by a newborn next period (or the last period)
    std::vector<std::uint16_t> cell;     // (age, type) cell, 0-based: a - 1 + NAGE (type - 1)
};

// Cell sums of one period by age and patience type: the nine variables of
// a cell side by side, cell c = a - 1 + NAGE (type - 1).
struct CellSums {
    std::array<double, static_cast<size_t>(NAGE) * NTYPE * NSTATVAR> v{};
    int at_lowest_debt = 0, at_highest_debt = 0;  // households at an end of their debt grid
    double* cell(int c) { return v.data() + static_cast<size_t>(c) * NSTATVAR; }
    double& operator()(int var, int a, int type) { return cell(a - 1 + NAGE * (type - 1))[var]; }
};

// The sums of a period other than those that fix the next period's capital,
// each formed in ascending household order.
struct LaterSums {
    double totC, totAC, totD, totV;
    double totL, totZ, totETA, totZeta;
    double low[5], high[5];  // D, H, C, L, Zeta within each type
};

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
    kLaterItems = kExtractWindow + 9
};

// The 27 panel-extract files: household 1, household guy2 and the window
// of households in the last periods, nine files each (y, b, c, h, l, adj,
// d, age, rh).
class Extracts {
public:
    enum Group { kFirst, kGuy2, kWindow, kGroups };
    static constexpr int kVars = 9;
    explicit Extracts(const io::RunIo& rio) {
        static const char* const suffix[kGroups] = {"_1", "_2", ""};
        static const char* const var[kVars] = {"y", "b", "c", "h", "l", "adj", "d", "age", "rh"};
        files_.reserve(kGroups * kVars);
        for (int g = 0; g < kGroups; ++g) {
            for (const char* v : var) {
                files_.push_back(rio.open(std::string("sim_") + v + suffix[g] + ".txt", io::Mode::Replace));
            }
        }
    }
    // Line of variable v of household i (age a) in its file of group g.
    void write(Group g, int v, const Records& r, int i, int a) {
        io::OutFile& f = files_[static_cast<size_t>(g * kVars + v)];
        const size_t k = static_cast<size_t>(i - 1);
        switch (v) {
            case 0: f.F(r.y[k], 16, 4); break;
            case 1: f.F(r.b_next[k], 16, 4); break;
            case 2: f.F(r.c[k], 16, 4); break;
            case 3: f.F(r.h_next[k], 16, 4); break;
            case 4: f.F(r.l[k], 16, 4); break;
            case 5: f.F(r.adj[k], 16, 4); break;
            case 6: f.F(r.d[k], 16, 4); break;
            case 7: f.I(a, 2); break;
            default: f.F(r.rh[k], 16, 4); break;
        }
    }
    void close() {
        for (auto& f : files_) f.close();
    }

private:
    std::vector<io::OutFile> files_;
};

// Runs items 0..n-1 of a loop in parallel; an exception of an item is
// kept and the one of the lowest item is thrown after the loop.
class ItemErrors {
public:
    explicit ItemErrors(int n) : errors_(static_cast<size_t>(n)) {}
    template <class F>
    void run(int item, F&& f) noexcept {
        try {
            f();
        } catch (...) {
            errors_[static_cast<size_t>(item)] = std::current_exception();
        }
    }
    void rethrow() {
        for (auto& e : errors_) {
            if (e) std::rethrow_exception(e);
        }
    }

private:
    std::vector<std::exception_ptr> errors_;
};

// A barrier for the team that runs a simulation: a short spin, then a sleep
// on the generation word, so that waiting threads give their processor
// back when the machine is busy (a thread that is not running is then
// rescheduled at once instead of waiting behind spinning ones).
class TeamBarrier {
public:
    void reset(int n) {
        n_ = n;
        count_.store(0, std::memory_order_relaxed);
    }
    void wait() {
        if (n_ <= 1) return;
        const unsigned g = gen_.load(std::memory_order_acquire);
        if (count_.fetch_add(1, std::memory_order_acq_rel) == n_ - 1) {
            count_.store(0, std::memory_order_relaxed);
            gen_.fetch_add(1, std::memory_order_acq_rel);
            gen_.notify_all();
            return;
        }
        for (int i = 0; i < kSpins; ++i) {
            if (gen_.load(std::memory_order_acquire) != g) return;
            pause();
        }
        while (gen_.load(std::memory_order_acquire) == g) gen_.wait(g, std::memory_order_acquire);
    }

private:
    static constexpr int kSpins = 4000;
    static void pause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    int n_ = 1;
    std::atomic<int> count_{0};
    std::atomic<unsigned> gen_{0};
};

// The chunks of households of one thread in a period: the thread steps them
// before any other chunk (the same ones every period, so that their data
// stays in its cache); a thread that has finished takes those another has
// not reached.
struct alignas(64) ChunkRange {
    std::atomic<int> next{0};
    int end = 0;
};

class Simulation {
public:
    Simulation(const Params& p, const ModelSetup& setup, const Grids& grids, const KGrid& kgrid,
               const Chains& ch, const Panel& panel, const PriceTables& prices, const HouseholdSolution& sol,
               const io::RunIo& rio, SimulationResult& res)
        : p_(p), setup_(setup), kgrid_(kgrid), ch_(ch), panel_(panel), prices_(prices), rio_(rio),
          res_(res), ser_(res.series), np_(panel.num_pop), npd_(static_cast<double>(panel.num_pop)),
          share1_(ch.pbetastat(1)), pol_(sol), in_(p, setup, grids, ch, prices, pol_),
          b_now_(static_cast<size_t>(np_)), h_now_(static_cast<size_t>(np_)),
          h_node_(static_cast<size_t>(np_)), rec_{Records(np_), Records(np_)}, extracts_(rio),
          errors_(kLaterItems) {
        for (int s = 1; s <= NS; ++s) zy_s_[s] = ch.zy(ch.zy_of_s(s));
        for (int a = 1; a <= NAGE; ++a) eta_a_[a] = ch.eta(a);
        threads_ = std::max(1, std::min(omp_get_max_threads(), np_ / kHouseholdsPerThread));
        for (int t = 1; t <= NTYPE; ++t) {
            const double lo = grids.b(1, t), hi = grids.b(nb_of(t), t), near = 1e-9 * (hi - lo);
            debt_lowest_[t - 1] = lo + near;
            debt_highest_[t - 1] = hi - near;
        }
        const int lo = window_first(np_, share1_);
        window_lo_ = std::max(1, lo);
        window_hi_ = std::min(np_, lo + N1 - 1);
    }

    void run();

private:
    void init();
    void step_chunk(int t, int chunk, const PeriodPrices& pr, double bequest_in, double bequest_out);
    void capital_sums(int t);
    void later_item(int t, int item);
    void cell_sums(int t);
    void close_period(int t);
    void finish();

    // The period loop run by every thread of the team; thread 0 also does
    // the work between periods.
    void team_loop(int me, int team);
    // Sets up the parallel work of period t: the households of t (t <= T)
    // and the later work of t - 1 (t > 2).
    void prepare(int t, int team);
    // A thread's share of the parallel work of the prepared period.
    void parallel_work(int me, int team);

    Records& rec(int t) { return rec_[t & 1]; }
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

    double zy_s_[NS + 1] = {};    // labour efficiency of each combined state
    double eta_a_[NAGE + 1] = {}; // age efficiency of each age
    int threads_ = 1;
    int window_lo_ = 1, window_hi_ = 0;
    // Chosen debt at or below / at or above these is at an end of the
    // type's debt grid; the household-periods of the window counted there.
    double debt_lowest_[NTYPE] = {}, debt_highest_[NTYPE] = {};
    long long at_lowest_debt_ = 0, at_highest_debt_ = 0, window_households_ = 0;

    // Position carried from period to period.
    std::vector<double> b_now_, h_now_;
    std::vector<std::uint8_t> h_node_;  // house node h_now was chosen as (0: none)
    Bracket K_{};                       // wK, iK of the capital the period starts with
    double beq_pool_ = 0, beq_pool2_ = 0;

    // Two periods in flight: the one being stepped and the one whose later
    // work runs at the same time.
    Records rec_[2];
    CellSums cells_[2];
    LaterSums later_[2];

    Extracts extracts_;
    ItemErrors errors_;

    // The prepared period: its number, its prices and bequests, whose later
    // work runs beside it (0: none), and the work counters.
    int cur_t_ = 0, later_t_ = 0;
    PeriodPrices cur_pr_{};
    double bequest_in_ = 0, bequest_out_ = 0;
    std::vector<ChunkRange> ranges_;
    alignas(64) std::atomic<int> later_next_{0};
    TeamBarrier barrier_;
};

void Simulation::init() {
    PeriodSeries& s = ser_;
    PeriodSeries::S* const zero_start[] = {&s.totK,   &s.totS,     &s.totH,  &s.totRH,   &s.totL,  &s.totC,
                                           &s.totV,   &s.totAC,    &s.totD,  &s.totZ,    &s.totETA,
                                           &s.interest, &s.wage,   &s.hprice, &s.totNFA, &s.totKoverL};
    PeriodSeries::S* const one_start[] = {&s.totZeta,         &s.totL_lowbeta,    &s.totL_highbeta,
                                          &s.totC_lowbeta,    &s.totC_highbeta,   &s.totD_lowbeta,
                                          &s.totD_highbeta,   &s.totH_lowbeta,    &s.totH_highbeta,
                                          &s.totZeta_lowbeta, &s.totZeta_highbeta};
    for (auto* x : zero_start) x->v.fill(0.0);
    for (auto* x : one_start) x->v.fill(1.0);
    s.totK(1) = p_.iniK;
    s.totS(1) = p_.iniK;
    s.totH(1) = p_.iniH;
    s.totL(1) = setup_.ini.iniL;
    s.totC(1) = setup_.ini.iniC;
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
    Records& r = rec(t);
    const std::uint8_t* ages = panel_.ages(t);
    const std::uint8_t* states = panel_.states(t);
    const std::uint8_t* ages_next = t < T ? panel_.ages(t + 1) : nullptr;
    const int end = std::min(np_, (chunk + 1) * kChunk);
    for (int first = chunk * kChunk; first < end; first += kStepBlock) {
        const int n = std::min(kStepBlock, end - first);
        const size_t f = static_cast<size_t>(first);
        for (size_t k = f; k < f + static_cast<size_t>(n); ++k) b_now_[k] = b_now_[k] + bequest_in - bequest_out;
        const RecordArrays out{&r.y[f], &r.b_next[f], &r.c[f],  &r.h_next[f],   &r.l[f],
                               &r.adj[f], &r.d[f],    &r.rh[f], &r.adjuster[f], &h_node_[f]};
        household_block(in_, pr, n, ages + f, states + f, &b_now_[f], &h_now_[f], &h_node_[f], out);
        for (size_t k = f; k < f + static_cast<size_t>(n); ++k) {
            const int a = ages[k];
            r.cell[k] = static_cast<std::uint16_t>(a - 1 + NAGE * (ch_.beta_of_s(states[k]) - 1));
            // Succession: a survivor keeps its position; a newborn that takes
            // the place of a dead household (and everybody in the last
            // period) inherits its share of it.
            const bool survives = ages_next != nullptr && ages_next[k] > a;
            r.died[k] = survives ? 0 : 1;
            if (survives) {
                b_now_[k] = r.b_next[k];
                h_now_[k] = r.h_next[k];
            } else {
                b_now_[k] = p_.bequest_inherit * r.b_next[k];
                h_now_[k] = p_.bequest_inherit * r.h_next[k];
            }
        }
    }
}

// The sums that fix the capital the next period starts with, and the
// bequests it spreads.
void Simulation::capital_sums(int t) {
    const Records& r = rec(t);
    double RH = ser_.totRH(t), SH = ser_.totH(t), SS = ser_.totS(t), pool = beq_pool_;
    for (size_t k = 0; k < static_cast<size_t>(np_); ++k) {
        RH = RH + r.rh[k];
        SH = SH + r.h_next[k];
        SS = SS + -r.b_next[k];
        if (r.died[k]) pool = pool + p_.bequest_pool * (r.b_next[k] - r.h_next[k]);
    }
    beq_pool_ = pool;
    ser_.totRH(t) = RH / npd_;
    ser_.totH(t) = SH / npd_ + ser_.totRH(t);
    ser_.totS(t) = SS / npd_;
    ser_.totK(t) = (ser_.hprice(t) - 1.0) * ser_.totRH(t) + ser_.totS(t);
    ser_.totNFA(t) = 0.0;
    K_ = basefun(kgrid_.K_grid.data(), NK, ser_.totK(t));
    if (t > T_DISCARD) {
        const int n = ++res_.nsample;
        res_.dipK(n) = ser_.totK(t);
        for (int j = 1; j <= NAGG; ++j) res_.exxe_capital(n, j) = panel_.exxe_states(n, j) * res_.dipK(n);
    }
}

void Simulation::later_item(int t, int item) {
    const Records& r = rec(t);
    const std::uint8_t* ages = panel_.ages(t);
    const std::uint8_t* states = panel_.states(t);
    LaterSums& ls = later(t);
    const size_t n = static_cast<size_t>(np_);

    switch (item) {
        case kFlows: {
            double C = ser_.totC(t), AC = ser_.totAC(t), D = ser_.totD(t), V = ser_.totV(t);
            double L = ser_.totL(t), Z = ser_.totZ(t), E = ser_.totETA(t), ZE = ser_.totZeta(t);
            for (size_t k = 0; k < n; ++k) {
                const double zy = zy_s_[states[k]], eta = eta_a_[ages[k]];
                C = C + r.c[k];
                AC = AC + r.adj[k];
                D = D + r.d[k];
                V = V + (r.adjuster[k] ? 1.0 : 0.0);  // adding 0 leaves the count as it is
                L = L + zy * eta * r.l[k];
                Z = Z + zy;
                E = E + eta;
                ZE = ZE + zy * eta;
            }
            ls.totC = C;
            ls.totAC = AC;
            ls.totD = D;
            ls.totV = V;
            ls.totL = L;
            ls.totZ = Z;
            ls.totETA = E;
            ls.totZeta = ZE;
            return;
        }
        case kTypes: {
            // Sums of flag x value: a household whose flag is 0 adds a zero
            // (every value summed here is finite), so only the flagged
            // households add to a type's sums.
            const std::uint8_t* lowf = panel_.lowbeta_sim_.data() + panel_.at(1, t);
            const std::uint8_t* highf = panel_.highbeta_sim_.data() + panel_.at(1, t);
            double lo[5] = {ser_.totD_lowbeta(t), ser_.totH_lowbeta(t), ser_.totC_lowbeta(t),
                            ser_.totL_lowbeta(t), ser_.totZeta_lowbeta(t)};
            double hi[5] = {ser_.totD_highbeta(t), ser_.totH_highbeta(t), ser_.totC_highbeta(t),
                            ser_.totL_highbeta(t), ser_.totZeta_highbeta(t)};
            const auto add = [&](double* acc, double flag, size_t k) {
                const double zy = zy_s_[states[k]], eta = eta_a_[ages[k]];
                acc[0] = acc[0] + flag * r.d[k];
                acc[1] = acc[1] + flag * r.h_next[k];
                acc[2] = acc[2] + flag * r.c[k];
                acc[3] = acc[3] + flag * zy * eta * r.l[k];
                acc[4] = acc[4] + flag * zy * eta;
            };
            for (size_t k = 0; k < n; ++k) {
                if (lowf[k] != 0) add(lo, lowf[k], k);
                if (highf[k] != 0) add(hi, highf[k], k);
            }
            for (int q = 0; q < 5; ++q) {
                ls.low[q] = lo[q];
                ls.high[q] = hi[q];
            }
            return;
        }
        case kExtractFirst:
            for (int v = 0; v < Extracts::kVars; ++v) extracts_.write(Extracts::kFirst, v, r, 1, ages[0]);
            return;
        case kExtractGuy2: {
            const int g2 = panel_.guy2;
            for (int v = 0; v < Extracts::kVars; ++v) extracts_.write(Extracts::kGuy2, v, r, g2, ages[g2 - 1]);
            return;
        }
        case kCells:
            cell_sums(t);
            return;
        default: {
            // One file of the window, in the last periods.
            if (t <= T - T1) return;
            const int v = item - kExtractWindow;
            for (int i = window_lo_; i <= window_hi_; ++i) extracts_.write(Extracts::kWindow, v, r, i, ages[i - 1]);
            return;
        }
    }
}

// Cell sums by age and type, from the first period of the window on; the o
// sum counts the households without rented housing. Each cell's sums are
// added in ascending household order.
void Simulation::cell_sums(int t) {
    if (t < kStatsFirst) return;
    const Records& r = rec(t);
    CellSums& cs = cells(t);
    int lowest = 0, highest = 0;
    for (size_t k = 0; k < static_cast<size_t>(np_); ++k) {
        const size_t type = r.cell[k] / NAGE;  // patience type - 1
        lowest += r.b_next[k] <= debt_lowest_[type] ? 1 : 0;
        highest += r.b_next[k] >= debt_highest_[type] ? 1 : 0;
        double* c = cs.cell(r.cell[k]);
        c[v_y] = c[v_y] + r.y[k];
        c[v_b] = c[v_b] + r.b_next[k];
        c[v_c] = c[v_c] + r.c[k];
        c[v_h] = c[v_h] + r.h_next[k];
        c[v_l] = c[v_l] + r.l[k];
        c[v_adj] = c[v_adj] + r.adj[k];
        c[v_d] = c[v_d] + r.d[k];
        c[v_rh] = c[v_rh] + r.rh[k];
        c[v_o] = c[v_o] + (r.rh[k] == 0.0 ? 1.0 : 0.0);  // adding 0 leaves the count as it is
    }
    cs.at_lowest_debt = lowest;
    cs.at_highest_debt = highest;
}

// After the later work of period t: the rest of its aggregates and its
// statistics (means by age and type, accumulated by aggregate state; the
// type means weighted by the period's ages).
void Simulation::close_period(int t) {
    const LaterSums& ls = later(t);
    ser_.totL(t) = ls.totL / npd_;
    ser_.totC(t) = ls.totC / npd_;
    ser_.totV(t) = ls.totV / npd_;
    ser_.totAC(t) = ls.totAC / npd_;
    ser_.totD(t) = ls.totD / npd_;
    ser_.totZeta(t) = ls.totZeta / npd_;
    ser_.totZ(t) = ls.totZ / npd_;
    ser_.totETA(t) = ls.totETA / npd_;
    PeriodSeries::S* const low[5] = {&ser_.totD_lowbeta, &ser_.totH_lowbeta, &ser_.totC_lowbeta,
                                     &ser_.totL_lowbeta, &ser_.totZeta_lowbeta};
    PeriodSeries::S* const high[5] = {&ser_.totD_highbeta, &ser_.totH_highbeta, &ser_.totC_highbeta,
                                      &ser_.totL_highbeta, &ser_.totZeta_highbeta};
    for (int k = 0; k < 5; ++k) {
        (*low[k])(t) = ls.low[k] / (npd_ * share1_);
        (*high[k])(t) = ls.high[k] / (1.0 - share1_) / npd_;
    }
    if (t > T_DISCARD) res_.dipL(t - T_DISCARD) = ser_.totL(t);

    if (t < kStatsFirst) return;
    CellSums& c = cells(t);
    at_lowest_debt_ += c.at_lowest_debt;
    at_highest_debt_ += c.at_highest_debt;
    window_households_ += np_;
    const int A = ch_.a_of_s(panel_.state_sim(1, t));
    for (int a = 1; a <= NAGE; ++a) {
        for (int type = 1; type <= NTYPE; ++type) {
            const int n = panel_.count_ab(a, type, t);
            for (int v = 0; v < NSTATVAR; ++v) c(v, a, type) = per_count(c(v, a, type), n);
        }
    }
    for (int v = 0; v < NSTATVAR; ++v) {
        GroupMeans& m = res_.mean[static_cast<size_t>(v)];
        for (int type = 1; type <= NTYPE; ++type) {
            for (int a = 1; a <= NAGE; ++a) m.abs(a, type, A) = m.abs(a, type, A) + c(v, a, type);
        }
        for (int a = 1; a <= NAGE; ++a) {
            const double na = static_cast<double>(panel_.count_a(a, t));
            for (int type = 1; type <= NTYPE; ++type) m.bs(type, A) = m.bs(type, A) + na * c(v, a, type) / npd_;
        }
    }
}

// Finish the statistics: averages over the periods of each aggregate state
// and over the whole window; the type dimension removed with the
// households' type counts.
void Simulation::finish() {
    const double NP = static_cast<double>(T - kStatsFirst + 1);
    for (int A = 1; A <= NAGG; ++A) {
        const int nA = panel_.count_s(A);
        for (auto& m : res_.mean) {
            for (int a = 1; a <= NAGE; ++a) {
                for (int type = 1; type <= NTYPE; ++type) {
                    m.ab(a, type) = m.ab(a, type) + m.abs(a, type, A) / NP;
                    m.abs(a, type, A) = per_count(m.abs(a, type, A), nA);
                }
            }
            for (int type = 1; type <= NTYPE; ++type) {
                m.b(type) = m.b(type) + m.bs(type, A) / NP;
                m.bs(type, A) = per_count(m.bs(type, A), nA);
            }
            for (int type = 1; type <= NTYPE; ++type) {
                const double nb = static_cast<double>(panel_.count_b(type));
                for (int a = 1; a <= NAGE; ++a) m.as(a, A) = m.as(a, A) + nb * m.abs(a, type, A) / npd_;
            }
        }
    }
    for (int type = 1; type <= NTYPE; ++type) {
        const double nb = static_cast<double>(panel_.count_b(type));
        for (auto& m : res_.mean) {
            for (int a = 1; a <= NAGE; ++a) m.a(a) = m.a(a) + nb * m.ab(a, type) / npd_;
        }
        for (auto& m : res_.mean) {
            for (int A = 1; A <= NAGG; ++A) m.s(A) = m.s(A) + nb * m.bs(type, A) / npd_;
        }
    }
    extracts_.close();
    const double hp = static_cast<double>(window_households_);
    res_.share_at_lowest_debt = static_cast<double>(at_lowest_debt_) / hp;
    res_.share_at_highest_debt = static_cast<double>(at_highest_debt_) / hp;
    for (int t = 1; t <= T; ++t) ser_.totKoverL(t) = ser_.totK(t) / ser_.totL(t);
    write_series_files(ser_, rio_);
    write_statistics_files(res_.mean, rio_);
}

void Simulation::prepare(int t, int team) {
    cur_t_ = t <= T ? t : 0;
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
    const int chunks = cur_t_ > 0 ? (np_ + kChunk - 1) / kChunk : 0;
    for (int j = 0; j < team; ++j) {
        ChunkRange& r = ranges_[static_cast<size_t>(j)];
        r.next.store(static_cast<int>(static_cast<long>(chunks) * j / team), std::memory_order_relaxed);
        r.end = static_cast<int>(static_cast<long>(chunks) * (j + 1) / team);
    }
    later_next_.store(0, std::memory_order_relaxed);
    if (later_t_ > 0) cells(later_t_).v.fill(0.0);
}

// The later items come first: each is one pass over all households that no
// other thread can share, so taken last it would keep the team waiting at
// the end of the period; taken first, the others step the households of the
// thread that runs it.
void Simulation::parallel_work(int me, int team) {
    const auto take = [&](ChunkRange& r) {
        for (int c = r.next.fetch_add(1, std::memory_order_relaxed); c < r.end;
             c = r.next.fetch_add(1, std::memory_order_relaxed)) {
            step_chunk(cur_t_, c, cur_pr_, bequest_in_, bequest_out_);
        }
    };
    if (later_t_ > 0) {
        for (int item = later_next_.fetch_add(1, std::memory_order_relaxed); item < kLaterItems;
             item = later_next_.fetch_add(1, std::memory_order_relaxed)) {
            errors_.run(item, [&] { later_item(later_t_, item); });
        }
    }
    take(ranges_[static_cast<size_t>(me)]);
    for (int k = 1; k < team; ++k) take(ranges_[static_cast<size_t>((me + k) % team)]);
}

// Periods 2..T. The households of period t are stepped while the later
// work of period t - 1 runs beside them; then thread 0 closes period t - 1,
// forms the sums that fix the capital of period t + 1 and prepares it.
void Simulation::team_loop(int me, int team) {
    for (int t = 2; t <= T + 1; ++t) {
        parallel_work(me, team);
        barrier_.wait();
        if (me == 0) {
            if (t > 2) close_period(t - 1);
            if (t <= T) capital_sums(t);
            if (t <= T) prepare(t + 1, team);
        }
        barrier_.wait();
    }
}

void Simulation::run() {
    init();
    ranges_ = std::vector<ChunkRange>(static_cast<size_t>(threads_));  // a team has at most threads_
#pragma omp parallel num_threads(threads_)
    {
        const int me = omp_get_thread_num();
        const int team = omp_get_num_threads();
#pragma omp single
        {
            barrier_.reset(team);
            prepare(2, team);
        }
        team_loop(me, team);
    }
    errors_.rethrow();
    finish();
}

}  // namespace

SimulationResult simul1(const Params& p, const ModelSetup& setup, const Grids& grids, const KGrid& kgrid,
                        const Chains& ch, const Panel& panel, const PriceTables& prices,
                        const HouseholdSolution& sol, const io::RunIo& rio) {
    SimulationResult res;
    Simulation sim(p, setup, grids, kgrid, ch, panel, prices, sol, rio, res);
    sim.run();
    return res;
}

}  // namespace olg
