// The forward simulation of the household panel with the solved policies:
// period aggregates, the next period's capital weights, the regression
// sample handed back to the equilibrium iteration, the group statistics and
// the panel extracts.
#pragma once

#include <array>
#include <string_view>

#include "equilibrium/price_tables.hpp"
#include "household/solution.hpp"
#include "io/run_io.hpp"
#include "panel/panel.hpp"
#include "processes/chains.hpp"
#include "setup/dims.hpp"
#include "setup/grids.hpp"
#include "setup/model_setup.hpp"
#include "setup/one_based.hpp"
#include "setup/params.hpp"

namespace olg {

// One value per period t = 1..T. Period 1 holds the initial values; the
// price series and totNFA hold 0 there.
struct PeriodSeries {
    using S = Vec1<double, T>;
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
    S totKoverL;               // totK / totL, formed at the end of the call
};

// The nine household variables of the statistics, in the order of their files.
enum StatVar : int { v_y, v_b, v_c, v_h, v_l, v_adj, v_d, v_rh, v_o, NSTATVAR };
inline constexpr std::array<std::string_view, NSTATVAR> stat_var_name = {"y",   "b", "c",  "h", "l",
                                                                         "adj", "d", "rh", "o"};

// Means of one variable over the statistics window (periods 500..1500), by
// age a, patience type and aggregate state A, and their marginals.
struct GroupMeans {
    Arr3<double, NAGE, NTYPE, NAGG> abs;  // (a, type, A): over the periods spent in A
    Mat1<double, NAGE, NAGG> as;          // (a, A)
    Mat1<double, NAGE, NTYPE> ab;         // (a, type): over the whole window
    Mat1<double, NTYPE, NAGG> bs;         // (type, A)
    Vec1<double, NAGE> a;
    Vec1<double, NAGG> s;
    Vec1<double, NTYPE> b;
};

struct SimulationResult {
    // Regression sample: periods t = 500 + n, n = 1..nsample.
    int nsample = 0;
    Vec1<double, NKEEP> dipK;  // capital formed in period 500 + n
    Vec1<double, NKEEP> dipL;  // labour of period 500 + n
    // Columns 8..14 of the regressor matrix: exxe_capital(n, ia) is the
    // state indicator exxe_states(n, ia) times dipK(n).
    Mat1<double, NKEEP, NAGG> exxe_capital;

    PeriodSeries series;
    std::array<GroupMeans, NSTATVAR> mean;  // mean[v].abs(a, type, A) is mean_abs_v

    // Shares of the household-periods of the statistics window whose chosen
    // debt lies at the lowest (largest savings) or at the highest point of
    // their type's debt grid, up to 1e-9 of the grid's span.
    double share_at_lowest_debt = 0;
    double share_at_highest_debt = 0;
};

// Simulates periods 2..T of the panel from the initial position (savings
// iniK and house iniH for every household) with the policies of sol. Prints
// nothing; writes the 27 series files, the 63 statistics files and the 27
// panel-extract files into the run's output folder. Households are stepped
// in parallel within a period; every sum is formed afterwards in ascending
// household order, so the results do not depend on the number of threads.
SimulationResult simul1(const Params& p, const ModelSetup& setup, const Grids& grids,
                        const KGrid& kgrid, const Chains& ch, const Panel& panel,
                        const PriceTables& prices, const HouseholdSolution& sol,
                        const io::RunIo& rio);

// The files of a finished call (simul1 writes them itself; these are its
// parts).
void write_series_files(const PeriodSeries& s, const io::RunIo& rio);
void write_statistics_files(const std::array<GroupMeans, NSTATVAR>& mean, const io::RunIo& rio);

}  // namespace olg
