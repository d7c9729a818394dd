#include "simulation/sim_fixture.hpp"

#include <algorithm>
#include <cmath>

namespace olg::test {

namespace {

// The calibrated length of the simulation.
const SimLength kLen = sim_length(Params{});
const int kPeriods = kLen.periods;
const int NKEEP = kLen.kept();
const int T_DISCARD = kLen.discard;
}  // namespace

int world_aggregate_state(const SimWorldOptions& opt, int t) {
    if (t == 1) return 1;
    return 1 + (t / 3) % opt.states_visited;
}

void SimWorld::set_policy(int age, int jh, int ib, int s, int iK, int b_node, int h_node) {
    const size_t at = sol->at(age, jh, ib, s, iK);
    sol->pol_b_[at] = static_cast<std::uint16_t>(b_node);
    sol->pol_h_[at] = static_cast<std::uint8_t>(h_node);
}

void fill_policies(HouseholdSolution& sol, const Grids& grids, const Chains& ch) {
    // The young rent and borrow, the middle-aged own and save, the old run
    // their savings down and the last age borrows; the choice leans on the current position and
    // moves with the capital node.
    for (int age = 1; age <= NAGE; ++age)
        for (int s = 1; s <= NS; ++s) {
            const int type = ch.beta_of_s(s);
            const int nb = grids.nb(type), z = grids.izero(type);
            const GridSizes& n = grids.sizes;
            const int hump = age < ret_age ? age / 3 : (NAGE - age) / 2;
            const int target = std::clamp(z + 3 - hump * (type == 1 ? 1 : 3), 1, nb);
            for (int iK = 1; iK <= n.NK; ++iK)
                for (int jh = 1; jh <= n.NHMAX; ++jh)
                    for (int ib = 1; ib <= n.NBMAX; ++ib) {
                        // The last age borrows all it can (nothing is left behind).
                        const int bn = age == NAGE ? nb : std::clamp((ib + target) / 2 + (iK - 2), 1, nb);
                        const int hn = age < 8 ? 1 : std::min(n.NHMAX, 2 + (age + jh + ch.y_of_s(s)) / 12);
                        const size_t at = sol.at(age, jh, ib, s, iK);
                        sol.pol_b_[at] = static_cast<std::uint16_t>(bn);
                        sol.pol_h_[at] = static_cast<std::uint8_t>(hn);
                    }
        }
}

std::unique_ptr<SimWorld> make_world(const SimWorldOptions& opt) {
    auto w = std::make_unique<SimWorld>();
    w->p.NB = opt.NB;
    w->p.NH = opt.NH;
    w->p.NK = opt.NK;
    const Params& p = w->p;

    // Survival falling with age (none beyond the last), equal age shares.
    for (int a = 1; a <= NAGE; ++a) {
        w->demo.p_age(a) = 1.0 / NAGE;
        w->demo.surv(a) = a < NAGE ? 0.995 - 0.002 * a : 0.0;
    }
    w->setup = make_setup(p, w->demo);
    w->grids = build_grids(p);
    const int NK = p.NK;
    w->sol = std::make_unique<HouseholdSolution>(w->grids.sizes);
    w->kgrid.K_grid = DynVec1<double>(NK);
    // 3.08, 3.30 and 3.52 for three points.
    for (int i = 1; i <= NK; ++i) w->kgrid.K_grid(i) = NK == 3 ? 3.08 + 0.22 * (i - 1) : 3.08 + 0.44 * (i - 1) / (NK - 1);
    w->kgrid.ini = interpolation_bracket(w->kgrid.K_grid.data(), NK, p.iniK);

    // Chains: a hump-shaped efficiency profile, three income levels, a
    // persistent aggregate chain.
    Chains& ch = w->ch;
    for (int a = 1; a <= NAGE; ++a) {
        const double x = a;
        ch.eta(a) = a < ret_age ? 0.73 + 0.045 * x - 0.00074 * x * x : 0.0;
        ch.pension_age(a) = a < ret_age ? 0.0 : p.pension;
    }
    const double levels[NY] = {0.63, 0.95, 1.45};
    // An income chain whose columns sum to 1: equal shares are stationary.
    const double moves[NY][NY] = {{0.8, 0.15, 0.05}, {0.15, 0.7, 0.15}, {0.05, 0.15, 0.8}};
    for (int i = 1; i <= NY; ++i) {
        ch.py(i) = 1.0 / NY;
        for (int j = 1; j <= NY; ++j) ch.pyy(i, j) = moves[i - 1][j - 1];
    }
    for (int ia = 1; ia <= NAGG; ++ia)
        for (int iy = 1; iy <= NY; ++iy) ch.zy(pair_index(iy, ia)) = levels[iy - 1];
    for (int i = 1; i <= NAGG; ++i) {
        for (int j = 1; j <= NAGG; ++j) ch.pAA(i, j) = 0.0;
        const bool edge = (i == 1 || i == NAGG);
        ch.pAA(i, i) = edge ? 0.9 : 0.8;
        if (i > 1) ch.pAA(i, i - 1) = 0.1;
        if (i < NAGG) ch.pAA(i, i + 1) = 0.1;
    }
    ch.pbetastat(1) = p.pbetastat1;
    ch.pbetastat(2) = 1.0 - p.pbetastat1;
    for (int ib = 1; ib <= NTYPE; ++ib)
        for (int ia = 1; ia <= NAGG; ++ia)
            for (int iy = 1; iy <= NY; ++iy) {
                const int s = state_index(iy, ia, ib);
                ch.beta_of_s(s) = ib;
                ch.a_of_s(s) = ia;
                ch.y_of_s(s) = iy;
                ch.z_of_s(s) = 1;
                ch.zy_of_s(s) = iy;
            }

    // Price tables: returns and wages that move a little with the state and
    // the capital node, a forecast close to today's capital.
    PriceTables& pt = w->prices;
    pt = PriceTables(NK);
    for (int iK = 1; iK <= NK; ++iK)
        for (int s = 1; s <= NAGG; ++s) {
            pt.R(s, iK) = 1.03 - 0.005 * (iK - 2) + 0.001 * (s - 4);
            pt.W(s, iK) = 0.95 + 0.01 * (s - 4) + 0.02 * (iK - 2);
            pt.Kp(s, iK) = w->kgrid.K_grid(iK) * (1.0 - 0.01 * (s - 4));
            const Bracket b = interpolation_bracket(w->kgrid.K_grid.data(), NK, pt.Kp(s, iK));
            for (int j = 1; j <= 2; ++j) {
                pt.wKp(j, s, iK) = b.w[j - 1];
                pt.iKp(j, s, iK) = b.idx[j - 1];
            }
            for (int a = ret_age; a <= NAGE; ++a) pt.exp_pens(a - NWORK, s, iK) = p.pension * (NAGE + 1 - a);
        }
    for (int iK = 1; iK <= NK; ++iK)
        for (int m = 1; m <= NSA; ++m)
            for (int a = 1; a <= ret_age; ++a) pt.exp_inc(a, m, iK) = 10.0 + 0.5 * (ret_age - a) + 0.1 * m;

    // Panel: ages run through the life cycle (a household of the last age
    // is replaced by a newborn), types by household number, households 1
    // and guy2 in income state 2.
    Panel& pn = w->panel;
    const int np = opt.num_pop;
    pn.num_pop = np;
    pn.length = kLen;
    const int n1 = static_cast<int>(std::lround(np * ch.pbetastat(1)));
    pn.guy2 = n1 + 1;
    const size_t cells = static_cast<size_t>(np) * kPeriods;
    pn.age_sim_.assign(cells, 0);
    pn.state_sim_.assign(cells, 0);
    pn.lowbeta_sim_.assign(cells, 0);
    pn.highbeta_sim_.assign(cells, 0);
    for (int t = 1; t <= kPeriods; ++t) {
        const int A = world_aggregate_state(opt, t);
        for (int i = 1; i <= np; ++i) {
            const int type = i <= n1 ? 1 : 2;
            const int span = type == 1 ? NAGE : opt.type2_last_age;
            const int age = 1 + (i * 11 + t) % span;  // 11 is prime to 69 and 70: every age occurs
            const int iy = (i == 1 || i == pn.guy2) ? 2 : 1 + (i + t / 4) % NY;
            const size_t k = pn.at(i, t);
            pn.age_sim_[k] = static_cast<std::uint8_t>(age);
            pn.state_sim_[k] = static_cast<std::uint8_t>(state_index(iy, A, type));
            pn.lowbeta_sim_[k] = type == 1 ? 1 : 0;
            pn.highbeta_sim_[k] = type == 2 ? 1 : 0;
        }
    }
    pn.count_a_.assign(static_cast<size_t>(NAGE) * kPeriods, 0);
    pn.count_ab_.assign(static_cast<size_t>(NAGE) * NTYPE * kPeriods, 0);
    for (int i = 1; i <= np; ++i) pn.count_b(ch.beta_of_s(pn.state_sim(i, 1))) += 1;
    for (int t = T_DISCARD; t <= kPeriods; ++t) {
        for (int i = 1; i <= np; ++i) {
            const int a = pn.age_sim(i, t), b = ch.beta_of_s(pn.state_sim(i, t));
            pn.count_a_[static_cast<size_t>(a - 1) + NAGE * static_cast<size_t>(t - 1)] += 1;
            pn.count_ab_[static_cast<size_t>(a - 1) +
                         NAGE * (static_cast<size_t>(b - 1) + NTYPE * static_cast<size_t>(t - 1))] += 1;
        }
        pn.count_s(ch.a_of_s(pn.state_sim(1, t))) += 1;
    }
    pn.state_dummies = DynMat1<double>(NKEEP, NAGG);
    for (int k = 1; k <= NKEEP; ++k) {
        const int t = k < NKEEP ? T_DISCARD + 1 + k : kPeriods;
        pn.state_dummies(k, ch.a_of_s(pn.state_sim(1, t))) = 1.0;
    }

    fill_policies(*w->sol, w->grids, ch);
    return w;
}

}  // namespace olg::test
