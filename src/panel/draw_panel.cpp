// The random household panel: its stages in order, the tracked households,
// the regressors' state dummies and the head counts; then its files.
#include <algorithm>
#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "io/errors.hpp"
#include "panel/draws.hpp"
#include "panel/panel.hpp"
#include "panel/stages.hpp"

namespace olg {

// 1-based number of the window's first household, set so that the window splits between the types
// in about the population's proportion. With 10000 households, a window of 1000 and a type 1 share
// of 0.5, it starts at 4500; type 1 ends at 5000, so the window holds 501 households of type 1 and
// 499 of type 2.
int window_first(int num_pop, double pbetastat1) { return panel::nint((num_pop - kWindowHouseholds) * pbetastat1); }

// The order of the stages matters: the period 1 ages are an input of draw_periods, and the dummies
// and head counts are taken only after fix_tracked has changed the tracked households' states.
Panel draw_panel(const Params& p, const Demography& demo, const Chains& ch, io::Console& console) {
    static_assert(NTYPE == 2, "household guy2 is the patient twin of household 1, of the other type");
    Panel pn;

    // Population and the ages of period 1, sorted by age.
    const panel::Population pop = panel::population_size(p, demo);
    const int num_pop = pop.num_pop;
    pn.num_pop = num_pop;
    pn.length = sim_length(p);
    const int periods = pn.length.periods, discard = pn.length.discard, kept = pn.length.kept();
    console.line() << "num_pop=" << num_pop;
    const int lo = window_first(num_pop, ch.pbetastat(1));
    const int n_type1 = panel::nint(num_pop * ch.pbetastat(1));
    // The window must lie within 1..num_pop, and both types need a household: n_type1 < num_pop
    // guarantees that guy2 = n_type1 + 1 exists. A population of exactly kWindowHouseholds gives
    // lo = 0 and is refused too.
    if (num_pop < kWindowHouseholds || lo < 1 || lo + kWindowHouseholds - 1 > num_pop || n_type1 < 1 ||
        n_type1 >= num_pop)
        throw ModelError("the population of " + std::to_string(num_pop) +
                         " households is too small for the window of " + std::to_string(kWindowHouseholds) +
                         " households of the extracts");
    const size_t np = static_cast<size_t>(num_pop);
    // Multiplied as size_t, since households times periods can exceed the range of int.
    const size_t cells = np * static_cast<size_t>(periods);
    // The pages of the panels are first touched by the whole team, a period
    // each, not cleared on one thread; every entry is written below.
    pn.age_sim_.resize(cells);
    pn.state_sim_.resize(cells);
#pragma omp parallel for schedule(static)
    // Period 1 is left out: its ages are filled in just below and its states by draw_periods.
    for (int t = 2; t <= periods; ++t) {
        std::fill_n(pn.age_sim_.data() + pn.at(1, t), np, std::uint8_t{0});
        std::fill_n(pn.state_sim_.data() + pn.at(1, t), np, std::uint8_t{0});
    }
    {
        // Period 1 is laid out in runs by age: N(1) = 3 and N(2) = 2 give 1, 1, 1, 2, 2. The N(a)
        // must add up to num_pop, or the runs would stop short of the period's end or spill into
        // period 2.
        size_t i = 0;
        for (int a = 1; a <= NAGE; ++a)
            for (int k = 0; k < pop.N(a); ++k) pn.age_sim_[i++] = static_cast<std::uint8_t>(a);
    }

    // Reads the ages of period 1, writes those of the later periods and the states of all periods.
    // Its messages come back as two texts, so that the guy2 line can be printed between them.
    const panel::PeriodLines lines = panel::draw_periods(demo, pop, periods, pn.age_sim_.data(), ch, n_type1,
                                                         p.population_seed, p.aggregate_seed, pn.state_sim_.data());
    console.stream() << lines.ages;
    pn.guy2 = n_type1 + 1;
    console.line() << "guy2=" << pn.guy2;
    console.stream() << lines.histories;
    console.stream().flush();

    // Tracked households: household 1 in income state 2, household guy2
    // its patient twin.
    for (int t = 1; t <= periods; ++t) panel::fix_tracked(ch, pn.state_sim_.data() + pn.at(1, t), pn.guy2);

    // State dummies of the regressions: row k marks the state of period
    // discard + 1 + k, the last row that of the last period. Every period
    // is checked to hold one aggregate state across the households (the
    // periods side by side, the messages in period order).
    pn.state_dummies = DynMat1<double>(kept, NAGG);
    // One slot per period, indexed by t itself, so each thread writes only the slots of its own
    // periods.
    std::vector<int> mixed(static_cast<size_t>(periods) + 1, 0);
#pragma omp parallel for schedule(dynamic, 16)
    for (int t = 1; t <= periods; ++t) {
        const std::uint8_t* s = pn.states(t);
        int m = 0;
        // Counts changes between neighbours, not deviating households: a single odd one in the
        // middle gives 2, at either end 1. Zero means that all households agree.
        for (size_t i = 1; i < np; ++i) m += ch.a_of_s(s[i]) != ch.a_of_s(s[i - 1]);
        mixed[static_cast<size_t>(t)] = m;
    }
    for (int t = 1; t <= periods; ++t) {
        // Household 1 stands for the whole period here. Row t - discard is provisional; the loop
        // after this one shifts the rows.
        if (t > discard) pn.state_dummies(t - discard, ch.a_of_s(pn.state_sim(1, t))) = 1.0;
        for (int m = 0; m < mixed[static_cast<size_t>(t)]; ++m)
            console.line() << "error in generation of aggregate states";
    }
    // Moves each row up by one and leaves the last in place. With three rows marking states 1, 2,
    // 1, the result is 2, 1, 1. k must increase, so that row k + 1 is read before it is
    // overwritten.
    for (int ia = 1; ia <= NAGG; ++ia)
        for (int k = 1; k < kept; ++k) pn.state_dummies(k, ia) = pn.state_dummies(k + 1, ia);

    pn.count_s = {};
    // Starts at discard itself, one period earlier than the dummies' first loop, so the counts add
    // up to periods - discard + 1.
    for (int t = discard; t <= periods; ++t) ++pn.count_s(ch.a_of_s(pn.state_sim(1, t)));

    // Type indicators and head counts, period by period.
    pn.lowbeta_sim_.resize(cells);
    pn.highbeta_sim_.resize(cells);
    // The counts are incremented below and so must start at zero. Each period has its own cells,
    // which lets the threads count without locks.
    pn.count_a_.assign(static_cast<size_t>(NAGE) * static_cast<size_t>(periods), 0);
    pn.count_ab_.assign(static_cast<size_t>(NAGE) * NTYPE * static_cast<size_t>(periods), 0);
#pragma omp parallel for schedule(dynamic, 16)
    for (int t = 1; t <= periods; ++t) {
        const size_t first = pn.at(1, t);
        for (size_t k = first; k < first + np; ++k) {
            const bool low = ch.beta_of_s(pn.state_sim_[k]) == 1;
            pn.lowbeta_sim_[k] = low ? 1 : 0;
            pn.highbeta_sim_[k] = low ? 0 : 1;
        }
        // Earlier periods get their type indicators, but their head counts stay zero.
        if (t < discard) continue;
        const std::uint8_t* ages = pn.ages(t);
        const std::uint8_t* s = pn.states(t);
        for (size_t i = 0; i < np; ++i) {
            ++pn.count_a_[Panel::at_a(ages[i], t)];
            ++pn.count_ab_[Panel::at_ab(ages[i], ch.beta_of_s(s[i]), t)];
        }
    }
    // Period 1 is enough, since draw_periods builds a household's states with the same type in
    // every period.
    pn.count_b = {};
    for (int i = 1; i <= num_pop; ++i) ++pn.count_b(ch.beta_of_s(pn.state_sim(i, 1)));
    return pn;
}

namespace {

void write_int_file(const io::RunIo& rio, const char* name, const std::vector<long long>& values, int w) {
    auto f = rio.open(name, io::Mode::Replace);
    for (long long v : values) f.I(v, w);
    f.close();
}

// The share of the households of each age in period t, F16.8.
void age_shares_file(const io::RunIo& rio, const char* name, const Panel& pn, int t) {
    // Indexed by age directly, with slot 0 unused; ages must lie in 1..NAGE.
    std::array<int, NAGE + 1> n_age{};
    for (int i = 1; i <= pn.num_pop; ++i) ++n_age[static_cast<size_t>(pn.age_sim(i, t))];
    auto f = rio.open(name, io::Mode::Replace);
    for (int a = 1; a <= NAGE; ++a)
        f.F(static_cast<double>(n_age[static_cast<size_t>(a)]) / static_cast<double>(pn.num_pop), 16, 8);
    f.close();
}

// A value of every period of one household, F16.4.
template <class Value>
void household_file(const io::RunIo& rio, const char* name, const Panel& pn, int i, Value value) {
    auto f = rio.open(name, io::Mode::Replace);
    for (int t = 1; t <= pn.length.periods; ++t) f.F(value(pn.state_sim(i, t)), 16, 4);
    f.close();
}

// A value of every household of the window in each of its periods.
template <class Value>
void window_file(const io::RunIo& rio, const char* name, const Panel& pn, double pbetastat1, Value value) {
    // Must be given the same share as draw_panel, whose check then covers this range of
    // households.
    const int lo = window_first(pn.num_pop, pbetastat1);
    auto f = rio.open(name, io::Mode::Replace);
    // The last kWindowPeriods periods, households varying fastest. The panel needs at least that
    // many periods, or t would start below 1.
    for (int t = pn.length.periods - kWindowPeriods + 1; t <= pn.length.periods; ++t)
        for (int i = lo; i < lo + kWindowHouseholds; ++i) f.F(value(pn.state_sim(i, t)), 16, 4);
    f.close();
}

}  // namespace

void write_panel_files(const Params& p, const Chains& ch, const Panel& pn, const io::RunIo& rio) {
    write_int_file(rio, "N.txt", {pn.num_pop}, 6);
    write_int_file(rio, "N1.txt", {kWindowHouseholds}, 5);
    age_shares_file(rio, "check_age_distr1.txt", pn, 1);
    age_shares_file(rio, "check_age_distr.txt", pn, 2);
    {
        auto f = rio.open("count_a_people.txt", io::Mode::Replace);
        // Starts at discard, the first period whose head counts draw_panel fills.
        for (int t = pn.length.discard; t <= pn.length.periods; ++t)
            for (int a = 1; a <= NAGE; ++a) f.I(pn.count_a(a, t), 5);
        f.close();
    }
    {
        auto f = rio.open("count_ab_people.txt", io::Mode::Replace);
        for (int t = pn.length.discard; t <= pn.length.periods; ++t)
            for (int b = 1; b <= NTYPE; ++b)
                for (int a = 1; a <= NAGE; ++a) f.I(pn.count_ab(a, b, t), 5);
        f.close();
    }
    {
        auto f = rio.open("count_s.txt", io::Mode::Replace);
        for (int ia = 1; ia <= NAGG; ++ia) f.I(pn.count_s(ia), 5);
        f.close();
    }
    std::vector<long long> count_b;
    for (int b = 1; b <= NTYPE; ++b) count_b.push_back(pn.count_b(b));
    write_int_file(rio, "count_b_people.txt", count_b, 5);

    // Each of these three takes a combined state and decodes the one part it needs, so the same
    // file writers serve all the series.
    const auto aggregate = [&](int s) { return ch.Ags(ch.a_of_s(s)); };
    const auto income = [&](int s) { return ch.zy(ch.zy_of_s(s)); };
    // Types count from 1 but p.beta from 0: type 1 reads beta[0].
    const auto patience = [&](int s) { return p.beta[static_cast<size_t>(ch.beta_of_s(s) - 1)]; };
    // Any household would do for the aggregate series, as all share one aggregate state in a
    // period.
    household_file(rio, "sim_a.txt", pn, 2, aggregate);
    window_file(rio, "sim_z.txt", pn, ch.pbetastat(1), income);
    household_file(rio, "sim_z_1.txt", pn, 1, income);
    household_file(rio, "sim_z_2.txt", pn, pn.guy2, income);
    household_file(rio, "sim_beta_1.txt", pn, 1, patience);
    household_file(rio, "sim_beta_2.txt", pn, pn.guy2, patience);
    household_file(rio, "sim_Ags_1.txt", pn, 1, aggregate);
    household_file(rio, "sim_Ags_2.txt", pn, pn.guy2, aggregate);
}

void write_sim_beta(const Params& p, const Chains& ch, const Panel& panel, const io::RunIo& rio) {
    // Same window and order as sim_z.txt, so the k-th values of the two files belong to the same
    // household and period.
    window_file(rio, "sim_beta.txt", panel, ch.pbetastat(1),
                [&](int s) { return p.beta[static_cast<size_t>(ch.beta_of_s(s) - 1)]; });
}

}  // namespace olg
