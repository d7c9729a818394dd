// The random household panel: ages, exogenous states and head counts of
// every household in every period, drawn once per run.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "io/run_io.hpp"
#include "processes/chains.hpp"
#include "setup/demography.hpp"
#include "setup/dims.hpp"
#include "setup/one_based.hpp"
#include "setup/params.hpp"

namespace olg {

// An allocator whose resize leaves new elements of a trivial type
// unwritten, so that the pages of the panel's arrays can be first touched
// by a team rather than cleared on one thread.
template <class T>
struct Unwritten : std::allocator<T> {
    using std::allocator<T>::allocator;
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using PanelBytes = std::vector<std::uint8_t, Unwritten<std::uint8_t>>;

struct Panel {
    static_assert(NAGE <= 0xff && NS <= 0xff, "the panels hold an age and a combined state in one byte each");
    int num_pop = 0;  // number of households
    int guy2 = 0;     // first household of patience type 2
    SimLength length; // periods of the panel and of the statistics window

    // num_pop x length.periods panels, household index fastest (one period is one
    // contiguous run of num_pop entries).
    PanelBytes age_sim_;    // model age 1..NAGE
    PanelBytes state_sim_;  // combined state 1..NS
    PanelBytes lowbeta_sim_, highbeta_sim_;  // type indicators

    size_t at(int i, int t) const {
        return static_cast<size_t>(i - 1) + static_cast<size_t>(num_pop) * static_cast<size_t>(t - 1);
    }
    int age_sim(int i, int t) const { return age_sim_[at(i, t)]; }
    int state_sim(int i, int t) const { return state_sim_[at(i, t)]; }
    int lowbeta_sim(int i, int t) const { return lowbeta_sim_[at(i, t)]; }
    int highbeta_sim(int i, int t) const { return highbeta_sim_[at(i, t)]; }
    // Period t of a panel as a contiguous run (index i - 1 is household i).
    const std::uint8_t* ages(int t) const { return age_sim_.data() + at(1, t); }
    const std::uint8_t* states(int t) const { return state_sim_.data() + at(1, t); }

    // Head counts (counted from period length.discard on; count_b in period 1).
    std::vector<int> count_a_;   // (NAGE, periods)
    std::vector<int> count_ab_;  // (NAGE, NTYPE, periods)
    Vec1<int, NTYPE> count_b;
    Vec1<int, NAGG> count_s;     // periods discard..periods spent in each aggregate state
    static size_t at_a(int a, int t) {
        return static_cast<size_t>(a - 1) + static_cast<size_t>(NAGE) * static_cast<size_t>(t - 1);
    }
    static size_t at_ab(int a, int b, int t) {
        return static_cast<size_t>(a - 1) +
               static_cast<size_t>(NAGE) *
                   (static_cast<size_t>(b - 1) + static_cast<size_t>(NTYPE) * static_cast<size_t>(t - 1));
    }
    int count_a(int a, int t) const { return count_a_[at_a(a, t)]; }
    int count_ab(int a, int b, int t) const { return count_ab_[at_ab(a, b, t)]; }

    // The state columns of the regressor matrix (length.kept() rows):
    // state_dummies(k, ia) = 1 when the aggregate state of period
    // discard + 1 + k is ia (the last row marks the state of the last
    // period).
    DynMat1<double> state_dummies;
};

// First household of the window of kWindowHouseholds consecutive households written for the
// last kWindowPeriods periods: about a share pbetastat(1) of the window is of type 1.
int window_first(int num_pop, double pbetastat1);

// Draws the whole panel: population and ages with the death corrections,
// the aggregate and income histories with the income corrections, the
// tracked households, the state dummies and the head counts. Prints the
// population lines and the checks; writes nothing (see write_panel_files).
// Throws ModelError when the population is smaller than the window of the
// extracts.
Panel draw_panel(const Params& p, const Demography& demo, const Chains& ch, io::Console& console);

// The files of a drawn panel: the population and its head counts, the
// age-distribution checks and the histories of the tracked households and
// of the window.
void write_panel_files(const Params& p, const Chains& ch, const Panel& panel, const io::RunIo& rio);

// sim_beta.txt: the discount factor of each household of the window in
// each of the last kWindowPeriods periods, period by period.
void write_sim_beta(const Params& p, const Chains& ch, const Panel& panel, const io::RunIo& rio);

}  // namespace olg
