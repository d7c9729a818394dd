// The aggregates and statistics of the simulated panel, as functions over
// the records of one period (what every household did): the series of
// every period, the group means over the statistics window, and their
// files. Every sum runs over the households in ascending order, so that its
// result does not depend on how the households were stepped.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "io/run_io.hpp"
#include "panel/panel.hpp"
#include "processes/chains.hpp"
#include "sched/line_vector.hpp"
#include "setup/dims.hpp"
#include "setup/grids.hpp"
#include "setup/model_setup.hpp"
#include "setup/one_based.hpp"
#include "setup/params.hpp"

namespace olg {

// One value per period t = 1..periods. Period 1 holds the initial values;
// the price series and totNFA hold 0 there.
struct PeriodSeries {
    using S = DynVec1<double>;
    S totK;   // aggregate capital formed in the period: savings net of rented housing
    S totS;   // mean savings (minus the mean debt chosen)
    S totH;   // housing demand: mean house chosen plus mean rented housing
    S totRH;  // mean rented housing
    S totL;   // mean effective labour
    S totC;   // mean consumption
    S totV;   // share of households that own a house and change it
    S totAC;  // mean cost of changing house
    S totD;   // mean debt outstanding
    S totZeta;  // 1/num_pop plus the mean labour efficiency (income level times age efficiency)
    S totZ;     // mean income level
    S totETA;   // mean age efficiency
    // Means within each patience type, offset by 1/(number of the type).
    S totD_lowbeta, totD_highbeta;
    S totH_lowbeta, totH_highbeta;
    S totC_lowbeta, totC_highbeta;
    S totL_lowbeta, totL_highbeta;
    S totZeta_lowbeta, totZeta_highbeta;
    S interest, wage, hprice;  // the period's prices
    S totNFA;                  // net foreign assets (a closed economy: 0)
    S totKoverL;               // totK / totL, formed once every period is done
};

// The nine household variables of the statistics, in the order of their files.
enum StatVar : int { v_y, v_b, v_c, v_h, v_l, v_adj, v_d, v_rh, v_o, NSTATVAR };
inline constexpr std::array<std::string_view, NSTATVAR> stat_var_name = {"y",   "b", "c",  "h", "l",
                                                                         "adj", "d", "rh", "o"};

// Means of one variable over the statistics window (from period discard
// to the last), by age a, patience type and aggregate state A, and their
// marginals.
struct GroupMeans {
    Arr3<double, NAGE, NTYPE, NAGG> abs;  // (a, type, A): over the periods spent in A
    Mat1<double, NAGE, NAGG> as;          // (a, A)
    Mat1<double, NAGE, NTYPE> ab;         // (a, type): over the whole window
    Mat1<double, NTYPE, NAGG> bs;         // (type, A)
    Vec1<double, NAGE> a;
    Vec1<double, NAGG> s;
    Vec1<double, NTYPE> b;
};
using Statistics = std::array<GroupMeans, NSTATVAR>;  // entry v: variable v

// What every household did in one period (index i - 1 is household i). The
// team steps the households in pieces that start on a cache line of every
// array (see PeriodTeam), so that no two threads write the same line.
struct PeriodRecords {
    explicit PeriodRecords(int n)
        : y(n), b_next(n), c(n), h_next(n), l(n), adj(n), d(n), rh(n), adjuster(n), died(n), cell(n),
          c_floored(n) {}
    sched::LineVector<double> y, b_next, c, h_next, l, adj, d, rh;
    sched::LineVector<std::uint8_t> adjuster;  // owned a house and changed it
    sched::LineVector<std::uint8_t> died;      // replaced by a newborn next period (or the last period)
    sched::LineVector<std::uint16_t> cell;     // (age, type) cell, 0-based: a - 1 + NAGE (type - 1)
    sched::LineVector<std::uint8_t> c_floored;  // a floor on consumption raised c
};
static_assert(NAGE * NTYPE <= 65536, "an (age, type) cell is recorded in 16 bits");

// The (age, type) cell of a household, 0-based.
inline std::uint16_t cell_of(int a, int type) { return static_cast<std::uint16_t>(a - 1 + NAGE * (type - 1)); }

// Labour efficiency of each combined state (its income level) and of each
// age, looked up once per household.
struct LabourEfficiency {
    explicit LabourEfficiency(const Chains& ch);
    double of_state[NS + 1] = {};
    double of_age[NAGE + 1] = {};
};

// The initial values of every series (period 1, and the start of every sum),
// each series sized for `periods` periods.
void start_series(const Params& p, const ModelSetup& setup, int periods, PeriodSeries& ser);

// The sums that fix the capital the next period starts with: rented
// housing, houses, savings, and the net debt of the dead that is spread over
// everybody.
struct CapitalSums {
    double rented, houses, savings, bequests;
};
// The sums over the n households of period t, from the series' values of t
// and the bequests already pooled.
CapitalSums capital_sums(const Params& p, const PeriodRecords& r, int n, const PeriodSeries& ser, int t,
                         double pooled);
// The same in pieces: the sums before the first household, then the
// households first .. end - 1 added, in ascending order; adding every
// household in pieces that follow each other gives the sums above, bit for
// bit.
CapitalSums capital_sums_start(const PeriodSeries& ser, int t, double pooled);
void add_capital_sums(const Params& p, const PeriodRecords& r, size_t first, size_t end, CapitalSums& sums);
// totRH, totH, totS, totK and totNFA of period t from its sums.
void close_capital(const CapitalSums& sums, double num_pop, PeriodSeries& ser, int t);

// The other sums of a period: flows over all households and the sums
// within each patience type (debt, houses, consumption, labour, labour
// efficiency).
struct LaterSums {
    double totC, totAC, totD, totV;
    double totL, totZ, totETA, totZeta;
    double low[5], high[5];
};
void flow_sums(const PeriodRecords& r, const Panel& panel, int t, const LabourEfficiency& eff,
               const PeriodSeries& ser, LaterSums& out);
void type_sums(const PeriodRecords& r, const Panel& panel, int t, const LabourEfficiency& eff,
               const PeriodSeries& ser, LaterSums& out);
// The same sums in independent parts, each a pass over the households of
// its own (that may run side by side with the others): the flows of
// consumption, the cost of changing house, debt and the changes of house,
// then those of labour and efficiency; the sums of type 1, then those of
// type 2.
enum class FlowPart { spending, labour };
void flow_sums(const PeriodRecords& r, const Panel& panel, int t, const LabourEfficiency& eff,
               const PeriodSeries& ser, FlowPart part, LaterSums& out);
void type_sums(const PeriodRecords& r, const Panel& panel, int t, const LabourEfficiency& eff,
               const PeriodSeries& ser, int type, LaterSums& out);
// The remaining series of period t from its sums; share1 is the population
// share of type 1.
void close_flows(const LaterSums& sums, double num_pop, double share1, PeriodSeries& ser, int t);

// Where a chosen debt counts as at an end of its type's debt grid: at or
// below the lowest node, or at or above the highest, up to 1e-9 of the
// grid's span (the simulation interpolates debt, so it seldom lands on a
// node exactly).
struct DebtGridEnds {
    explicit DebtGridEnds(const Grids& g);
    double lowest[NTYPE] = {}, highest[NTYPE] = {};
};

// Sums of one period by age and patience type: the nine variables of a
// cell side by side, cell c = a - 1 + NAGE (type - 1); and the households
// whose chosen debt is at an end of their debt grid.
struct CellSums {
    std::array<double, static_cast<size_t>(NAGE) * NTYPE * NSTATVAR> v{};
    int at_lowest_debt = 0, at_highest_debt = 0;
    std::array<int, NAGE> floored{};  // households of each age whose consumption a floor raised
    double* cell(int c) { return v.data() + static_cast<size_t>(c) * NSTATVAR; }
    double& operator()(int var, int a, int type) { return cell(cell_of(a, type))[var]; }
};
// The cell sums of the n households of one period, from 0 (the o sum
// counts the households without rented housing), each cell's in ascending
// household order.
void cell_sums(const PeriodRecords& r, int n, const DebtGridEnds& ends, CellSums& cs);
// The same in independent parts 0..kCellParts - 1, each a pass of its own
// over the households that forms the sums of some of the variables of every
// cell (the first also the counts at the debt grid's ends and of floored
// consumption); the parts may run side by side and together give the sums
// above, bit for bit.
inline constexpr int kCellParts = 3;
void cell_sums(const PeriodRecords& r, int n, const DebtGridEnds& ends, int part, CellSums& cs);

// The household-periods of the statistics window by age, and those whose
// consumption a floor raised.
struct FloorCounts {
    std::array<long long, NAGE> households{}, floored{};
};
// Adds period t's counts (from its cell sums and head counts).
void add_floor_counts(const CellSums& cells, const Panel& panel, int t, FloorCounts& counts);

// Adds period t (aggregate state A) to the statistics: its cell sums become
// means by age and type (divided by their head counts), accumulated by
// aggregate state; the type means weighted by the period's ages.
void add_period_statistics(CellSums& cells, const Panel& panel, int t, int A, Statistics& mean);
// Averages over the periods of each aggregate state and over the whole
// window; the type dimension removed with the households' type counts.
void finish_statistics(const Panel& panel, Statistics& mean);

// The same with any head counts: n.population(), n.age_type(a, type) and
// n.age(a) of the period, n.type(b) of the whole population and
// n.periods_in(A) of the window (integers for a panel, masses for a
// histogram).
template <class Count>
inline double per_count(double sum, Count count) {
    return count == 0 ? 0.0 : sum / static_cast<double>(count);
}
template <class Counts>
void add_period_statistics_of(CellSums& c, const Counts& counts, int A, Statistics& mean) {
    const double npd = counts.population();
    for (int a = 1; a <= NAGE; ++a) {
        for (int type = 1; type <= NTYPE; ++type) {
            const auto n = counts.age_type(a, type);
            for (int v = 0; v < NSTATVAR; ++v) c(v, a, type) = per_count(c(v, a, type), n);
        }
    }
    for (int v = 0; v < NSTATVAR; ++v) {
        GroupMeans& m = mean[static_cast<size_t>(v)];
        for (int type = 1; type <= NTYPE; ++type) {
            for (int a = 1; a <= NAGE; ++a) m.abs(a, type, A) = m.abs(a, type, A) + c(v, a, type);
        }
        for (int a = 1; a <= NAGE; ++a) {
            const double na = static_cast<double>(counts.age(a));
            for (int type = 1; type <= NTYPE; ++type) m.bs(type, A) = m.bs(type, A) + na * c(v, a, type) / npd;
        }
    }
}
template <class Counts>
void finish_statistics_of(const Counts& counts, int window_periods, Statistics& mean) {
    const double npd = counts.population();
    const double NP = static_cast<double>(window_periods);
    for (int A = 1; A <= NAGG; ++A) {
        const int nA = counts.periods_in(A);
        for (auto& m : mean) {
            for (int a = 1; a <= NAGE; ++a) {
                for (int type = 1; type <= NTYPE; ++type) {
                    m.ab(a, type) = m.ab(a, type) + m.abs(a, type, A) / NP;
                    m.abs(a, type, A) = per_count(m.abs(a, type, A), nA);
                }
            }
            for (int type = 1; type <= NTYPE; ++type) {
                m.b(type) = m.b(type) + m.bs(type, A) / NP;
                m.bs(type, A) = per_count(m.bs(type, A), nA);
            }
            for (int type = 1; type <= NTYPE; ++type) {
                const double nb = static_cast<double>(counts.type(type));
                for (int a = 1; a <= NAGE; ++a) m.as(a, A) = m.as(a, A) + nb * m.abs(a, type, A) / npd;
            }
        }
    }
    for (int type = 1; type <= NTYPE; ++type) {
        const double nb = static_cast<double>(counts.type(type));
        for (auto& m : mean) {
            for (int a = 1; a <= NAGE; ++a) m.a(a) = m.a(a) + nb * m.ab(a, type) / npd;
        }
        for (auto& m : mean) {
            for (int A = 1; A <= NAGG; ++A) m.s(A) = m.s(A) + nb * m.bs(type, A) / npd;
        }
    }
}

// totKoverL of every period, once every period is done.
void finish_series(PeriodSeries& ser);

// The period series files, in the order they are written: `file` holds
// the member `series` of PeriodSeries, one value per period.
struct SeriesFile {
    const char* file;
    PeriodSeries::S PeriodSeries::*series;
};
const std::vector<SeriesFile>& series_files();

// The 27 series files and the 63 statistics files.
void write_series_files(const PeriodSeries& s, const io::RunIo& rio);
void write_statistics_files(const Statistics& mean, const io::RunIo& rio);

}  // namespace olg
