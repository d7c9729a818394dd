// The simulated period as a sequence of named steps:
//
//   prices        the period's prices and the bequests it spreads
//   households    every household's choices with the solved policies
//   succession    survivors keep their position, newborns inherit
//   capital sums  the aggregates that fix the next period's capital, and
//                 the period's row of the regression sample (formed in
//                 pieces of households in ascending order, as they are
//                 stepped)
//   later sums    the other aggregates, the cell sums and the panel extracts
//   statistics    the period's series and its share of the group means
//
// PeriodSteps holds the model state the steps carry from period to period
// (PanelState) and the result they fill; simulate_period runs the steps of
// one period in turn. The pipelined team (simulation/period_team.hpp) runs
// the same steps, those of two periods side by side; both give the same
// bits.
#pragma once

#include <cstdint>
#include <vector>

#include "household/model_inputs.hpp"
#include "household/solution.hpp"
#include "io/run_io.hpp"
#include "panel/panel.hpp"
#include "setup/dims.hpp"
#include "setup/model_setup.hpp"
#include "simulation/aggregates.hpp"
#include "simulation/economy_step.hpp"
#include "simulation/extracts.hpp"
#include "simulation/household_step.hpp"
#include "simulation/newborns.hpp"
#include "simulation/window_panel.hpp"

namespace olg {

struct SimulationResult {
    // Regression sample: periods t = discard + n, n = 1..nsample (the
    // panel's length.kept() rows).
    int nsample = 0;
    DynVec1<double> capital_formed;  // capital formed in period discard + n
    DynVec1<double> labour;          // aggregate labour of period discard + n
    // The capital columns of the regressor matrix (beside the panel's state
    // dummies): state_times_capital(n, ia) is the state dummy
    // state_dummies(n, ia) times capital_formed(n), the capital the period
    // after discard + n starts with.
    DynMat1<double> state_times_capital;

    PeriodSeries series;
    Statistics mean;  // mean[v].abs(a, type, A) is mean_abs_v

    // Shares of the household-periods of the statistics window whose chosen
    // debt lies at the lowest (largest savings) or at the highest point of
    // their type's debt grid (see DebtGridEnds).
    double share_at_lowest_debt = 0;
    double share_at_highest_debt = 0;

    FloorCounts floors;  // where a floor on consumption raised it
    // What the households did in the last period (every one counted as
    // dying, as the last period has no successor) and the house nodes they
    // chose: where a simulation beyond the panel starts.
    PeriodRecords last_records{0};
    std::vector<std::uint8_t> last_h_node;
};

// The state of the simulated economy between the steps: the households'
// positions, the capital the period starts with, the bequests, and the
// records of the periods whose later sums are still to come.
struct PanelState {
    explicit PanelState(int num_pop);

    // Position carried from period to period, household i at i - 1 (on
    // lines of their own, as PeriodRecords).
    sched::LineVector<double> b_now, h_now;
    sched::LineVector<std::uint8_t> h_node;  // house node h_now was chosen as (0: none)
    Bracket K{};                       // wK, iK of the capital the period starts with
    double beq_pool = 0, beq_pool2 = 0;

    // The period whose households are stepped: its prices and the bequests
    // spread over everybody.
    PeriodPrices prices{};
    double bequest_in = 0, bequest_out = 0;

    // The capital sums of the period so far, on a cache line of their own:
    // they are written as the households are stepped, by the thread that
    // adds the next chunk, while every thread reads the prices.
    alignas(sched::kCacheLine) CapitalSums capital{};

    // What the households did, and the sums formed from it, for period t at
    // t & 1: a period's later sums may run while the next period's
    // households are stepped.
    alignas(sched::kCacheLine) PeriodRecords rec[2];
    CellSums cells[2];
    LaterSums later[2];

    // Household-periods of the statistics window, and those at an end of
    // the debt grid.
    long long window_households = 0, at_lowest_debt = 0, at_highest_debt = 0;
};

class PeriodSteps {
public:
    // Simulated periods kFirst..last_period(); period 1 holds the initial
    // position.
    static constexpr int kFirst = 2;
    // The later sums of a period, each an item of its own that forms its
    // own sums or writes its own files, so that the items may run side by
    // side: the flows (in two parts), the type sums (a part per type), the
    // cell sums (in kCellParts parts) and the extracts.
    enum LaterItem : int {
        kFlowSpending,
        kFlowLabour,
        kTypeLow,
        kTypeHigh,
        kCellsFirst,
        kExtractFirst = kCellsFirst + kCellParts,
        kExtractGuy2,
        kExtractWindow,
        kLaterItems = kExtractWindow + Extracts::kVars
    };

    // Creates the extract files; `res` receives the result.
    PeriodSteps(const ModelInputs& m, const KGrid& kgrid, const Panel& panel, const HouseholdSolution& sol,
                const io::RunIo& rio, SimulationResult& res);

    int num_pop() const { return np_; }
    int last_period() const { return panel_.length.periods; }
    // Keeps the household-periods of the statistics window in `w` (none:
    // not kept).
    void keep_window_in(WindowPanel* w) { window_ = w; }
    // Keeps the position at the start of each period of starts->periods in
    // starts->at (none: not kept).
    void keep_starts_in(StartPositions* starts) { starts_ = starts; }
    // Values the newborns of the statistics window in `v` (none: not valued).
    void value_newborns_in(NewbornValues* v) { newborns_ = v; }

    // The initial position (period 1) and the start of every sum.
    void start();
    // The steps of period t, in their order. households and succession
    // take the households first + 1 .. first + n, any split of the panel
    // giving the same result; later_sums takes one item.
    void prices(int t);
    void households(int t, int first, int n);
    void succession(int t, int first, int n);
    void capital_sums(int t);
    // The capital sums in pieces, as capital_sums forms them: started after
    // the prices, the households first + 1 .. first + n added once they are
    // succeeded (every household once, in ascending order), closed.
    void capital_start(int t);
    void capital_add(int t, int first, int n);
    void capital_close(int t);
    void later_sums(int t, int item);
    void statistics(int t);
    // After the last period: the statistics averaged, the series and
    // statistics files written, the extracts closed.
    void finish();

private:
    PeriodRecords& rec(int t) { return state_.rec[t & 1]; }
    CellSums& cells(int t) { return state_.cells[t & 1]; }
    LaterSums& later(int t) { return state_.later[t & 1]; }

    const ModelInputs m_;
    const KGrid& kgrid_;
    const Panel& panel_;
    const io::RunIo& rio_;
    SimulationResult& res_;
    PeriodSeries& ser_;
    const int np_;
    const double npd_;
    const double share1_;
    const PolicyTable pol_;
    const SimInputs in_;
    const LabourEfficiency eff_;
    const DebtGridEnds debt_ends_;
    int window_lo_ = 1, window_hi_ = 0;  // households of the window extracts
    Extracts extracts_;
    PanelState state_;
    WindowPanel* window_ = nullptr;
    StartPositions* starts_ = nullptr;
    size_t next_start_ = 0;  // the first of starts_->periods not yet reached
    NewbornValues* newborns_ = nullptr;
};

// The steps of period t, one after the other.
void simulate_period(PeriodSteps& steps, int t);

}  // namespace olg
