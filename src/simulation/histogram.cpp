/*
 * Simulates the economy as a distribution of mass over age, type, income, house and debt nodes
 * instead of as single households. Each period turns the nodes that hold mass into points, steps
 * each point as one household, spreads the choices back over the nodes and adds up mass-weighted
 * aggregates. Capital and the bequest pool formed in one period set the prices and transfers of
 * the next, so the periods must run in order. The same steps serve a run along the panel's
 * aggregate history and a continuation beyond it from a kept final state.
 */
#include "simulation/histogram.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>

#include "panel/continuation.hpp"
#include "simulation/masked.hpp"

namespace olg {

// Lays the nodes out as consecutive blocks, one per age and type, and notes where each starts.
// Types may have grids of different sizes, so a block's start is a running total and not a
// product. Within an income state debt runs fastest: with 4 debt nodes, house node 2 and debt node
// 3 lie at offset 1 * 4 + 2 = 6.
HistogramLayout::HistogramLayout(const Grids& grids) {
    for (int type = 1; type <= NTYPE; ++type) {
        nb_[type - 1] = grids.nb(type);
        nh_[type - 1] = grids.nh(type);
    }
    for (int a = 1; a <= NAGE; ++a) {
        for (int type = 1; type <= NTYPE; ++type) {
            first_[static_cast<size_t>(a - 1) * NTYPE + static_cast<size_t>(type - 1)] = size_;
            size_ += static_cast<size_t>(NY) * static_cast<size_t>(nh_[type - 1]) * static_cast<size_t>(nb_[type - 1]);
        }
    }
}

namespace {

// The head counts of a histogram's period, in households of the panel's
// size: masses times the panel's size.
struct HistogramCounts {
    double population_;
    const double* age_type_;  // (a - 1) NTYPE + type - 1
    const double* age_;
    double share1;
    const Panel& panel;
    double population() const { return population_; }
    double age_type(int a, int type) const {
        return age_type_[static_cast<size_t>(a - 1) * NTYPE + static_cast<size_t>(type - 1)];
    }
    double age(int a) const { return age_[a - 1]; }
    // With 1000 households and share1 0.25, type 1 counts 250 and the other type 750.
    double type(int b) const { return b == 1 ? population_ * share1 : (1.0 - share1) * population_; }
    int periods_in(int A) const { return panel.count_s(A); }
};

}  // namespace

HistogramSteps::HistogramSteps(const ModelInputs& m, const KGrid& kgrid, const Panel& panel,
                               const HouseholdSolution& sol, const io::RunIo& rio, SimulationResult& res,
                               int threads)
    : m_(m), kgrid_(kgrid), panel_(panel), rio_(rio), res_(res), ser_(res.series),
      threads_(threads > 0 ? threads : omp_get_max_threads()), npd_(static_cast<double>(panel.num_pop)),
      share1_(m.ch.pbetastat(1)), pol_(sol), in_(m, pol_), eff_(m.ch), debt_ends_(m.grids), layout_(m.grids),
      mass_(layout_.size()), next_(layout_.size()) {}

// Must run before the first period of a run along the panel. The mass is left at zero because the
// first period builds its points from the initial shares, not from nodes.
void HistogramSteps::start() {
    start_series(m_.p, m_.setup, panel_.length.periods, ser_);
    res_.nsample = 0;
    res_.capital_formed = DynVec1<double>(panel_.length.kept());
    res_.labour = DynVec1<double>(panel_.length.kept());
    res_.state_times_capital = DynMat1<double>(panel_.length.kept(), NAGG);
    K_ = kgrid_.ini;
    std::fill(mass_.begin(), mass_.end(), 0.0);
    initial_ = true;
    beq_pool_ = 0.0;
    beq_pool2_ = 0.0;
}

double HistogramSteps::total_mass() const {
    double s = 0.0;
    for (double x : mass_) s = s + x;
    return s;
}

// Takes the place of start for a continuation: the mass comes from the kept end, so it must belong
// to the same grid layout, and the initial position is not used again.
void HistogramSteps::start_beyond(const HistogramEnd& end) {
    beyond_ = true;
    end_ = nullptr;
    mass_ = end.mass;
    initial_ = false;
    beq_pool_ = end.bequests;
    beq_pool2_ = 0.0;
    K_ = interpolation_bracket(kgrid_.K_grid.data(), kgrid_.NK(), end.K);
}

// The period is always worked out in slot 2 of the series, so the caller must reset the series
// before each call and read the results after it.
void HistogramSteps::beyond_period(int A) {
    beyond_A_ = A;
    simulate_histogram_period(*this, 2);
}

void HistogramSteps::prices(int t) {
    // Along the panel the aggregate state is read off household 1's combined state; beyond it, the
    // state given to beyond_period applies.
    const int A = beyond_ ? beyond_A_ : m_.ch.a_of_s(panel_.state_sim(1, t));
    pr_ = period_prices(m_.p, m_.ch, m_.prices, A, K_);
    ser_.wage(t) = pr_.wage;
    ser_.interest(t) = pr_.interest;
    ser_.hprice(t) = pr_.hprice;
    // The pool is a total over households, so dividing by their number gives the amount each one
    // receives. The pools are then emptied, ready for capital_sums to fill them from this period's
    // deaths.
    bequest_in_ = beq_pool_ / npd_;
    bequest_out_ = beq_pool2_ / npd_;
    beq_pool_ = 0.0;
    beq_pool2_ = 0.0;
}

// The points of mass of the period, each stepped as one household: in the
// first period the initial position of every age, type and income state at
// their exact shares; after it, every node that holds mass.
void HistogramSteps::households(int t) {
    (void)t;
    points_.clear();
    const Params& p = m_.p;
    if (initial_) {
        for (int a = 1; a <= NAGE; ++a) {
            for (int type = 1; type <= NTYPE; ++type) {
                const double ts = type == 1 ? share1_ : 1.0 - share1_;
                for (int iy = 1; iy <= NY; ++iy) {
                    const double mass = m_.demo.p_age(a) * ts * m_.ch.py(iy);
                    // Node indices 0 mark a position that lies on no grid node. Debt is the
                    // negative of wealth, so initial capital iniK enters with a minus sign.
                    if (mass > 0.0) points_.push_back({a, type, iy, 0, 0, -p.iniK + bequest_in_ - bequest_out_, p.iniH, mass});
                }
            }
        }
    } else {
        for (int a = 1; a <= NAGE; ++a) {
            for (int type = 1; type <= NTYPE; ++type) {
                const double* bgrid = m_.grids.b.col(type);
                const double* hgrid = m_.grids.h.col(type);
                const int nb = layout_.nb(type), nh = layout_.nh(type);
                for (int iy = 1; iy <= NY; ++iy) {
                    // The loops run by ascending age, which succession relies on to find each
                    // age's range of points, and visit debt nodes in storage order.
                    const size_t first = layout_.at(a, type, iy, 1, 1);
                    for (int jh = 1; jh <= nh; ++jh) {
                        for (int ib = 1; ib <= nb; ++ib) {
                            const double mass = mass_[first + static_cast<size_t>(jh - 1) * static_cast<size_t>(nb) +
                                                      static_cast<size_t>(ib - 1)];
                            // The bequest shifts the debt off its node, so the point carries the
                            // actual value alongside the node indices. Empty nodes make no point
                            // and cost no household step.
                            if (mass > 0.0)
                                points_.push_back({a, type, iy, jh, ib, bgrid[ib - 1] + bequest_in_ - bequest_out_,
                                                   hgrid[jh - 1], mass});
                        }
                    }
                }
            }
        }
    }
    std::fill(std::begin(mass_ab_), std::end(mass_ab_), 0.0);
    std::fill(std::begin(mass_a_), std::end(mass_a_), 0.0);
    // Head counts by age and type are taken from the points themselves, scaled from shares to
    // households: a mass of 0.002 in a panel of 5000 is 10 households.
    for (const Point& q : points_) {
        const double w = q.mass * npd_;
        double& ab = mass_ab_[static_cast<size_t>(q.a - 1) * NTYPE + static_cast<size_t>(q.type - 1)];
        ab = ab + w;
        mass_a_[q.a - 1] = mass_a_[q.a - 1] + w;
    }
    records_.resize(points_.size());
    const long n = static_cast<long>(points_.size());
    const int A = pr_.A;
#pragma omp parallel for schedule(static) num_threads(threads_)
    // Record i belongs to point i, and the later methods read the two lists side by side. Each
    // thread writes only its own records, so the order of work does not matter.
    for (long i = 0; i < n; ++i) {
        const Point& q = points_[static_cast<size_t>(i)];
        records_[static_cast<size_t>(i)] =
            household_step(in_, pr_, q.a, state_index(q.iy, A, q.type), q.b_now, q.h_now, q.jh);
    }
}

// The nodes that bracket debt b and house h (node h_node when it is one)
// of a type, so that the means are kept.
HistogramSteps::Split HistogramSteps::split_of(int type, double b, int h_node, double h) const {
    const int nb = layout_.nb(type), nh = layout_.nh(type);
    const double* hgrid = m_.grids.h.col(type);
    Split s{};
    s.B = interpolation_bracket(m_.grids.b.col(type), nb, b);
    s.nH = 2;
    // A house chosen exactly at a node keeps all its mass there with weight 1, and add_split then
    // visits one house node instead of two. Otherwise the weights reproduce the value: 13 between
    // nodes 10 and 20 gets 0.7 and 0.3.
    if (h_node >= 1 && h_node <= nh && hgrid[h_node - 1] == h) {
        s.H.idx[0] = h_node;
        s.H.w[0] = 1.0;
        s.nH = 1;
    } else {
        s.H = interpolation_bracket(hgrid, nh, h);
    }
    return s;
}

// Mass of age a, type and income state iy this period at the split
// position s, moved through the income chain to the income states
// iyn_first..iyn_last.
void HistogramSteps::add_split(double mass, int a, int type, int iy, const Split& s, int iyn_first,
                               int iyn_last) {
    // The mass is multiplied by the income probability, the house weight and the debt weight: 0.01
    // * 0.5 * 0.7 * 0.4 puts 0.0014 on one node. Amounts are added to next_, which must have been
    // cleared beforehand.
    for (int iyn = iyn_first; iyn <= iyn_last; ++iyn) {
        const double q = mass * m_.ch.pyy(iy, iyn);
        if (!(q > 0.0)) continue;
        for (int jH = 0; jH < s.nH; ++jH) {
            const double qh = q * s.H.w[jH];
            const size_t row = layout_.at(a, type, iyn, s.H.idx[jH], 1);
            for (int jB = 0; jB < 2; ++jB) {
                double& x = next_[row + static_cast<size_t>(s.B.idx[jB] - 1)];
                x = x + qh * s.B.w[jB];
            }
        }
    }
}

// Survivors move on an age with their choices; the mass of the dead is
// reborn at age 1 with its share of their position. The income chain moves
// both. Each point's split is found once. Then the survivors of each age
// go to the next age alone, and the newborns of each type and next income
// state to their own nodes of age 1 in point order, all side by side: every
// node receives its mass from one task, in point order, whatever the
// number of threads.
void HistogramSteps::succession(int t) {
    // No period after the last, unless the histogram is kept for one.
    if (!beyond_ && end_ == nullptr && t >= panel_.length.periods) return;
    std::fill(next_.begin(), next_.end(), 0.0);
    const double inherit = m_.p.bequest_inherit;
    // The first point of each age (points run in ascending age).
    size_t first[NAGE + 1];
    {
        // Age a owns the points from first[a - 1] up to, but not including, first[a]. An age
        // without points gets an empty range, and the last entry closes the range of the oldest
        // age.
        size_t i = 0;
        for (int a = 1; a <= NAGE; ++a) {
            while (i < points_.size() && points_[i].a < a) ++i;
            first[a - 1] = i;
        }
        first[NAGE] = points_.size();
    }
    const long n = static_cast<long>(points_.size());
    splits_.resize(points_.size());
    const bool whole = inherit == 1.0;  // a successor keeps the whole position, at the same split
    if (!whole) newborn_splits_.resize(points_.size());
#pragma omp parallel num_threads(threads_)
    {
#pragma omp for schedule(static)
        for (long i = 0; i < n; ++i) {
            const size_t k = static_cast<size_t>(i);
            const Point& q = points_[k];
            const HouseholdRecord& r = records_[k];
            splits_[k] = split_of(q.type, r.b_next, r.h_node, r.h_next);
            // A scaled house generally lies off the grid, so node 0 is passed to have it
            // interpolated.
            if (!whole) newborn_splits_[k] = split_of(q.type, inherit * r.b_next, 0, inherit * r.h_next);
        }
        // The newborns' tasks first: each runs through every point.
        constexpr int kNewborn = NTYPE * NY;
#pragma omp for schedule(dynamic, 1)
        // The loop above ends with a barrier, so all splits are ready here. Newborn tasks write
        // only to age 1, each to one type and income state, and survivor tasks write to one age
        // from 2 up, so no two tasks share a node. There is no task for survivors of age NAGE, so
        // surv(NAGE) has to be 0 or their mass would drop out.
        for (int task = 0; task < kNewborn + NAGE - 1; ++task) {
            if (task < kNewborn) {
                // With NY = 5, task 7 is type 2 and next income state 3.
                const int type = task / NY + 1, iyn = task % NY + 1;
                const std::vector<Split>& at = whole ? splits_ : newborn_splits_;
                for (size_t i = 0; i < points_.size(); ++i) {
                    const Point& q = points_[i];
                    if (q.type != type) continue;
                    const double dead = q.mass * (1.0 - m_.demo.surv(q.a));
                    if (!(dead > 0.0)) continue;
                    add_split(dead, 1, type, q.iy, at[i], iyn, iyn);
                }
            } else {
                const int a = task - kNewborn + 1;
                const double surv = m_.demo.surv(a);
                if (!(surv > 0.0)) continue;
                for (size_t i = first[a - 1]; i < first[a]; ++i) {
                    const Point& q = points_[i];
                    add_split(q.mass * surv, a + 1, q.type, q.iy, splits_[i], 1, NY);
                }
            }
        }
    }
    // From here mass_ describes the start of the next period, while points_ and records_ still
    // hold the current one; the sums that follow therefore use the points.
    mass_.swap(next_);
    initial_ = false;
}

void HistogramSteps::capital_sums(int t) {
    const Params& p = m_.p;
    // The sums start from the values already in the series, so period t must still hold its
    // starting values when this runs.
    double RH = ser_.totRH(t), SH = ser_.totH(t), SS = ser_.totS(t), pool = beq_pool_;
    const bool last = !beyond_ && t >= panel_.length.periods;
    // The pool the period after the last starts with, when it is kept.
    double end_pool = 0.0;
    for (size_t i = 0; i < points_.size(); ++i) {
        const Point& q = points_[i];
        const HouseholdRecord& r = records_[i];
        const double w = q.mass * npd_;
        RH = RH + w * r.rh;
        SH = SH + w * r.h_next;
        SS = SS + w * -r.b_next;
        // In the last period every household is succeeded, as in the panel.
        const double dies = last ? 1.0 : 1.0 - m_.demo.surv(q.a);
        // The pool is net debt: with bequest_pool 1, a dead household with debt 20 and house 100
        // adds -80, which lowers the debt of those who receive it.
        pool = pool + w * dies * (p.bequest_pool * (r.b_next - r.h_next));
        // A continuation needs the pool of those who really die, not the last period's pool over
        // everybody, so it is summed separately.
        if (last && end_ != nullptr)
            end_pool = end_pool + w * (1.0 - m_.demo.surv(q.a)) * (p.bequest_pool * (r.b_next - r.h_next));
    }
    beq_pool_ = pool;
    end_pool_ = end_pool;
    close_capital(CapitalSums{RH, SH, SS, pool}, npd_, ser_, t);
    // Replaces the bracket the period's prices were taken from, so prices must already have run
    // for t.
    K_ = interpolation_bracket(kgrid_.K_grid.data(), kgrid_.NK(), ser_.totK(t));
    if (!beyond_ && t > panel_.length.discard) {
        // Kept periods are numbered from 1: with discard 20, period 21 is observation 1.
        const int n = ++res_.nsample;
        res_.capital_formed(n) = ser_.totK(t);
        for (int j = 1; j <= NAGG; ++j)
            res_.state_times_capital(n, j) = panel_.state_dummies(n, j) * res_.capital_formed(n);
    }
}

void HistogramSteps::later_sums(int t) {
    double C = ser_.totC(t), AC = ser_.totAC(t), D = ser_.totD(t), V = ser_.totV(t);
    double L = ser_.totL(t), Z = ser_.totZ(t), E = ser_.totETA(t), ZE = ser_.totZeta(t);
    double lo[5] = {ser_.totD_lowbeta(t), ser_.totH_lowbeta(t), ser_.totC_lowbeta(t), ser_.totL_lowbeta(t),
                    ser_.totZeta_lowbeta(t)};
    double hi[5] = {ser_.totD_highbeta(t), ser_.totH_highbeta(t), ser_.totC_highbeta(t), ser_.totL_highbeta(t),
                    ser_.totZeta_highbeta(t)};
    // The statistics begin at period discard itself, one period before the capital sample. With
    // 100 periods and discard 20 they cover 81 periods, the sample 80.
    const bool stats = !beyond_ && t >= panel_.length.discard;
    if (stats) {
        // Cleared each period, because statistics adds them to running totals.
        cells_.v.fill(0.0);
        std::fill(std::begin(floored_), std::end(floored_), 0.0);
    }
    double lowest = 0.0, highest = 0.0;
    for (size_t i = 0; i < points_.size(); ++i) {
        const Point& q = points_[i];
        const HouseholdRecord& r = records_[i];
        const double w = q.mass * npd_;
        const double zy = eff_.of_state[state_index(q.iy, pr_.A, q.type)], eta = eff_.of_age[q.a];
        C = C + w * r.c;
        AC = AC + w * r.adj;
        D = D + w * r.d;
        V = V + w * (r.adjuster ? 1.0 : 0.0);
        L = L + w * (zy * eta * r.l);
        Z = Z + w * zy;
        E = E + w * eta;
        ZE = ZE + w * (zy * eta);
        // Slots 0 to 4 hold d, h, c, effective labour and efficiency, in the order in which lo and
        // hi were read from the series; all three places must agree.
        double* acc = q.type == 1 ? lo : hi;
        acc[0] = acc[0] + w * r.d;
        acc[1] = acc[1] + w * r.h_next;
        acc[2] = acc[2] + w * r.c;
        acc[3] = acc[3] + w * (zy * eta * r.l);
        acc[4] = acc[4] + w * (zy * eta);
        if (stats) {
            const size_t ti = static_cast<size_t>(q.type - 1);
            // Compared with the ends of the type's own debt grid, and weighted by households, so
            // the result is a head count and not a number of points.
            lowest = lowest + (r.b_next <= debt_ends_.lowest[ti] ? w : 0.0);
            highest = highest + (r.b_next >= debt_ends_.highest[ti] ? w : 0.0);
            double* c = cells_.cell(cell_of(q.a, q.type));
            c[v_y] = c[v_y] + w * r.y;
            c[v_b] = c[v_b] + w * r.b_next;
            c[v_c] = c[v_c] + w * r.c;
            c[v_h] = c[v_h] + w * r.h_next;
            c[v_l] = c[v_l] + w * r.l;
            c[v_adj] = c[v_adj] + w * r.adj;
            c[v_d] = c[v_d] + w * r.d;
            c[v_rh] = c[v_rh] + w * r.rh;
            c[v_o] = c[v_o] + where_zero(r.rh, w);
            if (r.c_floored) floored_[q.a - 1] = floored_[q.a - 1] + w;
        }
    }
    later_ = LaterSums{C, AC, D, V, L, Z, E, ZE, {lo[0], lo[1], lo[2], lo[3], lo[4]}, {hi[0], hi[1], hi[2], hi[3], hi[4]}};
    lowest_ = lowest;
    highest_ = highest;
}

void HistogramSteps::statistics(int t) {
    // Closing comes first because the labour sample below reads the series' finished value.
    close_flows(later_, npd_, share1_, ser_, t);
    if (beyond_) return;
    // The same numbering as nsample in capital_sums, so labour and capital at one index belong to
    // the same period.
    if (t > panel_.length.discard) res_.labour(t - panel_.length.discard) = ser_.totL(t);
    if (t >= panel_.length.discard) {
        // Counts household-periods: 1000 households over 81 periods give 81000, the divisor for
        // the shares at the debt ends.
        window_ = window_ + npd_;
        at_lowest_ = at_lowest_ + lowest_;
        at_highest_ = at_highest_ + highest_;
        for (int a = 0; a < NAGE; ++a) {
            window_age_[a] = window_age_[a] + mass_a_[a];
            window_floored_[a] = window_floored_[a] + floored_[a];
        }
        add_period_statistics_of(cells_, HistogramCounts{npd_, mass_ab_, mass_a_, share1_, panel_},
                                 m_.ch.a_of_s(panel_.state_sim(1, t)), res_.mean);
    }
}

void HistogramSteps::finish() {
    // The period count includes both ends of the window, matching the test t >= discard in
    // statistics.
    finish_statistics_of(HistogramCounts{npd_, mass_ab_, mass_a_, share1_, panel_},
                         panel_.length.periods - panel_.length.discard + 1, res_.mean);
    // With no period in the window the shares keep their earlier values instead of dividing by
    // zero.
    if (window_ > 0.0) {
        res_.share_at_lowest_debt = at_lowest_ / window_;
        res_.share_at_highest_debt = at_highest_ / window_;
    }
    for (int a = 0; a < NAGE; ++a) {
        res_.floors.households[static_cast<size_t>(a)] = std::llround(window_age_[a]);
        res_.floors.floored[static_cast<size_t>(a)] = std::llround(window_floored_[a]);
    }
    finish_series(ser_);
    write_series_files(ser_, rio_);
    write_statistics_files(res_.mean, rio_);
    // The mass is that of the period after the last, because succession runs once more when an end
    // is kept. Together with the true bequest pool and the final capital it is all start_beyond
    // needs.
    if (end_ != nullptr) {
        end_->mass = mass_;
        end_->bequests = end_pool_;
        end_->K = ser_.totK(panel_.length.periods);
    }
}

// The order matters: households needs the prices and the bequest share, succession and both sums
// need the households' records, and statistics closes what later_sums collected.
void simulate_histogram_period(HistogramSteps& steps, int t) {
    steps.prices(t);
    steps.households(t);
    steps.succession(t);
    steps.capital_sums(t);
    steps.later_sums(t);
    steps.statistics(t);
}

SimulationResult simulate_histogram(const ModelInputs& m, const KGrid& kgrid, const Panel& panel,
                                    const HouseholdSolution& sol, const io::RunIo& rio, int threads,
                                    HistogramEnd* end) {
    SimulationResult res;
    HistogramSteps steps(m, kgrid, panel, sol, rio, res, threads);
    // Set before the periods run, because succession and capital_sums check for it in the last
    // period; a null end means nothing is kept.
    steps.keep_end(end);
    steps.start();
    for (int t = HistogramSteps::kFirst; t <= panel.length.periods; ++t) simulate_histogram_period(steps, t);
    steps.finish();
    return res;
}

void simulate_histogram_beyond(const ModelInputs& m, const KGrid& kgrid, const Panel& panel,
                               const HouseholdSolution& sol, const HistogramEnd& end, const io::RunIo& rio,
                               const std::function<void(const BeyondPeriod&)>& on_period, int threads) {
    SimulationResult res;
    start_series(m.p, m.setup, 2, res.series);
    // The steps add to what the series holds, so this untouched copy is put back before each
    // period to stop one period's totals from running into the next.
    const PeriodSeries fresh = res.series;
    HistogramSteps steps(m, kgrid, panel, sol, rio, res, threads);
    steps.start_beyond(end);
    // The aggregate history continues from the state of the panel's last period, with its own
    // seed.
    panel::AggregateBeyond history(m.ch, m.ch.a_of_s(panel.state_sim(1, panel.length.periods)), m.p.accuracy_seed);
    double K = end.K;
    for (int k = 1; k <= m.p.out_of_sample_periods; ++k) {
        const int A = history.next();
        res.series = fresh;
        steps.beyond_period(A);
        // Periods are numbered on from the panel, so after 100 periods the first is 101. K is
        // still the capital the period started with and moves on only after the call.
        on_period({panel.length.periods + k, A, K, res.series.totK(2), res.series.totL(2)});
        K = res.series.totK(2);
    }
}

}  // namespace olg
