#include "household/solve_households.hpp"

#include <omp.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "household/budget.hpp"
#include "household/policy_files.hpp"
#include "household/preferences.hpp"
#include "household/search.hpp"
#include "household/vector_log.hpp"
#include "io/background_writer.hpp"
#include "sched/round_team.hpp"
#include "sched/thread_team.hpp"

namespace olg {
namespace {

double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Tasks of one age: the search of one current house jh in one (iK, s),
// NK NS NHMAX of them. A team of one thread takes every current house of a
// state in one task instead (the first NK NS tasks, jh = 1 onward), so that
// the state's continuation and utilities are formed once. Consecutive
// tasks (which run at the same time) take the same current house in
// different states, so that they write rows of different blocks and never
// share a cache line. Within a current house
// the patient type's states (the longer debt grid by default) come first,
// so that dynamic scheduling ends on short tasks.
inline int state_count(const GridSizes& n) { return n.NK * NS; }
inline int task_count(const GridSizes& n) { return state_count(n) * n.NHMAX; }
inline void task_state(const GridSizes& n, int q, int& s, int& iK, int& jh) {
    const int states = state_count(n);
    const int r = q % states;
    jh = q / states + 1;
    s = NS - r / n.NK;
    iK = r % n.NK + 1;
}

// The tasks of an age for a team of one (whole states) or more, and the
// state and current houses of task q: false where the state has no house jh.
inline int task_total(const GridSizes& n, bool whole_states) {
    return whole_states ? state_count(n) : task_count(n);
}
struct TaskHouses {
    int s = 0, iK = 0, jh_first = 0, jh_last = 0;
};
inline bool task_houses(const HouseholdInputs& in, int q, bool whole_states, TaskHouses& t) {
    const GridSizes& n = in.grids.sizes;
    task_state(n, q, t.s, t.iK, t.jh_first);
    const int nh = n.nh(in.ch.beta_of_s(t.s));
    t.jh_last = whole_states ? nh : t.jh_first;
    return t.jh_first <= nh;
}

// What every kind of age needs of state s at capital point iK.
struct StateView {
    int t, ia, nb, nh, iz;
    const double* b;      // b(k, t) at b[k - 1]
    const double* dflag;  // likewise
    const double* h;      // h(j, t) at h[j - 1]
    double R;      // gross return of the current state and node
    double qrent;  // user cost of housing: the rental price of one unit
};

StateView view_state(const HouseholdInputs& in, int s, int iK) {
    const Chains& ch = in.ch;
    StateView v{};
    v.t = ch.beta_of_s(s);
    v.ia = ch.a_of_s(s);
    v.nb = in.grids.nb(v.t);
    v.nh = in.grids.nh(v.t);
    v.iz = in.grids.izero(v.t);
    v.b = in.grids.b.col(v.t);
    v.dflag = in.grids.dflag.col(v.t);
    v.h = in.grids.h.col(v.t);
    v.R = in.prices.R(v.ia, iK);
    v.qrent = user_cost(in.p, expected_return(ch, in.prices, v.ia, iK));
    return v;
}

// Effective wage of state s at capital point iK and working age `age`.
double state_wage(const HouseholdInputs& in, const StateView& v, int s, int iK, int age) {
    return effective_wage(in.prices.W(v.ia, iK), in.ch.zy(in.ch.zy_of_s(s)), in.ch.eta(age));
}

// The search's budget of state s at capital point iK: a worker's below
// ret_age, a retiree's from it on (at the last age the borrowing limit is a
// share of the last pension). Also the wealth W0 of current house jh.
template <int Houses>
SearchBudget<true, Houses> working_budget(const HouseholdInputs& in, const StateView& v, int age, int s, int iK) {
    SearchBudget<true, Houses> bud = make_search_budget<true, Houses>(in.p, in.setup, age, v.b);
    const double lim_income = in.p.minco * in.prices.exp_inc(age, pair_index(in.ch.zy_of_s(s), v.ia), iK);
    for (int jp = 1; jp <= v.nh; ++jp) bud.lim[jp - 1] = borrowing_limit(lim_income, house_limit(in.p, v.h[jp - 1]));
    return bud;
}
double working_wealth(const HouseholdInputs& in, const StateView& v, int jh, double wz) {
    return SearchBudget<true>::wealth(in.p, v.h[jh - 1], in.p.lbar * wz, in.setup.tax);
}
template <int Houses>
SearchBudget<false, Houses> retired_budget(const HouseholdInputs& in, const StateView& v, int age, int iK) {
    SearchBudget<false, Houses> bud = make_search_budget<false, Houses>(in.p, in.setup, age, v.b);
    const double pv = age == NAGE ? in.ch.pension_age(age) : in.prices.exp_pens(age - NWORK, v.ia, iK);
    const double lim_pension = in.p.minco * pv;
    for (int jp = 1; jp <= v.nh; ++jp) bud.lim[jp - 1] = borrowing_limit(lim_pension, house_limit(in.p, v.h[jp - 1]));
    return bud;
}
double retired_wealth(const HouseholdInputs& in, const StateView& v, int jh, int age) {
    return SearchBudget<false>::wealth(in.p, v.h[jh - 1], in.ch.pension_age(age), 0.0);
}

// The scan shapes of a state's options (see ScanShape): owner jp's
// candidates above the largest debt within its limit are infeasible with
// the consumption of a candidate above the limit; the renter has no limit.
// Consumption falls with the debt index wherever the debt grid rises and
// the spending per unit of consumption is positive; otherwise the scans
// step through every candidate.
template <class Kind>
void set_shapes(Kind& kind, const StateView& v) {
    bool rising = kind.owner_spending > 0.0 && kind.renter_spending > 0.0;
    for (int k = 2; k <= v.nb; ++k) rising = rising && v.b[k - 1] > v.b[k - 2];
    for (int jp = 1; jp <= v.nh; ++jp) {
        int ktop = 0;
        while (ktop < v.nb && v.b[ktop] <= kind.lim[jp - 1]) ++ktop;
        kind.own_shape[jp - 1] = ScanShape{rising, ktop, kind.c_over_limit};
    }
    kind.rent_shape = ScanShape{rising, v.nb, kind.c_over_limit};
}

// The scans of one option over every current debt, with their last values
// still open (ScanEnd): the chosen debt, and the value or the consumption
// whose value is still to be taken, at index ib - 1.
struct OpenScans {
    int k[kMaxNB];
    bool known[kMaxNB];
    double value[kMaxNB];
    double c[kMaxNB];
    double lg[kMaxNB];  // room for the logarithms of c
    void set(int ib, int kchosen, const ScanEnd& e) {
        k[ib - 1] = kchosen;
        known[ib - 1] = e.known;
        value[ib - 1] = e.value;
        c[ib - 1] = e.c;
    }
};

// The value of a choice of utility u and continuation B, weighted by wb.
inline double choice_value(double wb, double u, double B) { return wb * u + B; }

// The open values of nb scans of an option of utility u (floor utility
// u_floor) and continuations B, as the option's value function forms
// them, with the logarithms of the consumptions above the floor taken in
// one batch.
template <class U>
void close_scans(const U& u, double u_floor, double floor, double wb, const double* B, int nb, OpenScans& o) {
    if (!u.log) {
        for (int i = 0; i < nb; ++i)
            if (!o.known[i])
                o.value[i] = choice_value(wb, o.c[i] > floor ? u.above_floor(o.c[i]) : u_floor, B[o.k[i] - 1]);
        return;
    }
    // The logarithms side by side (log_lanes) of every scan's consumption:
    // those of the scans whose values are known, and of consumption at the
    // floor, go unused, which costs less than picking out the others. The
    // library's logarithm, one at a time, takes only the wanted ones.
    if (vector_log_active()) {
        log_lanes(o.c, o.lg, static_cast<std::size_t>(nb));
    } else {
        for (int i = 0; i < nb; ++i)
            if (!o.known[i] && o.c[i] > floor) o.lg[i] = std::log(o.c[i]);
    }
    for (int i = 0; i < nb; ++i) {
        if (o.known[i]) continue;
        if (o.c[i] > floor) {
            o.value[i] = choice_value(wb, u.from_log(o.lg[i]), B[o.k[i] - 1]);
        } else {
            o.value[i] = choice_value(wb, u_floor, B[o.k[i] - 1]);
        }
    }
}

// The candidate evaluators of the three kinds of age: the search's budget
// (household/budget.hpp) gives the consumption of each candidate, the kind
// its value. For next house jp, owner_value(jp, k, c) is the value of next
// debt k at consumption c; renter_value(k, c) likewise for renting.

// Each kind has room for Houses next houses (see HouseKernel).

// Last age: no continuation, an optional bequest term.
template <int Houses>
struct LastAgeKind : SearchBudget<false, Houses> {
    const double* hp;  // next-house sizes
    double wb, wbequest;
    ScanShape own_shape[Houses], rent_shape;
    RetOwnerUtility u_own[Houses];
    TenantUtility u_ten;
    double owner_value(int jp, int k, double c) const {
        return wb * (u_own[jp - 1](c) + wbequest * std::log(floor_at(hp[jp - 1] - this->b[k - 1], this->F)));
    }
    double renter_value(int k, double c) const {
        return wb * (u_ten(c) + wbequest * std::log(floor_at(-this->b[k - 1], this->F)));
    }
    // The bequest's logarithm leaves nothing to prove without the values.
    int owner_order(int, int, double, double) const { return 0; }
    int renter_order(int, double, double) const { return 0; }
    void close_owner(int jp, int nb, OpenScans& o) const {
        for (int i = 0; i < nb; ++i)
            if (!o.known[i]) o.value[i] = owner_value(jp, o.k[i], o.c[i]);
    }
    void close_renter(int nb, OpenScans& o) const {
        for (int i = 0; i < nb; ++i)
            if (!o.known[i]) o.value[i] = renter_value(o.k[i], o.c[i]);
    }
};

// Ages below the last: the value of a choice is its weighted utility plus
// the continuation BEV = (discount surv) EV, row jp at (jp - 1) row. A
// consumption at the floor gives the utility of the floor, formed once.
// Working selects the worker's budget and utilities.
template <bool Working, class OwnerUtility, int Houses>
struct ContinuationKind : SearchBudget<Working, Houses> {
    const double* BEV;
    size_t row;  // distance between the rows of neighbouring next houses
    double wb;
    ScanShape own_shape[Houses], rent_shape;
    OwnerUtility u_own[Houses];
    double u_own_floor[Houses];
    LogValueBound own_bound[Houses];
    double own_margin[Houses];  // row_margin of each next house's continuations
    TenantUtility u_ten;
    double u_ten_floor;
    LogValueBound ten_bound;
    double ten_margin;
    // The utilities of the floor and the bounds of the values, once the nh
    // owner utilities, the tenant utility and the nb continuations of each
    // row are formed.
    void form_floor_utilities(int nh, int nb) {
        for (int jp = 1; jp <= nh; ++jp) {
            u_own_floor[jp - 1] = u_own[jp - 1](this->F);
            own_bound[jp - 1] = u_own[jp - 1].bound(wb);
            const double* B = BEV + static_cast<size_t>(jp - 1) * row;
            own_margin[jp - 1] = row_margin(own_bound[jp - 1], largest_size(B, nb));
        }
        u_ten_floor = u_ten(this->F);
        ten_bound = u_ten.bound(wb);
        ten_margin = row_margin(ten_bound, largest_size(BEV, nb));
    }
    // The largest size of n continuations (a non-number passed over), in
    // four independent runs so that the loop does not wait on one chain.
    static double largest_size(const double* B, int n) {
        double m[4] = {0.0, 0.0, 0.0, 0.0};
        int k = 0;
        for (; k + 4 <= n; k += 4) {
            for (int l = 0; l < 4; ++l) {
                const double a = std::fabs(B[k + l]);
                m[l] = a > m[l] ? a : m[l];
            }
        }
        for (; k < n; ++k) {
            const double a = std::fabs(B[k]);
            m[0] = a > m[0] ? a : m[0];
        }
        const double m01 = m[0] > m[1] ? m[0] : m[1], m23 = m[2] > m[3] ? m[2] : m[3];
        return m01 > m23 ? m01 : m23;
    }
    double owner_value(int jp, int k, double c) const {
        const double u = c > this->F ? u_own[jp - 1].above_floor(c) : u_own_floor[jp - 1];
        return choice_value(wb, u, BEV[static_cast<size_t>(jp - 1) * row + static_cast<size_t>(k - 1)]);
    }
    double renter_value(int k, double c) const {
        const double u = c > this->F ? u_ten.above_floor(c) : u_ten_floor;
        return choice_value(wb, u, BEV[k - 1]);
    }
    // How the value of candidate k (consumption c) compares with that of
    // candidate k + 1 (consumption c_best), where it can be told without
    // them (see value_order_in_row); only above the floor, where the
    // utility takes its logarithm.
    int owner_order(int jp, int k, double c, double c_best) const {
        const LogValueBound& lb = own_bound[jp - 1];
        const double* B = BEV + static_cast<size_t>(jp - 1) * row + static_cast<size_t>(k - 1);
        return lb.usable && c > this->F ? value_order_in_row(lb, own_margin[jp - 1], c, c_best, B[0], B[1]) : 0;
    }
    int renter_order(int k, double c, double c_best) const {
        return ten_bound.usable && c > this->F
                   ? value_order_in_row(ten_bound, ten_margin, c, c_best, BEV[k - 1], BEV[k])
                   : 0;
    }    void close_owner(int jp, int nb, OpenScans& o) const {
        close_scans(u_own[jp - 1], u_own_floor[jp - 1], this->F, wb, BEV + static_cast<size_t>(jp - 1) * row, nb, o);
    }
    void close_renter(int nb, OpenScans& o) const { close_scans(u_ten, u_ten_floor, this->F, wb, BEV, nb, o); }
};
template <int Houses>
using RetiredKind = ContinuationKind<false, RetOwnerUtility, Houses>;
template <int Houses>
using WorkingKind = ContinuationKind<true, WorkOwnerUtility, Houses>;

// The search over next house and next debt of current house jh for every
// current debt of one (age, s, iK). W0 is the wealth of the current house
// before the debt is repaid. An owner candidate at or below the consumption
// of a candidate above the limit, and a renter candidate at the floor,
// count as infeasible.
template <class Kind>
void search_state(const HouseholdInputs& in, const StateView& v, const Kind& kind, double W0, int age, int s,
                  int iK, int jh, HouseholdSolution& sol) {
    const Params& p = in.p;
    const double rpremium = p.rpremium;
    const int nb = v.nb, nh = v.nh, iz = v.iz;
    const double* b = v.b;
    const double* h = v.h;
    const double hj = h[jh - 1];
    const double owner_floor_c = kind.c_over_limit, renter_floor_c = kind.F;
    // Moving cost of each next house.
    double mc[Kind::kHouses];
    for (int jp = 1; jp <= nh; ++jp) mc[jp - 1] = moves_house(h[jp - 1], hj) ? moving_cost(p, hj) : 0.0;
    const size_t row = sol.at(age, jh, 1, s, iK);
    double* Vrow = sol.V_.data() + row;
    std::uint8_t* hrow = sol.pol_h_.data() + row;
    std::uint16_t* brow = sol.pol_b_.data() + row;
    // The cash after the debt service of each current debt.
    double cash[kMaxNB];
    for (int ib = nb; ib >= 1; --ib) cash[ib - 1] = Kind::cash(W0, b[ib - 1], v.R, rpremium, v.dflag[ib - 1]);
    // The scans of one option depend on each other only through the start
    // each passes to the next, and not on the other options: each option
    // runs its scans over all current debts in turn, and the row keeps the
    // best owner option so far (best_option's choice, option by option).
    // The last value of each scan is taken once the option's scans are done.
    OpenScans o;
    for (int jp = 1; jp <= nh; ++jp) {
        int start = nb;
        for (int ib = nb; ib >= 1; --ib) {
            const double x = Kind::owner_resources(cash[ib - 1], h[jp - 1], mc[jp - 1]);
            const ScanEnd e = monotone_scan_open(
                start, nb, owner_floor_c, kind.own_shape[jp - 1], [&](int k) { return kind.owner_c(jp, x, k); },
                [&](int k, double c) { return kind.owner_value(jp, k, c); },
                [&](int k, double c, double c_best) { return kind.owner_order(jp, k, c, c_best); });
            o.set(ib, start, e);
        }
        kind.close_owner(jp, nb, o);
        for (int ib = nb; ib >= 1; --ib) {
            const double V = o.value[ib - 1];
            if (jp == 1 || better_option(V, Vrow[ib - 1])) {
                Vrow[ib - 1] = V;
                hrow[ib - 1] = static_cast<std::uint8_t>(jp);
                brow[ib - 1] = static_cast<std::uint16_t>(o.k[ib - 1]);
            }
        }
    }
    // Renting, against the best owner option: the owner wins a tie; a
    // non-number makes the household rent.
    int ibrent = iz;
    for (int ib = nb; ib >= 1; --ib) {
        const double y = Kind::renter_resources(p, cash[ib - 1], hj);
        const ScanEnd e =
            monotone_scan_open(ibrent, iz, renter_floor_c, kind.rent_shape, [&](int k) { return kind.renter_c(y, k); },
                               [&](int k, double c) { return kind.renter_value(k, c); },
                               [&](int k, double c, double c_best) { return kind.renter_order(k, c, c_best); });
        o.set(ib, ibrent, e);
    }
    kind.close_renter(nb, o);
    for (int ib = nb; ib >= 1; --ib) {
        const double Vrent = o.value[ib - 1];
        if (!(Vrow[ib - 1] >= Vrent)) {
            Vrow[ib - 1] = Vrent;
            hrow[ib - 1] = 1;
            brow[ib - 1] = static_cast<std::uint16_t>(o.k[ib - 1]);
        }
    }
}

// The consumption of one candidate as search_state forms it.
template <bool Working>
double candidate_consumption(const Params& p, const StateView& v, const SearchBudget<Working>& bud, double W0,
                             int jh, int ib, int jp, int k) {
    const double cash = bud.cash(W0, v.b[ib - 1], v.R, p.rpremium, v.dflag[ib - 1]);
    const double hj = v.h[jh - 1];
    if (jp == 0) return bud.renter_c(bud.renter_resources(p, cash, hj), k);
    const double mc = moves_house(v.h[jp - 1], hj) ? moving_cost(p, hj) : 0.0;
    return bud.owner_c(jp, bud.owner_resources(cash, v.h[jp - 1], mc), k);
}

template <int Houses>
void solve_last_state(const HouseholdInputs& in, int s, int iK, int jh_first, int jh_last, HouseholdSolution& sol) {
    const Params& p = in.p;
    const ModelSetup& m = in.setup;
    const int age = NAGE;
    const StateView v = view_state(in, s, iK);
    LastAgeKind<Houses> kind{};
    static_cast<SearchBudget<false, Houses>&>(kind) = retired_budget<Houses>(in, v, age, iK);
    kind.hp = v.h;
    kind.wb = m.wbeta(v.t, age);
    kind.wbequest = p.wbequest;
    for (int jp = 1; jp <= v.nh; ++jp) kind.u_own[jp - 1] = make_utility_ret(p, m, v.t, v.h[jp - 1], age);
    kind.u_ten = make_utility_ret_ten(p, m, v.t, v.qrent, age);
    set_shapes(kind, v);
    for (int jh = jh_first; jh <= jh_last; ++jh)
        search_state(in, v, kind, retired_wealth(in, v, jh, age), age, s, iK, jh, sol);
}

// Offset of the block of (capital node k, state s) in a working table.
inline size_t work_block(const GridSizes& n, int k, int s) {
    return (static_cast<size_t>(k - 1) * NS + static_cast<size_t>(s - 1)) * n.block();
}

// (discount surv) EV for one (age, s, iK) from the expectation tables at the
// two capital nodes that bracket the forecast: EV = wKp(1) S1 + wKp(2) S2.
void continuation(const HouseholdInputs& in, const HouseholdWork& work, int age, int iK, int s, double* BEV) {
    const PriceTables& pr = in.prices;
    const GridSizes& n = in.grids.sizes;
    const Chains& ch = in.ch;
    const int t = ch.beta_of_s(s), ia = ch.a_of_s(s);
    const int nb = n.nb(t), nh = n.nh(t);
    const int k1 = pr.iKp(1, ia, iK), k2 = pr.iKp(2, ia, iK);
    const double w1 = pr.wKp(1, ia, iK), w2 = pr.wKp(2, ia, iK);
    const double bs = in.setup.discount(t, age) * in.demo.surv(age);
    const double* S1 = work.S.data() + work_block(n, k1, s);
    const double* S2 = work.S.data() + work_block(n, k2, s);
    const size_t row = static_cast<size_t>(n.NBMAX);
    for (int jp = 0; jp < nh; ++jp) {
        const size_t r = static_cast<size_t>(jp) * row;
        for (int k = 0; k < nb; ++k) {
            const double ev = w1 * S1[r + static_cast<size_t>(k)] + w2 * S2[r + static_cast<size_t>(k)];
            BEV[r + static_cast<size_t>(k)] = bs * ev;
        }
    }
}

// An age below the last: a retiree's (Working false) or a worker's.
template <bool Working, int Houses>
void solve_state(const HouseholdInputs& in, HouseholdWork& work, int age, int s, int iK, int jh_first, int jh_last,
                 HouseholdSolution& sol) {
    const Params& p = in.p;
    const ModelSetup& m = in.setup;
    const StateView v = view_state(in, s, iK);
    double* BEV = work.BEV.data() + work.thread_block * static_cast<size_t>(omp_get_thread_num());
    continuation(in, work, age, iK, s, BEV);
    std::conditional_t<Working, WorkingKind<Houses>, RetiredKind<Houses>> kind{};
    kind.BEV = BEV;
    kind.row = static_cast<size_t>(in.grids.sizes.NBMAX);
    kind.wb = m.wbeta(v.t, age);
    double wz = 0.0;
    if constexpr (Working) {
        wz = state_wage(in, v, s, iK, age);
        static_cast<SearchBudget<true, Houses>&>(kind) = working_budget<Houses>(in, v, age, s, iK);
        for (int jp = 1; jp <= v.nh; ++jp) kind.u_own[jp - 1] = make_utility(p, m, v.t, v.h[jp - 1], wz, age);
        kind.u_ten = make_utility_ten(p, m, v.t, v.qrent, wz, age);
    } else {
        static_cast<SearchBudget<false, Houses>&>(kind) = retired_budget<Houses>(in, v, age, iK);
        for (int jp = 1; jp <= v.nh; ++jp) kind.u_own[jp - 1] = make_utility_ret(p, m, v.t, v.h[jp - 1], age);
        kind.u_ten = make_utility_ret_ten(p, m, v.t, v.qrent, age);
    }
    kind.form_floor_utilities(v.nh, v.nb);
    set_shapes(kind, v);
    for (int jh = jh_first; jh <= jh_last; ++jh) {
        const double W0 = Working ? working_wealth(in, v, jh, wz) : retired_wealth(in, v, jh, age);
        search_state(in, v, kind, W0, age, s, iK, jh, sol);
    }
}

bool block_finite(const double* v, size_t n) {
    bool ok = true;
    for (size_t i = 0; i < n; ++i) ok &= std::isfinite(v[i]);
    return ok;
}

// Whether block v of n entries is finite everywhere, found once per age
// and block.
bool block_is_finite(std::atomic<signed char>& known, const double* v, size_t n) {
    signed char f = known.load(std::memory_order_relaxed);
    if (f == 0) {
        f = block_finite(v, n) ? 1 : 2;
        known.store(f, std::memory_order_relaxed);
    }
    return f == 1;
}

// Expectation over next states of the next age's values at capital node k,
// for state s: S(jh', ib') = sum over s' of pbzyy(s, s') V(age + 1, jh', ib', s', k),
// each element accumulated in increasing s' from 0.
//
// A term with a transition probability of exactly zero (every state of the
// other patience type, and aggregate transitions that underflow to zero)
// is skipped when its block of V is finite everywhere: the product is then
// +0 or -0, and adding a signed zero to a partial sum changes nothing. A
// partial sum that starts at +0 can never become -0 (x + y is -0 only if
// both are -0), so it is either +0, which stays +0 whichever zero is added,
// or nonzero, which any zero leaves as it is. The result is bit-identical
// to the full sum. A block holding a non-number or an infinity is never
// skipped, because 0 times it is a non-number that the full sum would carry.
void expectation_table(const HouseholdInputs& in, const HouseholdSolution& sol, HouseholdWork& work, int age,
                       int k, int s) {
    const int t = in.ch.beta_of_s(s);
    const GridSizes& n = sol.n;
    const int nb = n.nb(t), nh = n.nh(t);
    const size_t row = sol.row();
    double* out = work.S.data() + work_block(n, k, s);
    for (int jh = 0; jh < nh; ++jh)
        for (int ib = 0; ib < nb; ++ib) out[static_cast<size_t>(jh) * row + static_cast<size_t>(ib)] = 0.0;
    for (int sp = 1; sp <= NS; ++sp) {
        const double pr = in.ch.pbzyy(s, sp);
        const double* V = sol.V_.data() + sol.block(age + 1, sp, k);
        if (pr == 0.0 &&
            block_is_finite(work.finite[static_cast<size_t>(k - 1) * NS + static_cast<size_t>(sp - 1)], V, sol.block_entries))
            continue;
        for (int jh = 0; jh < nh; ++jh) {
            double* o = out + static_cast<size_t>(jh) * row;
            const double* vr = V + static_cast<size_t>(jh) * row;
            for (int ib = 0; ib < nb; ++ib) o[ib] = o[ib] + pr * vr[ib];
        }
    }
}

}  // namespace

void clear_policies(HouseholdSolution& sol) {
    std::fill(sol.pol_h_.begin(), sol.pol_h_.end(), std::uint8_t{0});
    std::fill(sol.pol_b_.begin(), sol.pol_b_.end(), std::uint8_t{0});
}

HouseKernel house_kernel(const GridSizes& n, HouseKernel asked) {
    if (asked == HouseKernel::compact && n.NHMAX > kCompactHouses)
        throw std::invalid_argument("the compact search has room for " + std::to_string(kCompactHouses) +
                                    " houses, not " + std::to_string(n.NHMAX));
    if (asked != HouseKernel::automatic) return asked;
    return n.NHMAX <= kCompactHouses ? HouseKernel::compact : HouseKernel::general;
}

namespace {

// The work of one age as items a team shares, in two rounds: the
// expectation tables (one per (k, s), those some capital point reads), then
// the searches (the tasks above). Any thread may take any item, in any
// order: each writes its own part of the tables or of the solution.
struct AgeItems {
    const HouseholdInputs& in;
    HouseholdSolution& sol;
    HouseholdWork* work;  // none for the last age alone
    const bool compact;
    int age = NAGE;
    bool whole_states = true;

    // Before the age's tables, with `team` threads: which tables some
    // capital point reads (the two nodes bracketing its forecast), and room
    // for the threads' continuations.
    void prepare(int a, int team) {
        age = a;
        whole_states = team == 1;
        const GridSizes& n = in.grids.sizes;
        std::fill(work->needed.begin(), work->needed.end(), char{0});
        for (int iK = 1; iK <= n.NK; ++iK) {
            for (int s = 1; s <= NS; ++s) {
                const int ia = in.ch.a_of_s(s);
                for (int j = 1; j <= 2; ++j) {
                    const int k = in.prices.iKp(j, ia, iK);
                    work->needed[static_cast<size_t>(k - 1) * NS + static_cast<size_t>(s - 1)] = 1;
                }
            }
        }
        for (auto& f : work->finite) f.store(0, std::memory_order_relaxed);
        const size_t room = work->thread_block * static_cast<size_t>(team);
        if (work->BEV.size() < room) work->BEV.resize(room);
    }
    int tables() const { return state_count(in.grids.sizes); }
    void table(int q) {
        // Patient states (longer tables) first.
        const int NK = in.grids.sizes.NK;
        const int k = q % NK + 1, s = NS - q / NK;
        if (work->needed[static_cast<size_t>(k - 1) * NS + static_cast<size_t>(s - 1)])
            expectation_table(in, sol, *work, age, k, s);
    }
    int searches() const { return task_total(in.grids.sizes, whole_states); }
    void search(int q) {
        TaskHouses t;
        if (!task_houses(in, q, whole_states, t)) return;
        const bool retired = age >= ret_age;
        if (age == NAGE) {
            if (compact) {
                solve_last_state<kCompactHouses>(in, t.s, t.iK, t.jh_first, t.jh_last, sol);
            } else {
                solve_last_state<kMaxNH>(in, t.s, t.iK, t.jh_first, t.jh_last, sol);
            }
        } else if (compact) {
            if (retired) {
                solve_state<false, kCompactHouses>(in, *work, age, t.s, t.iK, t.jh_first, t.jh_last, sol);
            } else {
                solve_state<true, kCompactHouses>(in, *work, age, t.s, t.iK, t.jh_first, t.jh_last, sol);
            }
        } else if (retired) {
            solve_state<false, kMaxNH>(in, *work, age, t.s, t.iK, t.jh_first, t.jh_last, sol);
        } else {
            solve_state<true, kMaxNH>(in, *work, age, t.s, t.iK, t.jh_first, t.jh_last, sol);
        }
    }
};

}  // namespace

void solve_last_age(const HouseholdInputs& in, HouseholdSolution& sol, HouseKernel kernel) {
    AgeItems items{in, sol, nullptr, house_kernel(in.grids.sizes, kernel) == HouseKernel::compact};
#pragma omp parallel
    {
#pragma omp single
        items.whole_states = omp_get_num_threads() == 1;
#pragma omp for schedule(dynamic, 1)
        for (int q = 0; q < items.searches(); ++q) items.search(q);
    }
}

void solve_age(const HouseholdInputs& in, int age, HouseholdSolution& sol, HouseholdWork& work, HouseKernel kernel) {
    AgeItems items{in, sol, &work, house_kernel(in.grids.sizes, kernel) == HouseKernel::compact};
    items.prepare(age, omp_get_max_threads());
#pragma omp parallel
    {
#pragma omp for schedule(dynamic, 1)
        for (int q = 0; q < items.tables(); ++q) items.table(q);
#pragma omp single
        items.whole_states = omp_get_num_threads() == 1;
#pragma omp for schedule(dynamic, 1)
        for (int q = 0; q < items.searches(); ++q) items.search(q);
    }
}

double search_consumption(const HouseholdInputs& in, int age, int jh, int ib, int s, int iK, int jp, int k) {
    const StateView v = view_state(in, s, iK);
    if (age < ret_age) {
        const double wz = state_wage(in, v, s, iK, age);
        return candidate_consumption(in.p, v, working_budget<kMaxNH>(in, v, age, s, iK),
                                     working_wealth(in, v, jh, wz), jh, ib, jp, k);
    }
    return candidate_consumption(in.p, v, retired_budget<kMaxNH>(in, v, age, iK), retired_wealth(in, v, jh, age),
                                 jh, ib, jp, k);
}

void solve_households(const Params& p, const ModelSetup& setup, const Demography& demo, const Grids& grids,
                      const Chains& ch, const PriceTables& prices, HouseholdSolution& sol, const io::RunIo& rio) {
    const HouseholdInputs in{p, setup, demo, grids, ch, prices};
    clear_policies(sol);
    // An age's policies are final once it is solved and nothing else writes
    // them, so its files are written while the ages below are solved.
    io::BackgroundWriter writer([&](int age) { write_policy_files(in, sol, age, rio); });
    rio.console.line() << "age=" << NAGE;
    HouseholdWork work(grids.sizes);
    AgeItems items{in, sol, &work, house_kernel(grids.sizes, HouseKernel::automatic) == HouseKernel::compact};
    // Every age in rounds of one team: the last age's searches, then each
    // age's tables and its searches. A round does not wait for a thread that
    // has not joined it (one that the machine, or the writer of the policy
    // files, keeps from running for a while joins the next round instead),
    // and the work between two rounds is only the next round's preparation.
    enum class Round { tables, searches };
    Round round = Round::searches;
    sched::ItemQueue queue;
    std::optional<sched::RoundTeam> rounds;
    double t0 = 0;
    int team = 1;
    const auto between = [&]() -> int {
        if (round == Round::tables) {
            round = Round::searches;
            queue.reset(0, items.searches());
            return team;
        }
        const int age = items.age;
        if (age < NAGE)
            rio.console.line() << "age=" << age << " ;   Time (sec) between calls of cpu_time: " << (cpu_seconds() - t0);
        writer.post(age);
        if (age == 1 || writer.failed()) return 0;
        t0 = cpu_seconds();
        items.prepare(age - 1, team);
        round = Round::tables;
        queue.reset(0, items.tables());
        return team;
    };
#pragma omp parallel
    {
#pragma omp single
        {
            team = omp_get_num_threads();
            items.whole_states = team == 1;
            queue.reset(0, items.searches());
            rounds.emplace(team);
        }
        rounds->run(omp_get_thread_num(), [&](int, int) {
            if (round == Round::tables) {
                queue.drain([&](int q) { items.table(q); });
            } else {
                queue.drain([&](int q) { items.search(q); });
            }
        }, between);
    }
    writer.finish();
}

}  // namespace olg
