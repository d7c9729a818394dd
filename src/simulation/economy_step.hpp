// The simulated economy stepped one period at a time after the loop, with
// the final policies on the price tables and capital grid they were solved
// for: from a position of every household at the start of a period,
// through the period's prices, the households' steps, succession and the
// aggregates, to the position at the start of the next. The same
// arithmetic, in the same order, as a period of the panel's simulation, so
// that a position taken from it and stepped on the panel's own ages and
// states reproduces its periods bit for bit. The out-of-sample check and
// the impulse responses step the economy this way.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "household/model_inputs.hpp"
#include "household/solution.hpp"
#include "panel/panel.hpp"
#include "setup/dims.hpp"
#include "setup/grids.hpp"
#include "simulation/aggregates.hpp"
#include "simulation/household_step.hpp"

namespace olg {

// Where the households stand at the start of a period (household i at
// i - 1), before the period's bequests are spread.
struct EconomyPosition {
    EconomyPosition() = default;
    explicit EconomyPosition(int num_pop);
    std::vector<double> b_now, h_now;
    std::vector<std::uint8_t> h_node;  // house node h_now was chosen as (0: none)
    double K = 0;         // capital the period starts with (formed in the period before)
    Bracket K_at{};       // K on the capital grid
    double bequests = 0;  // net debt of the dead of the period before, spread over everybody
};

// What one stepped period produced.
struct SteppedPeriod {
    int A = 0;            // the period's aggregate state
    double K_start = 0;   // capital the period produces with
    double K = 0;         // capital formed by its end
    double L = 0, C = 0;  // mean effective labour and consumption
    double wage = 0, interest = 0, hprice = 0;
    // Of each patience type: the share that lives in its own house, and the
    // mean debt chosen for the next period (savings count as no debt).
    std::array<double, NTYPE> owners{}, debt{};
};

// The positions of the economy at the start of chosen periods of a
// simulation, kept while it runs.
struct StartPositions {
    std::vector<int> periods;         // ascending
    std::vector<EconomyPosition> at;  // at[k]: the start of periods[k]
};

// What a period's step writes besides the position: the households'
// records, and the period's ages and states as a panel of two periods
// (the current one in period 2) for the sums that read a panel.
struct StepBuffers {
    explicit StepBuffers(int num_pop);
    PeriodRecords rec;
    Panel now;
};

class EconomyStepper {
public:
    // The final policies `sol` on the tables m.prices and the grid `kgrid`
    // they were solved for; num_pop households.
    EconomyStepper(const ModelInputs& m, const KGrid& kgrid, const HouseholdSolution& sol, int num_pop);

    // Steps a period in aggregate state A of households of ages `ages` and
    // combined states `states`, whose ages in the next period are
    // `ages_next` (a household whose age does not rise dies, and a newborn
    // in its place inherits its share); `pos` moves on to the start of the
    // next period. With `parallel` the households are stepped by the
    // threads of an OpenMP team; every sum runs in household order, so the
    // result does not depend on it.
    SteppedPeriod step(EconomyPosition& pos, const std::uint8_t* ages, const std::uint8_t* states,
                       const std::uint8_t* ages_next, int A, StepBuffers& buf, bool parallel) const;

    // Succession after a period whose records are `rec`, deaths marked:
    // survivors keep their choices, newborns inherit their share; the
    // bequests of the dead are pooled for the next period.
    void succeed(const PeriodRecords& rec, EconomyPosition& pos) const;

private:
    const ModelInputs m_;
    const KGrid& kgrid_;
    const int np_;
    const PolicyTable pol_;
    const SimInputs in_;
    const LabourEfficiency eff_;
    PeriodSeries fresh_;  // the series' starting values, in its period 2
};

}  // namespace olg
