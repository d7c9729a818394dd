// The stages of the panel generation, in the order draw_panel runs them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "io/console.hpp"
#include "panel/draws.hpp"
#include "processes/chains.hpp"
#include "setup/demography.hpp"
#include "setup/dims.hpp"
#include "setup/one_based.hpp"
#include "setup/params.hpp"

namespace olg::panel {

// Households of each age in period 1: N(a) = round(NPUP p_age(a)), and
// their sum.
struct Population {
    Vec1<int, NAGE> N;
    int num_pop = 0;
};
Population population_size(const Params& p, const Demography& demo);

// Death targets: round((1 - surv(a)) N(a)) deaths at age a in every period.
Vec1<int, NAGE> death_targets(const Demography& demo, const Population& pop);

// Households per income state after the correction of a patience type.
// target(iy, ib).
Mat1<int, NY, NTYPE> income_targets(const Chains& ch, int num_pop);

// The ages of the panel period by period: the households grouped by age
// (in increasing order within an age), survival draws corrected so that
// each age 1..NAGE - 1 loses exactly its target, newborns of age 1 in
// place of the dead, and the groups of the next period.
class AgeDraws {
public:
    // The groups of the period whose ages are given (num_pop of them).
    AgeDraws(const Demography& demo, const Population& pop, const std::uint8_t* ages);
    // The ages of period t (cur) from those of period t - 1 (prev, the
    // period of the groups) and the period's survival draws u, which the
    // corrections change; the correction at age a draws with seed word
    // seed_of(a). Prints the death-count checks of period t.
    void next(int t, const std::uint8_t* prev, std::uint8_t* cur, std::vector<double>& u,
              const std::function<std::int32_t(int)>& seed_of, Draws& d, Selector& sel, io::Console& console);

private:
    const Demography& demo_;
    size_t np_;
    Vec1<int, NAGE> target_;
    std::vector<int> by_age_;  // members of age a: by_age_[start_[a] .. + n_age_[a])
    std::array<int, NAGE + 2> start_{}, n_age_{};
};

// The aggregate productivity chain: the state after ia that a uniform draw u selects.
class AggregateChain {
public:
    explicit AggregateChain(const Chains& ch);
    int next(int ia, double u) const;

private:
    std::array<std::array<double, NAGG>, NAGG + 1> cum_{};  // running sums of row ia = 1..NAGG
};

// The uniforms the aggregate history of stream aggregate_seed is drawn
// from, u[2..periods] for periods 2..periods (u[0] and u[1] are not used):
// the panel's history is that of aggregate state 1 in period 1 carried on
// by them, and more periods than the panel's carry it on past its end.
std::vector<double> aggregate_uniforms(int periods, int aggregate_seed);

// The income states of one period from those of the period before, each
// type corrected to its stationary counts (households 1..n_type1 are of
// type 1).
class IncomeDraws {
public:
    IncomeDraws(const Chains& ch, int num_pop, int n_type1);
    // Income states inc and combined states `state` of period 1
    // (aggregate state 1) from the stationary distribution and the draws u.
    // Prints the income-count checks.
    void first(std::uint8_t* inc, std::uint8_t* state, const double* u, Draws& d, Selector& sel,
               io::Console& console) const;
    // Income states inc_cur and combined states `state` (aggregate state
    // ia) of period t from inc_prev and the draws u; the correction of
    // state iy draws with seed word seed_of(iy). Prints the income-count
    // checks of period t.
    void next(int t, int ia, const std::uint8_t* inc_prev, std::uint8_t* inc_cur, std::uint8_t* state,
              const double* u, const std::function<std::int32_t(int)>& seed_of, Draws& d, Selector& sel,
              io::Console& console) const;

    // Households of state iy after the correction of type ib.
    int target(int iy, int ib) const { return target_(iy, ib); }
    // The households of type ib, [lo, hi) 0-based.
    std::pair<int, int> households(int ib) const { return types_[static_cast<size_t>(ib - 1)]; }
    // Running sums of the transition row of income state iy.
    const double* transition(int iy) const { return cum_[static_cast<size_t>(iy)].data(); }

private:
    Mat1<int, NY, NTYPE> target_;
    std::array<std::pair<int, int>, NTYPE> types_;  // household ranges [lo, hi), 0-based
    std::array<std::array<double, NY>, NY + 1> cum_{};  // running sums of row iy = 1..NY
    std::array<double, NY> stationary_{};               // running sums of the stationary distribution
};

// Ages of periods 2..periods (age_sim holds period 1 on entry; num_pop x periods,
// household fastest): survival draws, the death corrections at ages
// 1..NAGE - 1, newborns in place of the dead. Prints the death-count checks.
void draw_ages(const Demography& demo, const Population& pop, int periods, std::uint8_t* age_sim, Draws& d,
               Selector& sel, io::Console& console);

// Aggregate and income histories of every household (state_sim, num_pop x
// periods) with the per-type income corrections, before the tracked households
// are fixed. Households 1..n_type1 are of type 1. The aggregate history is
// drawn from stream aggregate_seed; the income draws' seed words go on
// from the history's seed word whatever its stream. Prints the
// income-count checks.
void draw_histories(const Chains& ch, int num_pop, int n_type1, int periods, int aggregate_seed,
                    std::uint8_t* state_sim, Draws& d, Selector& sel, io::Console& console);

// What the ages and the histories of draw_periods printed.
struct PeriodLines {
    std::string ages, histories;
};

// The team that steps a panel of `households` through its periods, of at
// most `threads`: every period ends in a meeting of the whole team, which
// lasts the longer the more threads it gathers (each is woken in turn), so
// a thread's share of the households must grow with the team. A team of T
// is used only when each of its threads has at least
// kHouseholdsPerTeamMate x T households, the largest such team, at least
// one.
inline constexpr int kHouseholdsPerTeamMate = 250;
int panel_team(int threads, int households);

// The ages of periods 2..periods and the histories of every period, as
// draw_ages and draw_histories draw them in turn with one generator of
// stream population_seed, bit for bit, whatever the team: the team steps
// chunks of households through each period, a short serial step between
// the periods selects the corrections' moves. The households go in
// `parts` chunks (0: one a thread of the team, whose size panel_team
// caps).
PeriodLines draw_periods(const Demography& demo, const Population& pop, int periods, std::uint8_t* age_sim,
                         const Chains& ch, int n_type1, int population_seed, int aggregate_seed,
                         std::uint8_t* state_sim, int parts = 0);

// The tracked households of one period's combined states: household 1 in
// income state 2, household guy2 its patient twin (the income draws do not
// see this).
void fix_tracked(const Chains& ch, std::uint8_t* states, int guy2);

}  // namespace olg::panel
