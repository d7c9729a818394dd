// The stages of the panel generation, in the order draw_panel runs them.
#pragma once

#include <cstdint>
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

}  // namespace olg::panel
