// The panel carried on past its last period, one period at a time, for the
// out-of-sample check of the forecasting rules: the same ages, deaths with
// their exact counts, newborns, incomes with their per-type counts and the
// tracked households as the panel's own periods, drawn from two streams of
// the check's own seed (the aggregate history and the households' draws),
// so that a history of any length needs the memory of two periods only.
#pragma once

#include <cstdint>
#include <vector>

#include "io/console.hpp"
#include "panel/draws.hpp"
#include "panel/panel.hpp"
#include "panel/stages.hpp"
#include "processes/chains.hpp"
#include "setup/demography.hpp"
#include "setup/params.hpp"

namespace olg::panel {

// The aggregate history after the panel's last period, drawn from the
// check's own stream of `seed` (0..kMaxSeed): one draw per period through
// the aggregate chain from the panel's last state. The panel's check and the
// histogram's walk the same history for the same seed.
class AggregateBeyond {
public:
    AggregateBeyond(const Chains& ch, int last_state, int seed);
    // The aggregate state of the next period.
    int next();

private:
    AggregateChain chain_;
    Draws draws_;
    int ia_;
};

class PanelContinuation {
public:
    // Starts from the last period of `panel`, and draws the two periods
    // after it. `seed` is the check's seed (0..kMaxSeed); its streams are
    // not those of any panel or aggregate seed.
    PanelContinuation(const Params& p, const Demography& demo, const Chains& ch, const Panel& panel, int seed,
                      io::Console& console);

    // The period the households are in (the panel's last period + k after
    // k calls of advance, from k = 1), its ages, combined states and
    // aggregate state, and the ages of the period after it.
    int period() const { return t_; }
    const std::uint8_t* ages() const { return ages_[cur_].data(); }
    const std::uint8_t* states() const { return states_[cur_].data(); }
    int aggregate_state() const { return ia_[cur_]; }
    const std::uint8_t* next_ages() const { return ages_[1 - cur_].data(); }

    // Moves on by one period and draws the period after it.
    void advance();

private:
    void draw(int into);  // the period after the other buffer, into buffer `into`
    std::int32_t seed_word();  // a seed word of a correction, drawn from the households' stream

    const Chains& ch_;
    int np_ = 0, guy2_ = 0;
    Population pop_;
    AgeDraws ages_of_;
    AggregateBeyond history_;
    IncomeDraws incomes_;
    Draws households_, corrections_;
    Selector sel_;
    io::Console& console_;
    std::vector<double> u_;
    std::vector<std::uint8_t> ages_[2], states_[2], income_[2];
    int ia_[2] = {1, 1};
    int cur_ = 0;
    int t_ = 0;
};

}  // namespace olg::panel
