// The cross-section without sampling noise: instead of drawn households,
// the mass of households over age, patience type, income state, house node
// and debt node, carried through the same aggregate history as the panel
// (Young's non-stochastic simulation). A debt choice between two nodes of
// the debt grid is split between them so that its mean is kept; survival,
// the age distribution, the income chain and the patience shares enter as
// exact shares, and bequests and successors in expectation. The period's
// steps are those of the panel (simulation/period.hpp): prices,
// households, succession, capital sums, later sums, statistics.
#pragma once

#include <functional>
#include <vector>

#include "household/model_inputs.hpp"
#include "household/solution.hpp"
#include "io/run_io.hpp"
#include "panel/panel.hpp"
#include "simulation/aggregates.hpp"
#include "simulation/household_step.hpp"
#include "simulation/out_of_sample.hpp"
#include "simulation/period.hpp"

namespace olg {

// Where the mass of one (age, type, income state, house node, debt node)
// lies in the histogram, and how many such nodes there are.
class HistogramLayout {
public:
    explicit HistogramLayout(const Grids& grids);
    size_t size() const { return size_; }
    size_t at(int a, int type, int iy, int jh, int ib) const {
        const size_t t = static_cast<size_t>(type - 1);
        return first_[static_cast<size_t>(a - 1) * NTYPE + t] +
               (static_cast<size_t>(iy - 1) * static_cast<size_t>(nh_[t]) + static_cast<size_t>(jh - 1)) *
                   static_cast<size_t>(nb_[t]) +
               static_cast<size_t>(ib - 1);
    }
    int nb(int type) const { return nb_[type - 1]; }
    int nh(int type) const { return nh_[type - 1]; }

private:
    size_t first_[NAGE * NTYPE] = {};
    int nb_[NTYPE] = {}, nh_[NTYPE] = {};
    size_t size_ = 0;
};

// Where a simulation left the histogram, for the periods after its last:
// the mass the next period starts with (the last period's survivors and
// newborns), the net debt its dead leave to be spread over everybody, and
// the capital it formed.
struct HistogramEnd {
    std::vector<double> mass;
    double bequests = 0;
    double K = 0;
};

class HistogramSteps {
public:
    static constexpr int kFirst = PeriodSteps::kFirst;

    // Every step of a period, one after the other; `threads` step the
    // points of mass (the sums run in their fixed order whatever it is).
    HistogramSteps(const ModelInputs& m, const KGrid& kgrid, const Panel& panel, const HouseholdSolution& sol,
                   const io::RunIo& rio, SimulationResult& res, int threads);

    void start();
    void prices(int t);
    void households(int t);
    void succession(int t);
    void capital_sums(int t);
    void later_sums(int t);
    void statistics(int t);
    void finish();

    // Keeps where the simulation leaves the histogram in `end` (filled by
    // finish): the last period's succession then runs as well.
    void keep_end(HistogramEnd* end) { end_ = end; }

    // The periods beyond the panel: from `end`, each period of aggregate
    // state A steps the mass with the same policies and sums into period 2
    // of the series (which the caller resets to a fresh series' values
    // every period); nothing is added to the statistics or the sample.
    void start_beyond(const HistogramEnd& end);
    void beyond_period(int A);

    // The mass of the histogram the next period starts with (1 up to
    // rounding), and the histogram itself.
    double total_mass() const;
    const std::vector<double>& mass() const { return mass_; }
    const HistogramLayout& layout() const { return layout_; }

private:
    // A point of mass the period's households step from: its node (jh = 0
    // and ib = 0 for the initial position, off the grids) and position.
    struct Point {
        int a, type, iy, jh, ib;
        double b_now, h_now, mass;
    };
    // The nodes a chosen position lies between, with their weights: debt
    // always between two, the house on its node or between two.
    struct Split {
        Bracket B, H;
        int nH;
    };
    Split split_of(int type, double b, int h_node, double h) const;
    // Adds `mass` of age a, type and income state iy at position `s` to
    // the next period's income states iyn_first..iyn_last.
    void add_split(double mass, int a, int type, int iy, const Split& s, int iyn_first, int iyn_last);

    const ModelInputs m_;
    const KGrid& kgrid_;
    const Panel& panel_;
    const io::RunIo& rio_;
    SimulationResult& res_;
    PeriodSeries& ser_;
    const int threads_;
    const double npd_;     // the panel's size: the histogram's sums are of households, as the panel's
    const double share1_;
    const PolicyTable pol_;
    const SimInputs in_;
    const LabourEfficiency eff_;
    const DebtGridEnds debt_ends_;
    const HistogramLayout layout_;

    std::vector<double> mass_, next_;
    bool initial_ = true;  // the first period starts from the initial position, off the grids
    Bracket K_{};
    double beq_pool_ = 0, beq_pool2_ = 0;
    HistogramEnd* end_ = nullptr;
    double end_pool_ = 0;   // the last period's net debt of the dead at their survival rates
    bool beyond_ = false;
    int beyond_A_ = 0;
    PeriodPrices pr_{};
    double bequest_in_ = 0, bequest_out_ = 0;

    std::vector<Point> points_;
    std::vector<HouseholdRecord> records_;
    std::vector<Split> splits_, newborn_splits_;  // of each point's choice, and of its successor's share
    double mass_ab_[NAGE * NTYPE] = {}, mass_a_[NAGE] = {};
    LaterSums later_{};
    CellSums cells_{};
    double lowest_ = 0, highest_ = 0;
    double window_ = 0, at_lowest_ = 0, at_highest_ = 0;
    // Households of each age in the statistics window, and those whose
    // consumption a floor raised, in the panel's units (rounded to whole
    // household-periods at the end).
    double floored_[NAGE] = {}, window_age_[NAGE] = {}, window_floored_[NAGE] = {};
};

void simulate_histogram_period(HistogramSteps& steps, int t);

// The histogram's simulation: the series, statistics and regression
// sample of simulate_panel, from the mass of households instead of a
// drawn panel. Writes the series and statistics files, not the extracts of
// single households.
// With `end`, keeps where the simulation left the histogram there.
SimulationResult simulate_histogram(const ModelInputs& m, const KGrid& kgrid, const Panel& panel,
                                    const HouseholdSolution& sol, const io::RunIo& rio, int threads = 0,
                                    HistogramEnd* end = nullptr);

// The histogram carried p.out_of_sample_periods periods past the panel's
// last with the policies of `sol` (solved on m.prices and `kgrid`), from
// where the simulation left it (`end`), through the fresh aggregate history
// of seed p.accuracy_seed (the history of the panel's check with the same
// seed); hands every period to `on_period` in order. Only the mass of two
// periods is held, whatever the length; the periods do not depend on the
// number of threads.
void simulate_histogram_beyond(const ModelInputs& m, const KGrid& kgrid, const Panel& panel,
                               const HouseholdSolution& sol, const HistogramEnd& end, const io::RunIo& rio,
                               const std::function<void(const BeyondPeriod&)>& on_period, int threads = 0);

}  // namespace olg
