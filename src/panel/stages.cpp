// The stages of the panel generation: population, ages, deaths and
// newborns, the aggregate and income histories.
#include "panel/stages.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <span>
#include <utility>

#include "panel/draws.hpp"
#include "panel/seed_words.hpp"

namespace olg {
namespace panel {

namespace {

// Running sums of a row, left to right.
template <int N>
std::array<double, N> cumulate(const std::array<double, N>& row) {
    std::array<double, N> c{};
    double s = 0.0;
    for (int j = 0; j < N; ++j) {
        s = s + row[j];
        c[j] = s;
    }
    return c;
}

// Moves households between income states iy - 1 and iy of one type until
// state iy holds its target, for iy = 3 and then 2. `inc` and `state` are
// the income state and the combined state of the current period;
// count(iy) the type's households per income state, updated for the next
// correction after every complete walk; held(iy) the type's households per
// income state as the moves leave them.
template <class SeedOf>
void correct_income(std::uint8_t* inc, std::uint8_t* state, int lo, int hi, std::array<int, NY + 1>& count,
                    std::array<int, NY + 1>& held, const Mat1<int, NY, NTYPE>& target, int ib, SeedOf seed_of,
                    Draws& d, Selector& sel) {
    for (int iy = NY; iy >= 2; --iy) {
        const int e = count[iy] - target(iy, ib);
        if (e == 0) continue;
        const int n = std::abs(e);
        const int M = e > 0 ? count[iy] : count[iy - 1];
        const auto picks = sel.select(d, n, M, seed_of(iy));
        const auto lower = static_cast<std::uint8_t>(iy - 1), upper = static_cast<std::uint8_t>(iy);
        bool complete;
        if (e < 0) {
            // Too few in iy: households of state iy - 1 move up.
            complete = walk_equal(picks, inc, lo, hi, lower, [&](int i) {
                inc[i] = upper;
                state[i] = static_cast<std::uint8_t>(state[i] + 1);
                --held[iy - 1];
                ++held[iy];
            });
        } else {
            // Too many in iy: households of state iy move down.
            complete = walk_equal(picks, inc, lo, hi, upper, [&](int i) {
                inc[i] = lower;
                state[i] = static_cast<std::uint8_t>(state[i] - 1);
                --held[iy];
                ++held[iy - 1];
            });
        }
        if (complete) count[iy - 1] += e;
    }
}

}  // namespace

Population population_size(const Params& p, const Demography& demo) {
    Population pop;
    for (int a = 1; a <= NAGE; ++a) {
        pop.N(a) = nint(demo.p_age(a) * p.NPUP);
        pop.num_pop += pop.N(a);
    }
    return pop;
}

Vec1<int, NAGE> death_targets(const Demography& demo, const Population& pop) {
    Vec1<int, NAGE> target;
    for (int a = 1; a <= NAGE; ++a) target(a) = nint((1.0 - demo.surv(a)) * pop.N(a));
    return target;
}

Mat1<int, NY, NTYPE> income_targets(const Chains& ch, int num_pop) {
    static_assert(NTYPE == 2, "type 1 holds the share pbetastat(1) of the panel, type 2 the rest");
    const double share1 = ch.pbetastat(1);
    Mat1<int, NY, NTYPE> target;
    for (int iy = 1; iy <= NY; ++iy) {
        target(iy, 1) = nint(num_pop * share1 * ch.py(iy));
        target(iy, 2) = nint(num_pop * (1.0 - share1) * ch.py(iy));
    }
    return target;
}

AgeDraws::AgeDraws(const Demography& demo, const Population& pop, const std::uint8_t* ages)
    : demo_(demo), np_(static_cast<size_t>(pop.num_pop)), target_(death_targets(demo, pop)), by_age_(np_) {
    for (size_t i = 0; i < np_; ++i) ++n_age_[ages[i]];
    for (int a = 1; a <= NAGE; ++a)
        start_[static_cast<size_t>(a + 1)] = start_[static_cast<size_t>(a)] + n_age_[static_cast<size_t>(a)];
    std::array<int, NAGE + 2> next = start_;
    for (int i = 0; i < pop.num_pop; ++i) by_age_[static_cast<size_t>(next[ages[i]]++)] = i;
}

void AgeDraws::next(int t, const std::uint8_t* prev, std::uint8_t* cur, std::vector<double>& u,
                    const std::function<std::int32_t(int)>& seed_of, Draws& d, Selector& sel,
                    io::Console& console) {
    // The raw deaths of each age, in one pass over the households.
    std::array<double, NAGE + 1> surv{};
    for (int a = 1; a <= NAGE; ++a) surv[static_cast<size_t>(a)] = demo_.surv(a);
    std::array<int, NAGE + 1> dying{};
    for (size_t i = 0; i < np_; ++i) dying[prev[i]] += u[i] > surv[prev[i]] ? 1 : 0;
    for (int a = 1; a < NAGE; ++a) {
        const double sv = surv[static_cast<size_t>(a)];
        const std::span<const int> members(by_age_.data() + start_[static_cast<size_t>(a)],
                                           static_cast<size_t>(n_age_[static_cast<size_t>(a)]));
        int D = dying[static_cast<size_t>(a)];
        const int L = n_age_[static_cast<size_t>(a)] - D;  // draws not above sv
        const int e = D - target_(a);
        if (e == 0) continue;

        const int n = std::abs(e);
        const std::int32_t S = seed_of(a);
        const double below = a == 1 ? kShiftAge1 : kShiftSurvive;
        const double above = a == 1 ? kShiftAge1 : kShiftDie;
        if (e > 0) {
            // Too many deaths: some of the dying survive.
            const auto picks = sel.select(d, n, D, S);
            walk(picks, members, [&](int i) { return u[static_cast<size_t>(i)] > sv; },
                 [&](int i) { u[static_cast<size_t>(i)] = sv - below; });
        } else {
            // Too few deaths: some strict survivors die.
            const auto picks = sel.select(d, n, L, S);
            walk(picks, members, [&](int i) { return u[static_cast<size_t>(i)] < sv; },
                 [&](int i) { u[static_cast<size_t>(i)] = sv + above; });
        }
        D = 0;
        for (int i : members) D += u[static_cast<size_t>(i)] > sv ? 1 : 0;
        if (D - target_(a) < -kTolerance || D - target_(a) > kTolerance) {
            console.line() << "mistake tm =" << t;
            console.line() << "age =" << a;
        }
    }

    // Ages of period t: the dead are born again at age 1, the others are a
    // year older.
    std::array<int, NAGE + 2> held{};
    for (size_t i = 0; i < np_; ++i) {
        cur[i] = u[i] <= surv[prev[i]] ? static_cast<std::uint8_t>(prev[i] + 1) : std::uint8_t{1};
        ++held[cur[i]];
    }
    // Regroup for period t, a counting sort of the new ages. Within an age
    // the members stay in household order, as the dead of all ages (age 1)
    // and the survivors of each age a (age a + 1) were; a survivor of the
    // last age would go past it, and is placed after everyone.
    for (int a = 1; a <= NAGE; ++a) {
        n_age_[static_cast<size_t>(a)] = held[static_cast<size_t>(a)];
        start_[static_cast<size_t>(a + 1)] = start_[static_cast<size_t>(a)] + n_age_[static_cast<size_t>(a)];
    }
    std::array<int, NAGE + 2> next = start_;
    for (size_t i = 0; i < np_; ++i) by_age_[static_cast<size_t>(next[cur[i]]++)] = static_cast<int>(i);
}

void draw_ages(const Demography& demo, const Population& pop, int periods, std::uint8_t* age_sim, Draws& d,
               Selector& sel, io::Console& console) {
    const size_t np = static_cast<size_t>(pop.num_pop);
    AgeDraws ages(demo, pop, age_sim);
    std::vector<double> u(np);
    for (int t = 2; t <= periods; ++t) {
        d.reseed(kSeedSurvival * t);
        d.fill(u.data(), np);
        ages.next(t, age_sim + np * static_cast<size_t>(t - 2), age_sim + np * static_cast<size_t>(t - 1), u,
                  [t](int a) { return death_seed(t, a); }, d, sel, console);
    }
}

AggregateChain::AggregateChain(const Chains& ch) {
    for (int i = 1; i <= NAGG; ++i) {
        std::array<double, NAGG> row{};
        for (int j = 1; j <= NAGG; ++j) row[static_cast<size_t>(j - 1)] = ch.pAA(i, j);
        cum_[static_cast<size_t>(i)] = cumulate<NAGG>(row);
    }
}

int AggregateChain::next(int ia, double u) const {
    return state_of_draw(u, cum_[static_cast<size_t>(ia)].data(), NAGG);
}

std::vector<double> aggregate_uniforms(int periods, int aggregate_seed) {
    // As draw_histories draws them: one block from the history's seed word.
    std::vector<double> u(static_cast<size_t>(periods) + 1);
    Draws d;
    d.reseed(kSeedAggregate, aggregate_seed);
    d.fill(u.data() + 1, static_cast<size_t>(periods));
    return u;
}

IncomeDraws::IncomeDraws(const Chains& ch, int num_pop, int n_type1)
    : target_(income_targets(ch, num_pop)), types_{std::pair{0, n_type1}, std::pair{n_type1, num_pop}} {
    static_assert(NTYPE == 2, "the households of type 1 come first, then those of type 2");
    std::array<double, NY> py{};
    for (int j = 1; j <= NY; ++j) py[static_cast<size_t>(j - 1)] = ch.py(j);
    stationary_ = cumulate<NY>(py);
    for (int i = 1; i <= NY; ++i) {
        std::array<double, NY> row{};
        for (int j = 1; j <= NY; ++j) row[static_cast<size_t>(j - 1)] = ch.pyy(i, j);
        cum_[static_cast<size_t>(i)] = cumulate<NY>(row);
    }
}

void IncomeDraws::first(std::uint8_t* inc, std::uint8_t* state, const double* u, Draws& d, Selector& sel,
                        io::Console& console) const {
    for (int ib = 1; ib <= NTYPE; ++ib) {
        const auto [lo, hi] = types_[static_cast<size_t>(ib - 1)];
        std::array<int, NY + 1> count{};
        for (int i = lo; i < hi; ++i) {
            const int iy = state_of_draw(u[static_cast<size_t>(i)], stationary_.data(), NY);
            inc[static_cast<size_t>(i)] = static_cast<std::uint8_t>(iy);
            state[i] = static_cast<std::uint8_t>(state_index(iy, 1, ib));
            ++count[static_cast<size_t>(iy)];
        }
        std::array<int, NY + 1> held = count;
        correct_income(inc, state, lo, hi, count, held, target_, ib,
                       [](int iy) { return kSeedInitialCorrection * iy; }, d, sel);
        for (int iy = 1; iy <= NY; ++iy)
            if (std::abs(held[static_cast<size_t>(iy)] - target_(iy, ib)) > kTolerance) console.line() << "mistake";
    }
}

void IncomeDraws::next(int t, int ia, const std::uint8_t* inc_prev, std::uint8_t* inc_cur, std::uint8_t* state,
                       const double* u, const std::function<std::int32_t(int)>& seed_of, Draws& d, Selector& sel,
                       io::Console& console) const {
    for (int ib = 1; ib <= NTYPE; ++ib) {
        const auto [lo, hi] = types_[static_cast<size_t>(ib - 1)];
        std::array<int, NY + 1> count{};
        for (int i = lo; i < hi; ++i) {
            const size_t k = static_cast<size_t>(i);
            const int iy = state_of_draw(u[k], cum_[inc_prev[k]].data(), NY);
            inc_cur[k] = static_cast<std::uint8_t>(iy);
            state[i] = static_cast<std::uint8_t>(state_index(iy, ia, ib));
            ++count[static_cast<size_t>(iy)];
        }
        // The income checks follow the moves of the corrections.
        std::array<int, NY + 1> held = count;
        correct_income(inc_cur, state, lo, hi, count, held, target_, ib, seed_of, d, sel);
        for (int iy = 1; iy <= NY; ++iy)
            if (std::abs(held[static_cast<size_t>(iy)] - target_(iy, ib)) > kTolerance)
                console.line() << "mistake at tm," << t;
    }
}

void draw_histories(const Chains& ch, int num_pop, int n_type1, int periods, int aggregate_seed,
                    std::uint8_t* state_sim, Draws& d, Selector& sel, io::Console& console) {
    const size_t np = static_cast<size_t>(num_pop);
    const AggregateChain chain(ch);
    const IncomeDraws incomes(ch, num_pop, n_type1);

    // Income states of the previous and the current period.
    std::vector<std::uint8_t> inc_prev(np), inc_cur(np);
    std::vector<double> u(np);

    // Period 1: stationary draws, aggregate state 1.
    d.reseed(kSeedInitialIncome);
    d.fill(u.data(), np);
    incomes.first(inc_prev.data(), state_sim, u.data(), d, sel, console);

    // Uniforms of the aggregate history; vA(1) is not used.
    std::vector<double> vA(static_cast<size_t>(periods) + 1);
    d.reseed(kSeedAggregate, aggregate_seed);
    d.fill(vA.data() + 1, static_cast<size_t>(periods));

    int ia = 1;
    for (int t = 2; t <= periods; ++t) {
        ia = chain.next(ia, vA[static_cast<size_t>(t)]);
        // The income draws continue from the most recent seed word.
        d.reseed(d.seed_word() + t);
        d.fill(u.data(), np);
        incomes.next(t, ia, inc_prev.data(), inc_cur.data(), state_sim + np * static_cast<size_t>(t - 1), u.data(),
                     [t](int iy) { return income_seed(t, iy); }, d, sel, console);
        std::swap(inc_prev, inc_cur);
    }
}

void fix_tracked(const Chains& ch, std::uint8_t* states, int guy2) {
    std::uint8_t& s1 = states[0];
    s1 = static_cast<std::uint8_t>(state_index(2, ch.a_of_s(s1), 1));
    states[guy2 - 1] = static_cast<std::uint8_t>(s1 + NSA);
}

}  // namespace panel
}  // namespace olg
