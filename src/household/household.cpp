#include "household/household.hpp"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "household/preferences.hpp"
#include "household/search.hpp"

namespace olg {
namespace {

constexpr size_t kBlock = HouseholdSolution::kBlock;

double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Tasks of one age: the search of one current house jh in one (iK, s).
// Consecutive tasks (which run at the same time) take the same current
// house in different states, so that they write rows of different blocks
// and never share a cache line. Within a current house the patient type's
// states (twice the debt points) come first, so that dynamic scheduling
// ends on short tasks.
constexpr int kStates = NK * NS;
constexpr int kTasks = kStates * NHMAX;
inline void task_state(int q, int& s, int& iK, int& jh) {
    const int r = q % kStates;
    jh = q / kStates + 1;
    s = NS - r / NK;
    iK = r % NK + 1;
}

// What every kind of age needs of state s at capital point iK.
struct StateView {
    int t, ia, nb, nh, iz;
    const double* b;      // b(k, t) at b[k - 1]
    const double* dflag;  // likewise
    const double* h;      // h(j, t) at h[j - 1]
    const double* Mh;
    double R;      // gross return of the current state and node
    double qrent;  // rental price of one unit of housing
};

StateView view_state(const HouseholdInputs& in, int s, int iK) {
    const Chains& ch = in.ch;
    const PriceTables& pr = in.prices;
    StateView v{};
    v.t = ch.beta_of_s(s);
    v.ia = ch.a_of_s(s);
    v.nb = nb_of(v.t);
    v.nh = nh_of(v.t);
    v.iz = in.grids.izero(v.t);
    v.b = in.grids.b.col(v.t);
    v.dflag = in.grids.dflag.col(v.t);
    v.h = in.grids.h.col(v.t);
    v.Mh = in.grids.Mh.col(v.t);
    v.R = pr.R(v.ia, iK);
    // Expected gross return over next period's aggregate state, at the two
    // capital nodes that bracket the forecast, then interpolated.
    const int k1 = pr.iKp(1, v.ia, iK), k2 = pr.iKp(2, v.ia, iK);
    double S1 = 0.0, S2 = 0.0;
    for (int j = 1; j <= NAGG; ++j) S1 = S1 + ch.pAA(v.ia, j) * pr.R(j, k1);
    for (int j = 1; j <= NAGG; ++j) S2 = S2 + ch.pAA(v.ia, j) * pr.R(j, k2);
    const double ER = S2 * pr.wKp(2, v.ia, iK) + S1 * pr.wKp(1, v.ia, iK);
    v.qrent = 1.0 - (1.0 - in.p.DELTAH) / ER;
    return v;
}

inline double min_of(double a, double b) { return a <= b ? a : b; }

// The scan shapes of a state's options (see ScanShape): owner jp's
// candidates above the largest debt within its limit are infeasible with
// consumption c_above; the renter has no limit. Consumption falls with the
// debt index wherever the debt grid rises and the spending factors are
// positive; otherwise the scans step through every candidate.
template <class Kind>
void set_shapes(Kind& kind, const StateView& v, double c_above, bool factors_positive) {
    bool rising = factors_positive;
    for (int k = 2; k <= v.nb; ++k) rising = rising && v.b[k - 1] > v.b[k - 2];
    for (int jp = 1; jp <= v.nh; ++jp) {
        int ktop = 0;
        while (ktop < v.nb && v.b[ktop] <= kind.lim[jp - 1]) ++ktop;
        kind.own_shape[jp - 1] = ScanShape{rising, ktop, c_above};
    }
    kind.rent_shape = ScanShape{rising, v.nb, c_above};
}

// The candidate evaluators of the three kinds of age. For next house jp,
// owner_c(jp, x, k) is the floored consumption of next debt k, with x the
// resources left after buying the house and paying the moving cost, and
// owner_value(jp, k, c) its value; renter_c(y, k) and renter_value(k, c)
// likewise for renting, with y the resources after selling the house.

// Last age: no continuation, an optional bequest term.
struct LastAgeKind {
    const double* b;
    const double* hp;  // next-house sizes
    double wb, wbequest, F, jeip1;
    double lim[NHMAX];
    ScanShape own_shape[NHMAX], rent_shape;
    RetOwnerUtility u_own[NHMAX];
    TenantUtility u_ten;
    double owner_c(int jp, double x, int k) const {
        const double bk = b[k - 1];
        return bk <= lim[jp - 1] ? floor_at(x + bk, F) : F;
    }
    double owner_value(int jp, int k, double c) const {
        return wb * (u_own[jp - 1](c) + wbequest * std::log(floor_at(hp[jp - 1] - b[k - 1], F)));
    }
    double renter_c(double y, int k) const { return floor_at((y + b[k - 1]) / jeip1, F); }
    double renter_value(int k, double c) const {
        return wb * (u_ten(c) + wbequest * std::log(floor_at(-b[k - 1], F)));
    }
};

// Ages below the last: the value of a choice is its weighted utility plus
// the continuation BEV = (betta surv) EV, row jp at (jp - 1) NBMAX. A
// consumption at the floor gives the utility of the floor, formed once.
template <class OwnerUtility>
struct ContinuationKind {
    const double* b;
    const double* BEV;
    double wb, F;
    double lim[NHMAX];
    ScanShape own_shape[NHMAX], rent_shape;
    OwnerUtility u_own[NHMAX];
    double u_own_floor[NHMAX];
    TenantUtility u_ten;
    double u_ten_floor;
    // The fields every age below the last sets alike.
    void start(const double* b_, const double* BEV_, double wb_, double F_) {
        b = b_;
        BEV = BEV_;
        wb = wb_;
        F = F_;
    }
    // The utilities of the floor, once the nh owner utilities and the
    // tenant utility are formed.
    void form_floor_utilities(int nh) {
        for (int jp = 1; jp <= nh; ++jp) u_own_floor[jp - 1] = u_own[jp - 1](F);
        u_ten_floor = u_ten(F);
    }
    double owner_value(int jp, int k, double c) const {
        const double u = c > F ? u_own[jp - 1].above_floor(c) : u_own_floor[jp - 1];
        return wb * u + BEV[static_cast<size_t>(jp - 1) * NBMAX + static_cast<size_t>(k - 1)];
    }
    double renter_value(int k, double c) const {
        const double u = c > F ? u_ten.above_floor(c) : u_ten_floor;
        return wb * u + BEV[k - 1];
    }
};

// Retired ages 46..69.
struct RetiredKind : ContinuationKind<RetOwnerUtility> {
    double jeip1;
    double owner_c(int jp, double x, int k) const {
        const double bk = b[k - 1];
        return bk <= lim[jp - 1] ? floor_at(x + bk, F) : F;
    }
    double renter_c(double y, int k) const { return floor_at((y + b[k - 1]) / jeip1, F); }
};

// Working ages 1..45: consumption is resources over the spending per unit
// of consumption (tauplus1 for an owner, tauplus1 + JEI for a tenant).
struct WorkingKind : ContinuationKind<WorkOwnerUtility> {
    double tp1, ten_div;
    double c_infeasible;  // F / tauplus1
    double owner_c(int jp, double x, int k) const {
        const double bk = b[k - 1];
        // The floor comes before the division.
        return bk <= lim[jp - 1] ? floor_at(x + bk, F) / tp1 : c_infeasible;
    }
    double renter_c(double y, int k) const { return floor_at((y + b[k - 1]) / ten_div, F); }
};

// The search over next house and next debt of current house jh for every
// current debt of one (age, s, iK). W0 is the wealth of the current house
// before the debt is repaid; owner_floor_c and renter_floor_c are the
// consumption at or below which a candidate counts as infeasible.
template <class Kind>
void search_state(const HouseholdInputs& in, const StateView& v, const Kind& kind, double W0,
                  double owner_floor_c, double renter_floor_c, int age, int s, int iK, int jh,
                  HouseholdSolution& sol) {
    const double COSTH = in.p.COSTH, rpremium = in.p.rpremium;
    const int nb = v.nb, nh = v.nh, iz = v.iz;
    const double* b = v.b;
    const double* h = v.h;
    const double hj = h[jh - 1];
    // Moving cost: paid when the next house differs from the current one.
    // Without a house (hj = 0) the ratio is 0/0 or x/0; either way the cost
    // COSTH * 0 is 0.
    double mc[NHMAX];
    for (int jp = 1; jp <= nh; ++jp) mc[jp - 1] = std::fabs(h[jp - 1] / hj - 1.0) > 0.0 ? COSTH * hj : 0.0;
    int ibstart[NHMAX];
    for (int jp = 1; jp <= nh; ++jp) ibstart[jp - 1] = nb;
    int ibrent = iz;
    const size_t row = HouseholdSolution::at(age, jh, 1, s, iK);
    double* Vrow = sol.V_.data() + row;
    std::uint8_t* hrow = sol.pol_h_.data() + row;
    std::uint8_t* brow = sol.pol_b_.data() + row;
    for (int ib = nb; ib >= 1; --ib) {
        const double cash = W0 - b[ib - 1] * (v.R + rpremium * v.dflag[ib - 1]);
        double Vh[NHMAX] = {};
        for (int jp = 1; jp <= nh; ++jp) {
            const double x = (cash - h[jp - 1]) - mc[jp - 1];
            Vh[jp - 1] = monotone_scan(
                ibstart[jp - 1], nb, owner_floor_c, kind.own_shape[jp - 1],
                [&](int k) { return kind.owner_c(jp, x, k); },
                [&](int k, double c) { return kind.owner_value(jp, k, c); });
        }
        const BestOption own = best_option(Vh, nh);
        const double y = cash - COSTH * hj;
        const double Vrent =
            monotone_scan(ibrent, iz, renter_floor_c, kind.rent_shape, [&](int k) { return kind.renter_c(y, k); },
                          [&](int k, double c) { return kind.renter_value(k, c); });
        // The owner wins a tie; a non-number makes the household rent.
        if (own.value >= Vrent) {
            Vrow[ib - 1] = own.value;
            hrow[ib - 1] = static_cast<std::uint8_t>(own.index);
            brow[ib - 1] = static_cast<std::uint8_t>(ibstart[own.index - 1]);
        } else {
            Vrow[ib - 1] = Vrent;
            hrow[ib - 1] = 1;
            brow[ib - 1] = static_cast<std::uint8_t>(ibrent);
        }
    }
}

void solve_last_state(const HouseholdInputs& in, int s, int iK, int jh, HouseholdSolution& sol) {
    const Params& p = in.p;
    const ModelSetup& m = in.setup;
    const int age = NAGE;
    const StateView v = view_state(in, s, iK);
    const double P = in.ch.pension_age(age);
    LastAgeKind kind{};
    kind.b = v.b;
    kind.hp = v.h;
    kind.wb = m.wbeta(v.t, age);
    kind.wbequest = p.wbequest;
    kind.F = in.p.floor_c;
    kind.jeip1 = m.JEIplus1(age);
    const double lim_pension = p.minco * P;
    for (int jp = 1; jp <= v.nh; ++jp) {
        kind.lim[jp - 1] = min_of(lim_pension, v.Mh[jp - 1]);
        kind.u_own[jp - 1] = make_utility_ret(p, m, v.t, v.h[jp - 1], age);
    }
    kind.u_ten = make_utility_ret_ten(p, m, v.t, v.qrent, age);
    set_shapes(kind, v, kind.F, kind.jeip1 > 0.0);
    const double W0 = (1.0 - p.DELTAH) * v.h[jh - 1] + P;
    search_state(in, v, kind, W0, in.p.floor_c, in.p.floor_c, age, s, iK, jh, sol);
}

// (betta surv) EV for one (age, s, iK) from the expectation tables at the
// two capital nodes that bracket the forecast: EV = wKp(1) S1 + wKp(2) S2.
void continuation(const HouseholdInputs& in, const StateView& v, const HouseholdWork& work, int age, int iK,
                  int s, double* BEV) {
    const PriceTables& pr = in.prices;
    const int k1 = pr.iKp(1, v.ia, iK), k2 = pr.iKp(2, v.ia, iK);
    const double w1 = pr.wKp(1, v.ia, iK), w2 = pr.wKp(2, v.ia, iK);
    const double bs = in.setup.betta(v.t, age) * in.demo.surv(age);
    const double* S1 = work.S.data() + (static_cast<size_t>(k1 - 1) * NS + static_cast<size_t>(s - 1)) * kBlock;
    const double* S2 = work.S.data() + (static_cast<size_t>(k2 - 1) * NS + static_cast<size_t>(s - 1)) * kBlock;
    for (int jp = 0; jp < v.nh; ++jp) {
        const size_t r = static_cast<size_t>(jp) * NBMAX;
        for (int k = 0; k < v.nb; ++k) {
            const double ev = w1 * S1[r + static_cast<size_t>(k)] + w2 * S2[r + static_cast<size_t>(k)];
            BEV[r + static_cast<size_t>(k)] = bs * ev;
        }
    }
}

void solve_retired_state(const HouseholdInputs& in, const HouseholdWork& work, int age, int s, int iK, int jh,
                         HouseholdSolution& sol) {
    const Params& p = in.p;
    const ModelSetup& m = in.setup;
    const StateView v = view_state(in, s, iK);
    double BEV[kBlock];
    continuation(in, v, work, age, iK, s, BEV);
    const double P = in.ch.pension_age(age);
    RetiredKind kind{};
    kind.start(v.b, BEV, m.wbeta(v.t, age), in.p.floor_c);
    kind.jeip1 = m.JEIplus1(age);
    const double lim_pension = p.minco * in.prices.exp_pens(age - NWORK, v.ia, iK);
    for (int jp = 1; jp <= v.nh; ++jp) {
        kind.lim[jp - 1] = min_of(lim_pension, v.Mh[jp - 1]);
        kind.u_own[jp - 1] = make_utility_ret(p, m, v.t, v.h[jp - 1], age);
    }
    kind.u_ten = make_utility_ret_ten(p, m, v.t, v.qrent, age);
    kind.form_floor_utilities(v.nh);
    set_shapes(kind, v, kind.F, kind.jeip1 > 0.0);
    const double W0 = (1.0 - p.DELTAH) * v.h[jh - 1] + P;
    search_state(in, v, kind, W0, in.p.floor_c, in.p.floor_c, age, s, iK, jh, sol);
}

void solve_working_state(const HouseholdInputs& in, const HouseholdWork& work, int age, int s, int iK, int jh,
                         HouseholdSolution& sol) {
    const Params& p = in.p;
    const ModelSetup& m = in.setup;
    const Chains& ch = in.ch;
    const StateView v = view_state(in, s, iK);
    double BEV[kBlock];
    continuation(in, v, work, age, iK, s, BEV);
    const double wz = in.prices.W(v.ia, iK) * ch.zy(ch.zy_of_s(s)) * ch.eta(age);
    WorkingKind kind{};
    kind.start(v.b, BEV, m.wbeta(v.t, age), in.p.floor_c);
    kind.tp1 = m.tauplus1(age);
    kind.ten_div = m.tauplus1(age) + m.JEI(age);
    kind.c_infeasible = kind.F / kind.tp1;
    const int mpair = pair_index(ch.zy_of_s(s), v.ia);
    const double lim_income = p.minco * in.prices.exp_inc(age, mpair, iK);
    for (int jp = 1; jp <= v.nh; ++jp) {
        kind.lim[jp - 1] = min_of(lim_income, v.Mh[jp - 1]);
        kind.u_own[jp - 1] = make_utility(p, m, v.t, v.h[jp - 1], wz, age);
    }
    kind.u_ten = make_utility_ten(p, m, v.t, v.qrent, wz, age);
    kind.form_floor_utilities(v.nh);
    set_shapes(kind, v, kind.c_infeasible, kind.tp1 > 0.0 && kind.ten_div > 0.0);
    const double W0 = (1.0 - p.DELTAH) * v.h[jh - 1] + p.lbar * wz - m.tax;
    // The owner's infeasibility threshold is the floored consumption of
    // its own search, F / tauplus1.
    search_state(in, v, kind, W0, kind.c_infeasible, in.p.floor_c, age, s, iK, jh, sol);
}

bool block_finite(const double* v) {
    bool ok = true;
    for (size_t i = 0; i < kBlock; ++i) ok &= std::isfinite(v[i]);
    return ok;
}

// Whether block v is finite everywhere, found once per age and block.
bool block_is_finite(std::atomic<signed char>& known, const double* v) {
    signed char f = known.load(std::memory_order_relaxed);
    if (f == 0) {
        f = block_finite(v) ? 1 : 2;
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
    const int nb = nb_of(t), nh = nh_of(t);
    double* out = work.S.data() + (static_cast<size_t>(k - 1) * NS + static_cast<size_t>(s - 1)) * kBlock;
    for (int jh = 0; jh < nh; ++jh)
        for (int ib = 0; ib < nb; ++ib) out[static_cast<size_t>(jh) * NBMAX + static_cast<size_t>(ib)] = 0.0;
    for (int sp = 1; sp <= NS; ++sp) {
        const double pr = in.ch.pbzyy(s, sp);
        const double* V = sol.V_.data() + HouseholdSolution::block(age + 1, sp, k);
        if (pr == 0.0 && block_is_finite(work.finite[static_cast<size_t>(k - 1) * NS + static_cast<size_t>(sp - 1)], V))
            continue;
        for (int jh = 0; jh < nh; ++jh) {
            double* o = out + static_cast<size_t>(jh) * NBMAX;
            const double* vr = V + static_cast<size_t>(jh) * NBMAX;
            for (int ib = 0; ib < nb; ++ib) o[ib] = o[ib] + pr * vr[ib];
        }
    }
}

}  // namespace

void clear_policies(HouseholdSolution& sol) {
    std::fill(sol.pol_h_.begin(), sol.pol_h_.end(), std::uint8_t{0});
    std::fill(sol.pol_b_.begin(), sol.pol_b_.end(), std::uint8_t{0});
}

void solve_last_age(const HouseholdInputs& in, HouseholdSolution& sol) {
#pragma omp parallel for schedule(dynamic, 1)
    for (int q = 0; q < kTasks; ++q) {
        int s = 0, iK = 0, jh = 0;
        task_state(q, s, iK, jh);
        if (jh <= nh_of(in.ch.beta_of_s(s))) solve_last_state(in, s, iK, jh, sol);
    }
}

void solve_age(const HouseholdInputs& in, int age, HouseholdSolution& sol, HouseholdWork& work) {
    // The tables some capital point reads: the two nodes bracketing its
    // forecast.
    std::fill(work.needed.begin(), work.needed.end(), char{0});
    for (int iK = 1; iK <= NK; ++iK) {
        for (int s = 1; s <= NS; ++s) {
            const int ia = in.ch.a_of_s(s);
            for (int j = 1; j <= 2; ++j) {
                const int k = in.prices.iKp(j, ia, iK);
                work.needed[static_cast<size_t>(k - 1) * NS + static_cast<size_t>(s - 1)] = 1;
            }
        }
    }
    for (auto& f : work.finite) f.store(0, std::memory_order_relaxed);
    const bool retired = age >= ret_age;
#pragma omp parallel
    {
#pragma omp for schedule(dynamic, 1)
        for (int q = 0; q < kStates; ++q) {
            // Patient states (longer tables) first.
            const int k = q % NK + 1, s = NS - q / NK;
            if (work.needed[static_cast<size_t>(k - 1) * NS + static_cast<size_t>(s - 1)])
                expectation_table(in, sol, work, age, k, s);
        }
#pragma omp for schedule(dynamic, 1)
        for (int q = 0; q < kTasks; ++q) {
            int s = 0, iK = 0, jh = 0;
            task_state(q, s, iK, jh);
            if (jh > nh_of(in.ch.beta_of_s(s))) continue;
            if (retired) {
                solve_retired_state(in, work, age, s, iK, jh, sol);
            } else {
                solve_working_state(in, work, age, s, iK, jh, sol);
            }
        }
    }
}

double policy_labour(const HouseholdInputs& in, const HouseholdSolution& sol, int age, int jh, int ib, int s,
                     int iK) {
    const Params& p = in.p;
    const ModelSetup& m = in.setup;
    const Chains& ch = in.ch;
    const Grids& g = in.grids;
    const int t = ch.beta_of_s(s), ia = ch.a_of_s(s);
    const int jp = sol.pol_h(age, jh, ib, s, iK);
    const int ibp = sol.pol_b(age, jh, ib, s, iK);
    const double F = p.floor_c;
    const double wz = in.prices.W(ia, iK) * ch.zy(ch.zy_of_s(s)) * ch.eta(age);
    const double D = (in.prices.R(ia, iK) + p.rpremium * g.dflag(ib, t)) * g.b(ib, t);
    const double hj = g.h(jh, t);
    double c;
    if (jp > 1) {
        c = floor_at((1.0 - p.DELTAH) * hj - D + p.lbar * wz + g.b(ibp, t) - g.h(jp, t) - m.tax, F) /
            m.tauplus1(age);
        if (std::fabs(g.h(jp, t) / hj - 1.0) > 0.0) c = floor_at(c - p.COSTH * hj / m.tauplus1(age), F);
    } else {
        // The house is sold after depreciation and at the moving cost.
        const double sold = 1.0 - (p.DELTAH + p.COSTH);
        c = floor_at(sold * hj - D + p.lbar * wz + g.b(ibp, t) - m.tax, F) / (m.tauplus1(age) + m.JEI(age));
    }
    double l = p.lbar - m.tau(age) * c / wz;
    if (l < p.floor_l_policy) l = p.floor_l_policy;
    return l;
}

namespace {

// The six representative slices of the policy files: middle income state,
// middle capital point, lowest, highest and middle aggregate state, per
// patience type.
struct Slice {
    const char* suffix;
    int ia;
    int t;
};
constexpr Slice kSlices[] = {
    {"11", 1, 1}, {"21", NAGG, 1}, {"m1", (NAGG + 1) / 2, 1},
    {"12", 1, 2}, {"22", NAGG, 2}, {"m2", (NAGG + 1) / 2, 2},
};
constexpr int kSliceIy = (NY + 1) / 2;
constexpr int kSliceIK = (NK + 1) / 2;

}  // namespace

void write_policy_files(const HouseholdInputs& in, const HouseholdSolution& sol, int age,
                        const io::RunIo& rio) {
    const io::Mode mode = age == NAGE ? io::Mode::Replace : io::Mode::Append;
    const bool working = age < ret_age;
    for (const Slice& sl : kSlices) {
        const int s = state_index(kSliceIy, sl.ia, sl.t);
        const int nh = nh_of(sl.t), nb = nb_of(sl.t);
        const std::string suffix = std::string(sl.suffix) + ".txt";
        {
            io::OutFile f = rio.open("pol_b_" + suffix, mode);
            for (int jh = 1; jh <= nh; ++jh)
                for (int ib = 1; ib <= nb; ++ib) f.I(sol.pol_b(age, jh, ib, s, kSliceIK), 3);
            f.close();
        }
        {
            io::OutFile f = rio.open("pol_h_" + suffix, mode);
            for (int jh = 1; jh <= nh; ++jh)
                for (int ib = 1; ib <= nb; ++ib) f.I(sol.pol_h(age, jh, ib, s, kSliceIK), 3);
            f.close();
        }
        if (age == NAGE) {
            io::create_empty(rio.file("pol_l_" + suffix));
        } else if (working) {
            io::OutFile f = rio.open("pol_l_" + suffix, mode);
            for (int jh = 1; jh <= nh; ++jh)
                for (int ib = 1; ib <= nb; ++ib) f.F(policy_labour(in, sol, age, jh, ib, s, kSliceIK), 16, 4);
            f.close();
        }
    }
}

namespace {

// Writes the policy files of each solved age on a thread of its own, in
// the order the ages are handed over, while the solve goes on with the
// ages below. An age's policies are final once it is solved and nothing
// else writes them, so the files are exactly those written in line; the
// writes are just off the solve's critical path. The first failure stops
// the writing and is rethrown by finish().
class PolicyWriter {
public:
    PolicyWriter(const HouseholdInputs& in, const HouseholdSolution& sol, const io::RunIo& rio)
        : in_(in), sol_(sol), rio_(rio), thread_([this] { run(); }) {}
    ~PolicyWriter() {
        stop();
        if (thread_.joinable()) thread_.join();
    }
    PolicyWriter(const PolicyWriter&) = delete;
    PolicyWriter& operator=(const PolicyWriter&) = delete;

    void post(int age) {
        {
            std::lock_guard<std::mutex> lock(m_);
            ages_.push_back(age);
        }
        cv_.notify_one();
    }
    bool failed() {
        std::lock_guard<std::mutex> lock(m_);
        return error_ != nullptr;
    }
    // Waits until every posted age is written; rethrows the first failure.
    void finish() {
        stop();
        if (thread_.joinable()) thread_.join();
        if (error_) std::rethrow_exception(error_);
    }

private:
    void stop() {
        {
            std::lock_guard<std::mutex> lock(m_);
            if (stopped_) return;
            stopped_ = true;
        }
        cv_.notify_one();
    }
    void run() {
        for (;;) {
            int age = 0;
            {
                std::unique_lock<std::mutex> lock(m_);
                cv_.wait(lock, [this] { return !ages_.empty() || stopped_; });
                if (ages_.empty() || error_) return;
                age = ages_.front();
                ages_.pop_front();
            }
            try {
                write_policy_files(in_, sol_, age, rio_);
            } catch (...) {
                std::lock_guard<std::mutex> lock(m_);
                error_ = std::current_exception();
            }
        }
    }

    const HouseholdInputs& in_;
    const HouseholdSolution& sol_;
    const io::RunIo& rio_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<int> ages_;
    bool stopped_ = false;
    std::exception_ptr error_;
    std::thread thread_;  // last: starts once the members above exist
};

}  // namespace

void value_iter(const Params& p, const ModelSetup& setup, const Demography& demo, const Grids& grids,
                const Chains& ch, const PriceTables& prices, HouseholdSolution& sol, const io::RunIo& rio) {
    const HouseholdInputs in{p, setup, demo, grids, ch, prices};
    clear_policies(sol);
    PolicyWriter writer(in, sol, rio);
    rio.console.line() << "age=" << NAGE;
    solve_last_age(in, sol);
    writer.post(NAGE);
    HouseholdWork work;
    for (int age = NAGE - 1; age >= 1 && !writer.failed(); --age) {
        const double t0 = cpu_seconds();
        solve_age(in, age, sol, work);
        const double t1 = cpu_seconds();
        rio.console.line() << "age=" << age << " ;   Time (sec) between calls of cpu_time: " << (t1 - t0);
        writer.post(age);
    }
    writer.finish();
}

}  // namespace olg
