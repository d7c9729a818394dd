// The household's economics in one place: what a household has to spend,
// how its first-order conditions divide it, and the rules that the search
// (household/solve_households.cpp), the labour reported in the policy files
// (household/policy_files.cpp) and the simulation
// (simulation/household_step.cpp) share.
//
// A household of age a owning house h with debt b (negative: savings)
// chooses next period's house h' (0: it rents) and debt b'. Its budget is
//
//   c + q rh + h' + moving cost + tax + debt service = income + (1 - DELTAH) h + b'
//
// with a worker's income its effective wage w (wage per efficiency unit
// times income level times age efficiency) times labour l, a retiree's the
// pension; only workers pay the tax. A household that rents sells its house
// and keeps 1 - (DELTAH + COSTH) of it. The first-order conditions of the
// period utility ln c + JEI ln H + tau ln(leisure) (household/preferences.hpp)
// give the closed forms
//
//   labour          l = lbar - tau c / w                 (a worker)
//   rented housing  rh = JEI c / q                       (a renter)
//   consumption     c = resources / spending per unit of consumption
//
// where the resources count a worker's whole time endowment at its wage,
// lbar w, and the spending per unit of consumption is 1, plus tau for a
// worker (the leisure it gives up), plus JEI for a renter (the rent). A
// retiree, or a worker whose labour is at its floor, gives up no leisure.
// q is the user cost of housing, 1 - (1 - DELTAH) / E[R'].
//
// The search and the simulation apply these rules with deliberate
// differences, each of which changes results in the last bits or at the
// margins, and so must stay as it is:
//
//   * The floor. Both floor an owner's resources before the division by its
//     spending and a renter's consumption after it. The search gives an
//     owner candidate above its borrowing limit the floor consumption; the
//     simulation caps the debt it chooses at the limit instead. The
//     simulation takes a mover's cost off after the division (and floors
//     again), and floors a worker's labour at floor_l, recomputing its
//     consumption without labour income where that floor binds. The labour
//     report floors a renter's resources before the division and its
//     labour at floor_l_policy.
//   * The flag that prices debt. The search and the labour report charge
//     the premium on the debt carried in at the flag of its grid node
//     (dflag: the zero and debt points); the simulation charges it when
//     the debt chosen for next period, after the cap, is positive.
//   * The order of the sums. The search forms the wealth of the current
//     house, then the cash after the debt service, then the resources of a
//     candidate, so that the terms of the candidate come last; the
//     simulation and the labour report add the terms in the order their
//     formulas are written below.
#pragma once

#include <cmath>

#include "household/prices_faced.hpp"
#include "processes/chains.hpp"
#include "setup/dims.hpp"
#include "setup/model_setup.hpp"
#include "setup/params.hpp"

namespace olg {

// ---------------------------------------------------------------------------
// Rules the search and the simulation share.

// max(x, f) that yields f for a non-number x.
inline double floor_at(double x, double f) { return x >= f ? x : f; }

// Consumption from resources, floored before the division by the spending
// per unit of consumption, or after it.
inline double floor_then_divide(double resources, double floor, double spending) {
    return floor_at(resources, floor) / spending;
}
inline double divide_then_floor(double resources, double spending, double floor) {
    return floor_at(resources / spending, floor);
}

// The same, recording in `raised` whether the floor raised the value (a
// value below the floor, or not a number).
inline double floor_at(double x, double f, bool& raised) {
    raised = !(x >= f);
    return x >= f ? x : f;
}
inline double floor_then_divide(double resources, double floor, double spending, bool& raised) {
    return floor_at(resources, floor, raised) / spending;
}
inline double divide_then_floor(double resources, double spending, double floor, bool& raised) {
    return floor_at(resources / spending, floor, raised);
}

// Spending per unit of consumption. An owner that gives up no leisure (a
// retiree, or a worker at its labour floor) spends 1: its consumption is its
// resources.
inline double working_owner_spending(const ModelSetup& m, int a) { return m.tauplus1(a); }
inline double working_renter_spending(const ModelSetup& m, int a) { return m.tauplus1(a) + m.JEI(a); }
inline double idle_renter_spending(const ModelSetup& m, int a) { return m.JEIplus1(a); }

// Effective wage of a worker: the wage per efficiency unit times its income
// level and its age efficiency (0 for a retiree, whose age efficiency is 0).
inline double effective_wage(double wage, double income_level, double age_efficiency) {
    return wage * income_level * age_efficiency;
}

// Labour from its first-order condition at consumption c and effective wage w.
inline double labour_from_foc(double lbar, double tau, double c, double w) { return lbar - c * tau / w; }

// Rented housing from its first-order condition at consumption c and user cost q.
inline double rented_housing(double c, double JEI, double q) { return c * JEI / q; }

// Shares of the house owned that a household keeps: after depreciation when
// it keeps owning, after depreciation and the moving cost when it sells to
// rent.
inline double house_kept_share(const Params& p) { return 1.0 - p.DELTAH; }
inline double house_sold_share(const Params& p) { return 1.0 - (p.DELTAH + p.COSTH); }

// Whether a household owning h_now changes house by choosing h_next: the
// ratio h_next / h_now, rounded, is not 1 (a household without a house that
// buys one has an infinite ratio; one that keeps renting, 0/0, does not
// change). Two different numbers never have a rounded ratio of 1 (their
// ratio lies beyond halfway to a neighbour of 1), so the rounded ratio is
// 1 exactly when they are equal, and not a number (no change)
// when they are both 0, both infinite or one is not a number; the
// comparisons give the same without a division.
inline bool moves_house(double h_next, double h_now) { return h_next < h_now || h_next > h_now; }

// Cost of changing house, a share of the house owned.
inline double moving_cost(const Params& p, double h_now) { return p.COSTH * h_now; }

// Debt service on debt b at gross return R, with the premium charged where
// `flag` is 1.
inline double debt_service(double b, double R, double rpremium, double flag) { return b * (R + rpremium * flag); }

// The loan-to-value limit: the largest debt a household may carry against
// house h.
inline double house_limit(const Params& p, double h) { return p.M * h; }

// Largest debt a household may carry into next period: the smaller of the
// share of the present value of its income and the loan-to-value limit on
// the house it chooses; the income limit on a tie.
inline double borrowing_limit(double income_limit, double house_limit) {
    return house_limit < income_limit ? house_limit : income_limit;
}

// Expected gross return next period, from aggregate state A at capital node
// iK: the returns of next period's aggregate states at the two capital nodes
// that bracket the forecast, weighted by their transition probabilities and
// the bracket's weights.
inline double expected_return(const Chains& ch, const PriceTables& pt, int A, int iK) {
    double E[2];
    for (int j = 0; j < 2; ++j) {
        double acc = 0.0;
        for (int Ap = 1; Ap <= NAGG; ++Ap) acc = acc + ch.pAA(A, Ap) * pt.R(Ap, pt.iKp(j + 1, A, iK));
        E[j] = acc;
    }
    return E[0] * pt.wKp(1, A, iK) + E[1] * pt.wKp(2, A, iK);
}

// User cost of housing: what is left of a house after depreciation,
// discounted at the expected return.
inline double user_cost(const Params& p, double expected_gross_return) {
    return 1.0 - (1.0 - p.DELTAH) / expected_gross_return;
}

// ---------------------------------------------------------------------------
// The search's budget: the consumption of every candidate (next house jp,
// next debt k) of one household state on the grids. Working selects the
// spending of a worker; a retiree (and the last age) spends 1 as an owner.
// Houses is the most house points it has room for.

template <bool Working, int Houses = kMaxNH>
struct SearchBudget {
    static constexpr int kHouses = Houses;
    const double* b = nullptr;  // the type's debt grid, b(k) at b[k - 1]
    double F = 0;               // floor of consumption
    double lim[Houses] = {};    // borrowing limit of each next house
    double owner_spending = 1;  // unused by a retiree
    double renter_spending = 1;
    double c_over_limit = 0;    // consumption of an owner candidate above its limit

    // Wealth of the current house h before the debt is repaid: what is kept
    // of it plus the period's income net of tax (the pension and no tax for
    // a retiree, lbar w and the tax for a worker).
    static double wealth(const Params& p, double h, double income, double tax) {
        return house_kept_share(p) * h + income - tax;
    }
    // The cash left after the debt service, then the resources of an owner
    // of next house h_next (before the new debt) and of a renter (who sells
    // the current house h at the moving cost).
    static double cash(double W0, double b_now, double R, double rpremium, double flag) {
        return W0 - debt_service(b_now, R, rpremium, flag);
    }
    static double owner_resources(double cash, double h_next, double mc) { return (cash - h_next) - mc; }
    static double renter_resources(const Params& p, double cash, double h) { return cash - moving_cost(p, h); }

    // Consumption of owner candidate k of next house jp, with x its
    // resources before the new debt.
    double owner_c(int jp, double x, int k) const {
        const double bk = b[k - 1];
        if constexpr (Working) {
            return bk <= lim[jp - 1] ? floor_then_divide(x + bk, F, owner_spending) : c_over_limit;
        } else {
            return bk <= lim[jp - 1] ? floor_at(x + bk, F) : c_over_limit;
        }
    }
    // Consumption of renter candidate k, with y its resources before the
    // new debt.
    double renter_c(double y, int k) const { return divide_then_floor(y + b[k - 1], renter_spending, F); }
};

// The search's budget of a worker or a retiree of age a: floor and spending.
// The borrowing limits are the caller's.
template <bool Working, int Houses = kMaxNH>
SearchBudget<Working, Houses> make_search_budget(const Params& p, const ModelSetup& m, int a, const double* b) {
    SearchBudget<Working, Houses> s;
    s.b = b;
    s.F = p.floor_c;
    if constexpr (Working) {
        s.owner_spending = working_owner_spending(m, a);
        s.renter_spending = working_renter_spending(m, a);
        s.c_over_limit = s.F / s.owner_spending;
    } else {
        s.renter_spending = idle_renter_spending(m, a);
        s.c_over_limit = s.F;
    }
    return s;
}

// ---------------------------------------------------------------------------
// The simulation's budget: consumption, labour and rented housing of one
// household once its debt and house for next period are fixed (after the
// cap).

struct Budget {
    double c = 0;
    double l = 0;
    double rh = 0;
    bool c_floored = false;  // a floor on consumption raised c
};

// The budget cases: working or retired, owner (staying in the house or
// moving) or renter.
enum BudgetCase : int {
    kWorkerStays,
    kWorkerMoves,
    kWorkerRents,
    kRetireeStays,
    kRetireeMoves,
    kRetireeRents,
    kBudgetCases
};

// The case of a household of age a choosing house h_next; `moves` says
// whether it changes house (moves_house).
inline int budget_case(int a, double h_next, bool moves) {
    const int retired = a < ret_age ? 0 : 1;
    const int owner = h_next > 0.0 ? 1 : 0;
    return 3 * retired + owner * (moves ? 1 : 0) + 2 * (1 - owner);
}

// The budget of case C. y: income (effective wage or pension); Rb: debt
// service on the debt carried in; h_now: house owned now; b_next, h_next:
// the choices; hprice: the user cost of housing.
template <int C>
inline Budget budget(const Params& p, const ModelSetup& setup, int a, double y, double Rb, double h_now,
                     double b_next, double h_next, double hprice) {
    const double keep = house_kept_share(p);
    const double sell = house_sold_share(p);
    const double floor_c = p.floor_c;
    const double floor_l = p.floor_l;
    const double tax = setup.tax;
    const double JEI = setup.JEI(a);

    Budget r;
    bool& raised = r.c_floored;
    if constexpr (C == kWorkerStays || C == kWorkerMoves) {
        const double tau = setup.tau(a);
        const double spend = working_owner_spending(setup, a);
        r.c = floor_then_divide(p.lbar * y + keep * h_now - Rb + b_next - h_next - tax, floor_c, spend, raised);
        r.l = floor_at(labour_from_foc(p.lbar, tau, r.c, y), floor_l);
        if (r.l == floor_l) r.c = floor_at(keep * h_now - Rb + b_next - h_next - tax, floor_c, raised);
        if constexpr (C == kWorkerMoves) {
            bool again = false;
            r.c = floor_at(r.c - moving_cost(p, h_now) / spend, floor_c, again);
            raised = raised || again;
            r.l = floor_at(labour_from_foc(p.lbar, tau, r.c, y), floor_l);
        }
    } else if constexpr (C == kWorkerRents) {
        const double tau = setup.tau(a);
        r.c = divide_then_floor(p.lbar * y + sell * h_now - Rb + b_next - tax, working_renter_spending(setup, a),
                                floor_c, raised);
        r.l = floor_at(labour_from_foc(p.lbar, tau, r.c, y), floor_l);
        if (r.l == floor_l)
            r.c = divide_then_floor(sell * h_now - Rb + b_next - tax, idle_renter_spending(setup, a), floor_c,
                                    raised);
        r.rh = rented_housing(r.c, JEI, hprice);
    } else if constexpr (C == kRetireeStays || C == kRetireeMoves) {
        r.c = floor_at(keep * h_now - Rb + y + b_next - h_next, floor_c, raised);
        if constexpr (C == kRetireeMoves) {
            bool again = false;
            r.c = floor_at(r.c - moving_cost(p, h_now), floor_c, again);
            raised = raised || again;
        }
    } else {
        r.c = divide_then_floor(sell * h_now - Rb + y + b_next, idle_renter_spending(setup, a), floor_c, raised);
        r.rh = rented_housing(r.c, JEI, hprice);
    }
    return r;
}

inline Budget budget(int c, const Params& p, const ModelSetup& setup, int a, double y, double Rb, double h_now,
                     double b_next, double h_next, double hprice) {
    switch (c) {
        case kWorkerStays: return budget<kWorkerStays>(p, setup, a, y, Rb, h_now, b_next, h_next, hprice);
        case kWorkerMoves: return budget<kWorkerMoves>(p, setup, a, y, Rb, h_now, b_next, h_next, hprice);
        case kWorkerRents: return budget<kWorkerRents>(p, setup, a, y, Rb, h_now, b_next, h_next, hprice);
        case kRetireeStays: return budget<kRetireeStays>(p, setup, a, y, Rb, h_now, b_next, h_next, hprice);
        case kRetireeMoves: return budget<kRetireeMoves>(p, setup, a, y, Rb, h_now, b_next, h_next, hprice);
        default: return budget<kRetireeRents>(p, setup, a, y, Rb, h_now, b_next, h_next, hprice);
    }
}

// The simulation's budget of a household, its case found from its choices.
inline Budget settle_budget(const Params& p, const ModelSetup& setup, int a, double y, double Rb, double h_now,
                            double b_next, double h_next, double hprice) {
    return budget(budget_case(a, h_next, moves_house(h_next, h_now)), p, setup, a, y, Rb, h_now, b_next, h_next,
                  hprice);
}

// ---------------------------------------------------------------------------
// The labour reported in the policy files for a worker's grid choice: at
// effective wage w, carrying debt service D into the period with house h_now,
// choosing debt b_next and house h_next (0: renting).

inline double report_labour(const Params& p, const ModelSetup& m, int a, double w, double D, double h_now,
                            double b_next, double h_next) {
    const double F = p.floor_c;
    double c;
    if (h_next > 0.0) {
        const double spend = working_owner_spending(m, a);
        c = floor_then_divide(house_kept_share(p) * h_now - D + p.lbar * w + b_next - h_next - m.tax, F, spend);
        if (moves_house(h_next, h_now)) c = floor_at(c - moving_cost(p, h_now) / spend, F);
    } else {
        c = floor_then_divide(house_sold_share(p) * h_now - D + p.lbar * w + b_next - m.tax, F,
                              working_renter_spending(m, a));
    }
    return floor_at(labour_from_foc(p.lbar, m.tau(a), c, w), p.floor_l_policy);
}

}  // namespace olg
