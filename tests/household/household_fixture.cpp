#include "household_fixture.hpp"

#include <cmath>

#include "household/preferences.hpp"
#include "test_support.hpp"

namespace olg::test {

std::unique_ptr<Economy> constructed_economy(const Params& params) {
    auto e = std::make_unique<Economy>();
    e->p = params;
    const Params& p = e->p;
    e->demo = read_demography(source_dir() / "data");
    e->setup = make_setup(p, e->demo);
    e->grids = build_grids(p);

    Chains& ch = e->ch;
    for (int a = 1; a <= NAGE; ++a) {
        const double x = a;
        ch.eta(a) = a < ret_age ? p.eta_coef[0] + p.eta_coef[1] * x + p.eta_coef[2] * x * x : 0.0;
        ch.pension_age(a) = a >= ret_age ? p.pension : 0.0;
    }
    const double y[NY] = {0.7, 1.0, 1.3};
    const double pyy[NY][NY] = {{0.85, 0.13, 0.02}, {0.1, 0.8, 0.1}, {0.02, 0.13, 0.85}};
    for (int i = 1; i <= NY; ++i) {
        ch.y(i) = y[i - 1];
        for (int j = 1; j <= NY; ++j) ch.pyy(i, j) = pyy[i - 1][j - 1];
    }
    for (int i = 1; i <= NAGG; ++i) {
        ch.Ags(i) = 0.97 + 0.01 * (i - 1);
        for (int j = 1; j <= NAGG; ++j) {
            const int d = std::abs(i - j);
            double pr = d == 0 ? 0.7 : d == 1 ? 0.15 : 0.0;
            if (d == 0 && (i == 1 || i == NAGG)) pr = 0.85;
            ch.pAA(i, j) = pr;
        }
    }
    for (int ia = 1; ia <= NAGG; ++ia)
        for (int iy = 1; iy <= NY; ++iy) {
            const int m = pair_index(iy, ia);
            ch.zy(m) = ch.y(iy);
            for (int ja = 1; ja <= NAGG; ++ja)
                for (int jy = 1; jy <= NY; ++jy) ch.payay(m, pair_index(jy, ja)) = ch.pAA(ia, ja) * ch.pyy(iy, jy);
        }
    for (int ib = 1; ib <= NTYPE; ++ib)
        for (int ia = 1; ia <= NAGG; ++ia)
            for (int iy = 1; iy <= NY; ++iy) {
                const int s = state_index(iy, ia, ib);
                ch.beta_of_s(s) = ib;
                ch.a_of_s(s) = ia;
                ch.y_of_s(s) = iy;
                ch.zy_of_s(s) = iy;
                ch.z_of_s(s) = 1;
            }
    for (int s = 1; s <= NS; ++s)
        for (int sp = 1; sp <= NS; ++sp)
            ch.pbzyy(s, sp) = ch.beta_of_s(s) == ch.beta_of_s(sp)
                                  ? ch.payay(pair_index(ch.y_of_s(s), ch.a_of_s(s)),
                                             pair_index(ch.y_of_s(sp), ch.a_of_s(sp)))
                                  : 0.0;

    PriceTables& pr = e->prices;
    const double K_grid[NK] = {3.08, 3.30, 3.52};
    const double L = 1.0;
    for (int iK = 1; iK <= NK; ++iK)
        for (int ia = 1; ia <= NAGG; ++ia) {
            const double K = K_grid[iK - 1];
            pr.Lagg(ia, iK) = L;
            pr.R(ia, iK) = ch.Ags(ia) * p.ALPHA * std::pow(K, -(1.0 - p.ALPHA)) * std::pow(L, 1.0 - p.ALPHA) +
                           (1.0 - p.DELTAK);
            pr.W(ia, iK) = ch.Ags(ia) * (1.0 - p.ALPHA) * std::pow(K, p.ALPHA) / std::pow(L, p.ALPHA);
            pr.Kp(ia, iK) = 0.65 + 0.8 * K + 0.02 * (ia - 4);
            const Bracket br = basefun(K_grid, NK, pr.Kp(ia, iK));
            for (int j = 1; j <= 2; ++j) {
                pr.wKp(j, ia, iK) = br.w[j - 1];
                pr.iKp(j, ia, iK) = br.idx[j - 1];
            }
            pr.exp_pens(NRET, ia, iK) = ch.pension_age(NAGE);
            for (int a = NAGE - 1; a >= ret_age; --a)
                pr.exp_pens(a - NWORK, ia, iK) =
                    e->demo.surv(a) * pr.exp_pens(a - NWORK + 1, ia, iK) / pr.R(ia, iK) + ch.pension_age(a);
            for (int iy = 1; iy <= NY; ++iy) pr.exp_inc(ret_age, pair_index(iy, ia), iK) = pr.exp_pens(1, ia, iK);
        }
    for (int a = NWORK; a >= 1; --a)
        for (int iK = 1; iK <= NK; ++iK)
            for (int m = 1; m <= NSA; ++m) {
                double acc = 0.0;
                for (int mp = 1; mp <= NSA; ++mp) acc = acc + ch.payay(m, mp) * pr.exp_inc(a + 1, mp, iK);
                const int ia = ch.a_of_s(m), iy = ch.y_of_s(m);
                pr.exp_inc(a, m, iK) =
                    pr.W(ia, iK) * ch.zy(iy) * ch.eta(a) + e->demo.surv(a) * acc / pr.R(ia, iK);
            }
    return e;
}

ChoiceEvaluator::ChoiceEvaluator(const Economy& e, const HouseholdSolution& sol, int age, int s, int iK)
    : e_(e), age_(age), s_(s), iK_(iK), ev_(HouseholdSolution::kBlock, 0.0) {
    const Chains& ch = e.ch;
    const PriceTables& pr = e.prices;
    t_ = ch.beta_of_s(s);
    ia_ = ch.a_of_s(s);
    const int k1 = pr.iKp(1, ia_, iK), k2 = pr.iKp(2, ia_, iK);
    double S1 = 0.0, S2 = 0.0;
    for (int j = 1; j <= NAGG; ++j) S1 = S1 + ch.pAA(ia_, j) * pr.R(j, k1);
    for (int j = 1; j <= NAGG; ++j) S2 = S2 + ch.pAA(ia_, j) * pr.R(j, k2);
    const double ER = S2 * pr.wKp(2, ia_, iK) + S1 * pr.wKp(1, ia_, iK);
    qrent_ = 1.0 - (1.0 - e.p.DELTAH) / ER;
    if (age < NAGE) {
        // Every next state, zero probabilities included.
        for (int jp = 1; jp <= nh_of(t_); ++jp)
            for (int k = 1; k <= nb_of(t_); ++k) {
                double a1 = 0.0, a2 = 0.0;
                for (int sp = 1; sp <= NS; ++sp) a1 = a1 + ch.pbzyy(s, sp) * sol.V(age + 1, jp, k, sp, k1);
                for (int sp = 1; sp <= NS; ++sp) a2 = a2 + ch.pbzyy(s, sp) * sol.V(age + 1, jp, k, sp, k2);
                ev_[static_cast<size_t>(jp - 1) * NBMAX + static_cast<size_t>(k - 1)] =
                    pr.wKp(1, ia_, iK) * a1 + pr.wKp(2, ia_, iK) * a2;
            }
    }
    if (age < ret_age) {
        wz_ = pr.W(ia_, iK) * ch.zy(ch.zy_of_s(s)) * ch.eta(age);
        lim_base_ = e.p.minco * pr.exp_inc(age, pair_index(ch.zy_of_s(s), ia_), iK);
    } else if (age < NAGE) {
        lim_base_ = e.p.minco * pr.exp_pens(age - NWORK, ia_, iK);
    } else {
        lim_base_ = e.p.minco * ch.pension_age(NAGE);
    }
}

ChoiceValue ChoiceEvaluator::operator()(int jh, int ib, int opt, int k) const {
    const Params& p = e_.p;
    const ModelSetup& m = e_.setup;
    const Grids& g = e_.grids;
    const int t = t_, age = age_;
    const double F = p.c_floor;
    const double R = e_.prices.R(ia_, iK_);
    const double bk = g.b(k, t);
    const double wb = m.wbeta(t, age);
    const bool working = age < ret_age;
    double W0 = (1.0 - p.DELTAH) * g.h(jh, t) + e_.ch.pension_age(age);
    if (working) W0 = (1.0 - p.DELTAH) * g.h(jh, t) + p.lbar * wz_ - m.tax;
    const double cash = W0 - g.b(ib, t) * (R + p.rpremium * g.dflag(ib, t));
    ChoiceValue r{};
    if (opt == kRent) {
        const double div = working ? m.tauplus1(age) + m.JEI(age) : m.JEIplus1(age);
        const double q = (cash - p.COSTH * g.h(jh, t) + bk) / div;
        r.c = q >= F ? q : F;
        r.infeasible = r.c <= F;
        if (age == NAGE) {
            const double beq = -bk >= F ? -bk : F;
            r.value = wb * (utility_ret_ten(p, m, t, r.c, qrent_, age) + p.wbequest * std::log(beq));
        } else if (working) {
            r.value = wb * utility_ten(p, m, t, r.c, qrent_, wz_, age) + m.betta(t, age) * e_.demo.surv(age) * EV(1, k);
        } else {
            r.value = wb * utility_ret_ten(p, m, t, r.c, qrent_, age) + m.betta(t, age) * e_.demo.surv(age) * EV(1, k);
        }
        return r;
    }
    const int jp = opt;
    // A household with a house that moves to another pays the moving cost.
    const double mc = (jh == 1 || jp == jh) ? 0.0 : p.COSTH * g.h(jh, t);
    const double lim = lim_base_ <= g.Mh(jp, t) ? lim_base_ : g.Mh(jp, t);
    const double res = cash - g.h(jp, t) - mc + bk;
    const double fl = res >= F ? res : F;
    if (working) {
        r.c = bk <= lim ? fl / m.tauplus1(age) : F / m.tauplus1(age);
        r.infeasible = r.c <= F / m.tauplus1(age);
        r.value = wb * utility(p, m, t, r.c, g.h(jp, t), wz_, age) + m.betta(t, age) * e_.demo.surv(age) * EV(jp, k);
    } else {
        r.c = bk <= lim ? fl : F;
        r.infeasible = r.c <= F;
        if (age == NAGE) {
            const double left = g.h(jp, t) - bk;
            r.value = wb * (utility_ret(p, m, t, r.c, g.h(jp, t), age) + p.wbequest * std::log(left >= F ? left : F));
        } else {
            r.value = wb * utility_ret(p, m, t, r.c, g.h(jp, t), age) + m.betta(t, age) * e_.demo.surv(age) * EV(jp, k);
        }
    }
    return r;
}

}  // namespace olg::test
