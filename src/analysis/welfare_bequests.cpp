/*
 * Works backward over the life cycle to find how much of a household's value comes from the
 * bequest term, given the solved policies. The last age gets the term itself. Each earlier age is
 * the discounted, survival-weighted expectation of the age after it, so only two age layers are
 * held at a time.
 */
#include "analysis/welfare_bequests.hpp"

#include <cmath>
#include <utility>

#include "household/budget.hpp"

namespace olg {

bool needs_bequest_part(const Params& p) {
    // A zero weight makes the term zero everywhere. With sigma = 1 for all types, the logarithmic
    // variation depends only on V_B - V_A and W, so the part drops out.
    if (p.wbequest == 0.0) return false;
    for (double s : p.sigma)
        if (s != 1.0) return true;
    return false;
}

std::vector<double> bequest_part(const ModelInputs& m, const HouseholdSolution& sol, int first_age) {
    const GridSizes& n = sol.n;
    const Chains& ch = m.ch;
    const Grids& g = m.grids;
    const PriceTables& pr = m.prices;
    const size_t one_age = sol.block(2, 1, 1);  // the entries of one age
    // Zero-filled because the loops write only the nodes inside each type's grids; the rest must
    // read as 0.
    std::vector<double> next(one_age, 0.0), cur(one_age, 0.0);
    // The last age: the bequest term of the choice.
    for (int iK = 1; iK <= n.NK; ++iK)
        for (int s = 1; s <= NS; ++s) {
            const int t = ch.beta_of_s(s);
            const double wb = m.setup.wbeta(t, NAGE);
            for (int jh = 1; jh <= g.nh(t); ++jh)
                for (int ib = 1; ib <= g.nb(t); ++ib) {
                    const int jp = sol.pol_h(NAGE, jh, ib, s, iK), k = sol.pol_b(NAGE, jh, ib, s, iK);
                    const double left = g.h(jp, t) - g.b(k, t);
                    cur[sol.at(1, jh, ib, s, iK)] = wb * (m.p.wbequest * std::log(floor_at(left, m.p.floor_c)));
                }
        }
    for (int age = NAGE - 1; age >= first_age; --age) {
        // After the swap cur holds stale values of age + 2, but the same set of nodes is rewritten
        // below. Each parallel iteration writes its own (s, iK) entries and only reads next.
        std::swap(next, cur);  // next: age + 1
#pragma omp parallel for collapse(2) schedule(static)
        for (int iK = 1; iK <= n.NK; ++iK)
            for (int s = 1; s <= NS; ++s) {
                const int t = ch.beta_of_s(s), ia = ch.a_of_s(s);
                const int k1 = pr.iKp(1, ia, iK), k2 = pr.iKp(2, ia, iK);
                const double w1 = pr.wKp(1, ia, iK), w2 = pr.wKp(2, ia, iK);
                const double bs = m.setup.discount(t, age) * m.demo.surv(age);
                for (int jh = 1; jh <= g.nh(t); ++jh)
                    for (int ib = 1; ib <= g.nb(t); ++ib) {
                        const int jp = sol.pol_h(age, jh, ib, s, iK), k = sol.pol_b(age, jh, ib, s, iK);
                        double S1 = 0.0, S2 = 0.0;
                        for (int sp = 1; sp <= NS; ++sp) {
                            const double pr_s = ch.pbzyy(s, sp);
                            if (pr_s == 0.0) continue;  // another patience type
                            // The chosen jp and k are indices on type t's grids, so they are
                            // meaningful only for next states of the same type.
                            S1 = S1 + pr_s * next[sol.at(1, jp, k, sp, k1)];
                            S2 = S2 + pr_s * next[sol.at(1, jp, k, sp, k2)];
                        }
                        cur[sol.at(1, jh, ib, s, iK)] = bs * (w1 * S1 + w2 * S2);
                    }
            }
    }
    // With first_age = NAGE the loop above does not run and this is the bequest term itself.
    return cur;
}

}  // namespace olg
