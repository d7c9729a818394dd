/*
 * Builds a complete model economy for the household tests and values single household choices from
 * plain formulas, as a reference to hold the search against. An evaluator is made for one age,
 * state s and capital node; its constructor does the work shared by every choice there, and the
 * call operator then prices one house, debt and option. Values of the next age must already be in
 * the solution when the evaluator is built, since they are read only then. The scan works on
 * arrays of such values and infeasibility flags.
 */
#include "household_fixture.hpp"

#include <cmath>
#include <sstream>

#include "household/preferences.hpp"
#include "test_support.hpp"

namespace olg::test {

// The steps run in order of dependence: the set-up and chains need the demography, and the price
// tables need the chains and the capital grid. Console output goes into a local stream and is
// dropped.
std::unique_ptr<Economy> model_economy(const Params& p, const Rules& rules) {
    auto e = std::make_unique<Economy>();
    e->p = p;
    TempDir dir("household-inputs");
    std::ostringstream sink;
    io::Console console(sink, nullptr);
    const io::RunIo rio{dir.path(), console};
    e->demo = read_demography(source_dir() / "data");
    e->setup = make_setup(p, e->demo);
    e->grids = build_grids(p);
    e->ch = build_chains(p, e->demo, console);
    e->kgrid = kgrid_generation(p, p.iniK - p.kgrid_halfwidth, p.iniK + p.kgrid_halfwidth, console);
    e->prices = build_price_tables(p, e->demo, e->ch, e->kgrid, rules, 1);
    return e;
}

std::unique_ptr<Economy> model_economy(const Params& p) { return model_economy(p, Rules{p.coefK_init, p.coefL_init}); }

// Keeps a reference to the economy, which must outlive the evaluator; the solution is only read
// here, its continuation values being reduced to ev_. At age NAGE ev_ stays zero.
ChoiceEvaluator::ChoiceEvaluator(const Economy& e, const HouseholdSolution& sol, int age, int s, int iK)
    : e_(e), age_(age), s_(s), iK_(iK), row_(sol.row()), ev_(sol.block_entries, 0.0) {
    const Chains& ch = e.ch;
    const PriceTables& pr = e.prices;
    t_ = ch.beta_of_s(s);
    ia_ = ch.a_of_s(s);
    // Next period's capital falls between two grid nodes, so expectations are taken at each node
    // first and then blended with the weights wKp.
    const int k1 = pr.iKp(1, ia_, iK), k2 = pr.iKp(2, ia_, iK);
    double S1 = 0.0, S2 = 0.0;
    for (int j = 1; j <= NAGG; ++j) S1 = S1 + ch.pAA(ia_, j) * pr.R(j, k1);
    for (int j = 1; j <= NAGG; ++j) S2 = S2 + ch.pAA(ia_, j) * pr.R(j, k2);
    const double ER = S2 * pr.wKp(2, ia_, iK) + S1 * pr.wKp(1, ia_, iK);
    qrent_ = 1.0 - (1.0 - e.p.DELTAH) / ER;
    if (age < NAGE) {
        // Every next state, zero probabilities included.
        for (int jp = 1; jp <= e.grids.nh(t_); ++jp)
            for (int k = 1; k <= e.grids.nb(t_); ++k) {
                double a1 = 0.0, a2 = 0.0;
                for (int sp = 1; sp <= NS; ++sp) a1 = a1 + ch.pbzyy(s, sp) * sol.V(age + 1, jp, k, sp, k1);
                for (int sp = 1; sp <= NS; ++sp) a2 = a2 + ch.pbzyy(s, sp) * sol.V(age + 1, jp, k, sp, k2);
                ev_[static_cast<size_t>(jp - 1) * row_ + static_cast<size_t>(k - 1)] =
                    pr.wKp(1, ia_, iK) * a1 + pr.wKp(2, ia_, iK) * a2;
            }
    }
    if (age < ret_age) {
        // Set for workers only; it stays 0 for retirees, whose branches never use it.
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
    const double F = Params{}.floor_c;
    const double R = e_.prices.R(ia_, iK_);
    const double bk = g.b(k, t);
    const double wb = m.wbeta(t, age);
    const bool working = age < ret_age;
    double W0 = (1.0 - p.DELTAH) * g.h(jh, t) + e_.ch.pension_age(age);
    if (working) W0 = (1.0 - p.DELTAH) * g.h(jh, t) + p.lbar * wz_ - m.tax;
    // Positive b is debt and lowers cash, negative b is savings and raises it.
    const double cash = W0 - g.b(ib, t) * (R + p.rpremium * g.dflag(ib, t));
    ChoiceValue r{};
    if (opt == kRent) {
        const double div = working ? m.tauplus1(age) + m.JEI(age) : m.JEIplus1(age);
        const double q = (cash - p.COSTH * g.h(jh, t) + bk) / div;
        // A non-number fails the comparison and so takes the floor, which also marks the choice
        // infeasible.
        r.c = q >= F ? q : F;
        r.infeasible = r.c <= F;
        if (age == NAGE) {
            // Savings are negative debt, so a tenant with bk = -3 leaves 3.
            const double beq = -bk >= F ? -bk : F;
            r.value = wb * (utility_ret_ten(p, m, t, r.c, qrent_, age) + p.wbequest * std::log(beq));
        } else if (working) {
            // A tenant enters the next age at house node 1, hence EV(1, k).
            r.value = wb * utility_ten(p, m, t, r.c, qrent_, wz_, age) + m.discount(t, age) * e_.demo.surv(age) * EV(1, k);
        } else {
            r.value = wb * utility_ret_ten(p, m, t, r.c, qrent_, age) + m.discount(t, age) * e_.demo.surv(age) * EV(1, k);
        }
        return r;
    }
    const int jp = opt;
    // A household with a house that moves to another pays the moving cost.
    const double mc = (jh == 1 || jp == jh) ? 0.0 : p.COSTH * g.h(jh, t);
    // The tighter limit binds: with lim_base_ 2 and p.M * h 1.5, debt may reach 1.5.
    const double lim = lim_base_ <= p.M * g.h(jp, t) ? lim_base_ : p.M * g.h(jp, t);
    const double res = cash - g.h(jp, t) - mc + bk;
    const double fl = res >= F ? res : F;
    if (working) {
        // Debt over the limit forces floor consumption, so the choice counts as infeasible yet
        // still gets a value. Floor and threshold are both divided by tauplus1 to stay comparable.
        r.c = bk <= lim ? fl / m.tauplus1(age) : F / m.tauplus1(age);
        r.infeasible = r.c <= F / m.tauplus1(age);
        r.value = wb * utility(p, m, t, r.c, g.h(jp, t), wz_, age) + m.discount(t, age) * e_.demo.surv(age) * EV(jp, k);
    } else {
        r.c = bk <= lim ? fl : F;
        r.infeasible = r.c <= F;
        if (age == NAGE) {
            const double left = g.h(jp, t) - bk;
            r.value = wb * (utility_ret(p, m, t, r.c, g.h(jp, t), age) + p.wbequest * std::log(left >= F ? left : F));
        } else {
            r.value = wb * utility_ret(p, m, t, r.c, g.h(jp, t), age) + m.discount(t, age) * e_.demo.surv(age) * EV(jp, k);
        }
    }
    return r;
}

// Walks down from start, where 1 means begin at top, and writes the chosen k back to start.
// Candidates above the starting point are not visited. With feasible values 1, 5, 4, 3 for k =
// 1..4 and start 4, it climbs to k = 2, stops at the drop to 1, and returns 5.
double plain_scan(int& start, int top, const double* value, const bool* infeasible) {
    if (start == 1) start = top;
    double best = value[start - 1];
    bool prev_infeasible = infeasible[start - 1];
    for (int k = start - 1; k >= 1; --k) {
        const double v = value[k - 1];
        // An infeasible predecessor is replaced even by a lower value, ties move to the smaller k,
        // and a NaN on either side keeps the scan going.
        if (prev_infeasible || v >= best || std::isnan(v) || std::isnan(best)) {
            best = v;
            start = k;
            prev_infeasible = infeasible[k - 1];
        } else {
            break;
        }
    }
    return best;
}

}  // namespace olg::test
