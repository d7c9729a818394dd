// The value a newborn enters life with, over the newborns the simulation
// actually has: a household of model age 1 in a period of the statistics
// window (discard..periods) starts with the house and debt of the household
// it replaces, in its income state and at the period's capital. Its value
// is the solved value of age 1 interpolated at that position: linear in
// the house, the debt and the capital between the bracketing nodes of
// their grids (the same brackets the simulation locates households with),
// corners in the order house, debt, capital.
//
// Each household sums the values of the newborns it holds by (patience
// type, income state), so that the blocks of households stepped side by
// side never write the same entry; the groups' sums are then formed in
// ascending household order, whatever the threads.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "household/solution.hpp"
#include "processes/chains.hpp"
#include "setup/dims.hpp"
#include "setup/grids.hpp"

namespace olg {

// Newborns of one group (patience type, income state): how many, and the
// sum and the mean of their values (and of the bequest part of the values,
// when valued).
struct NewbornGroup {
    int type = 0, income_state = 0;
    long long count = 0;
    double value_sum = 0;
    double bequest_sum = 0;
    double mean() const { return value_sum / static_cast<double>(count); }
    double bequest_mean() const { return bequest_sum / static_cast<double>(count); }
};

class NewbornValues {
public:
    static constexpr int kGroups = NTYPE * NY;
    static int group(int type, int income_state) { return (type - 1) * NY + (income_state - 1); }

    NewbornValues(const HouseholdSolution& sol, const Grids& grids, const Chains& ch, int num_pop, int first_period)
        : sol_(sol), grids_(grids), ch_(ch), first_period_(first_period),
          sum_(static_cast<size_t>(num_pop) * kGroups, 0.0), bequest_sum_(sum_.size(), 0.0), count_(static_cast<size_t>(num_pop) * kGroups, 0) {}

    // Every sum back to 0 (a new simulation).
    void clear();
    // Values the bequest part of the newborns' values too, from the table of
    // age 1 `b` (laid out as the age-1 values of the solution); nullptr: not.
    void value_bequests_with(const std::vector<double>* b) { bequest_ = b; }
    // Values the newborns among households first + 1 .. first + n of
    // period t (entry k for household k + 1), at their debt b_now and house
    // h_now and the period's capital bracket K. Periods before the window
    // are skipped.
    void add(int t, int first, int n, const std::uint8_t* ages, const std::uint8_t* states, const double* b_now,
             const double* h_now, const Bracket& K);
    // The groups in the order type 1 income 1, 2, ..., type 2 income 1, ...
    std::array<NewbornGroup, kGroups> groups() const;

private:
    const HouseholdSolution& sol_;
    const Grids& grids_;
    const Chains& ch_;
    int first_period_;
    const std::vector<double>* bequest_ = nullptr;
    std::vector<double> sum_, bequest_sum_;  // household k's group g at k kGroups + g
    std::vector<std::uint32_t> count_;
};

// The entry of a table over the states of age 1 (laid out as the solution's
// values of age 1, which start the table V_) at debt b, house h and capital
// bracket K in state s: linear between the bracketing nodes of the house,
// debt and capital grids.
double entry_value_at(const HouseholdSolution& sol, const double* age1, const Grids& grids, int type, double b,
                      double h, int s, const Bracket& K);

}  // namespace olg
