// The model's calibration: one home for every number the formulas use.
// Default member values are the calibrated model; a parameter file may
// override them. Derived constants (1 - DELTAK and the like) are computed
// from these members where they are used, never written as literals.
#pragma once

#include <array>
#include <string>

#include "setup/dims.hpp"

namespace olg {

// What the stopping rule of the equilibrium iteration measures: the summed
// absolute changes of the rules' coefficients, or the largest relative
// change of their forecasts on the iteration's capital grid.
enum class StopCriterion { coefficients, forecast };
inline constexpr std::array<const char*, 2> kStopCriterionNames = {"coefficients", "forecast"};

// Weight of the new estimate in the damped rule, iteration by iteration:
// `damping` throughout, or `damping` up to iteration gain_start and
// damping * gain_start / iteration after it.
enum class GainSchedule { constant, decreasing };
inline constexpr std::array<const char*, 2> kGainScheduleNames = {"constant", "decreasing"};

// How the cross-section of households is simulated: a panel of drawn
// households, or the mass of households over their grid nodes (a
// histogram, without sampling noise).
enum class SimulationMethod { panel, histogram };
inline constexpr std::array<const char*, 2> kSimulationMethodNames = {"panel", "histogram"};

struct Params {
    // Production and housing technology.
    double ALPHA = 0.26;     // capital share
    double DELTAK = 0.0905;  // capital depreciation
    double DELTAH = 0.05;    // housing depreciation
    double COSTH = 0.05;     // cost of changing house, share of the current house
    double FRACH = 0.0;      // recorded only

    // Credit.
    double M = 0.75;         // loan-to-value limit
    double minco = 0.25;     // share of the present value of income that can be borrowed
    double rpremium = 0.0;   // premium on the gross rate paid on debt

    // Government and bequests.
    double pension = 0.4;    // pension of every retiree
    double wbequest = 0.0;   // weight of the bequest term at the last age

    // Preferences.
    double lbar = 2.65;                            // time endowment
    std::array<double, NTYPE> beta = {0.941, 0.999};  // discount factor per type
    std::array<double, NTYPE> sigma = {1.0, 1.0};     // utility curvature per type (1 = log)
    double JEI = 0.15;       // weight of housing services (every age)
    double tau = 1.65;       // weight of leisure (every age)
    double wrent = 0.8381;   // housing services per unit rented (every age)
    // Age weight of the period utility: w0 + w1 a + w2 a^2 + w3 a^3 + w4 a^4.
    std::array<double, 5> wbeta_coef = {0.776992397, 0.222516706, -0.009042398, 0.000124046,
                                        -5.66e-7};

    // Idiosyncratic income.
    double sigma_z = 0.3;    // unconditional std dev of log income
    double rho_z = 0.9;      // persistence of log income
    double mean_y = 1.0;     // mean income level (recorded)
    double y_width = 1.4;    // grid half-width in unconditional std devs
    // Age-efficiency profile of workers: e0 + e1 j + e2 j^2.
    std::array<double, 3> eta_coef = {0.732586, 0.044929, -0.000741};

    // Aggregate productivity.
    double rho_a = 0.925;
    double sigma_a = 0.01476;
    double a_width = 2.1;    // grid half-width in unconditional std devs

    // Patience types: population share of type 1 (impatient).
    double pbetastat1 = 0.66;

    // Grids.
    std::array<double, NTYPE> MAX_S = {7.0, 60.0};  // largest savings on the debt grid
    double iniH = 2.2;       // centre of the house grid; initial house of every household
    std::array<double, NTYPE> hup = {1.2, 1.2};     // upward spread of the house grid
    std::array<double, NTYPE> hdown = {0.0, 0.0};   // downward spread of the house grid
    double Hmin_factor = 0.945;  // aggregate housing grid: lower end as a share of iniH
    double Hmax_factor = 1.095;  // aggregate housing grid: upper end as a share of iniH
    double debt_curvature = 1.6; // crowding of the savings points towards zero
    std::array<int, NTYPE> NB = {50, 100};  // debt-grid points per type
    std::array<int, NTYPE> NH = {7, 7};     // house-grid points per type
    int NK = 3;                             // aggregate-capital grid points

    // Initial conditions of the simulation.
    double iniK = 3.3;       // initial aggregate capital (savings of every household)
    double bss_scale = 0.98; // steady-state discount factor = bss_scale * beta(2)

    // Population.
    int NPUP = 9000;         // target number of households
    int population_seed = 0; // the draws of deaths and incomes (0: the calibrated panel)
    int aggregate_seed = 0;  // the aggregate productivity history (0: the calibrated history)

    // Simulation.
    double floor_c = 1e-300; // lowest consumption of any choice
    double floor_l = 1e-5;   // lowest labour of a worker in the simulation
    double floor_l_policy = 0.001;  // lowest labour reported in the policy files
    double bequest_inherit = 1.0;  // share of a dead household's position its successor keeps
    double bequest_pool = 0.0;     // share of net debt of the dead spread over everybody
    int periods = 1500;            // simulated periods 1..periods (period 1: initial values)
    int discard = 500;             // statistics from period discard on; regressions from discard + 1
    SimulationMethod method = SimulationMethod::panel;  // panel or histogram

    // Forecasting rules: intercepts (states 1..NAGG) then slopes (states 1..NAGG).
    std::array<double, NCOEF> coefK_init = {0.6389, 0.6705, 0.6709, 0.6872, 0.6843,
                                            0.6653, 0.6474, 0.7923, 0.786,  0.7895,
                                            0.7878, 0.7921, 0.8012, 0.8102};
    std::array<double, NCOEF> coefL_init = {1.324,  1.299,   1.2654,  1.2675, 1.2962,
                                            1.2978, 1.3144,  -0.067,  -0.0578, -0.0461,
                                            -0.0458, -0.0535, -0.0529, -0.0567};
    double kgrid_halfwidth = 0.22;  // first capital grid: iniK -/+ this

    // Equilibrium iteration controls.
    double tolerance = 0.01;  // "coefficients": stop when the rules move by less than this
    int max_iter = 5;         // most iterations
    double damping = 0.25;    // weight of the new estimate in the damped rule
    double bounds_weight = 0.5;  // weight of the simulated range in the new grid bounds
    StopCriterion criterion = StopCriterion::coefficients;  // what the stopping rule measures
    double forecast_tolerance = 0.002;  // "forecast": stop below this relative change
    GainSchedule gain = GainSchedule::constant;  // damping weight by iteration
    int gain_start = 10;  // "decreasing": last iteration with the full weight

    // Accuracy checks of the final rules.
    int out_of_sample_periods = 0;  // periods simulated after the loop on a fresh history (0: none)
    int accuracy_seed = 0;          // seed of that history
    // Analyses of the last simulation (output only).
    bool distribution = false;  // the distribution over the statistics window
    int irf_horizon = 0;  // periods of the impulse responses to the aggregate shock (0: none)
    int irf_draws = 100;  // start dates of the impulse responses
    std::string data_profiles;  // age profiles of data to draw the model's against (empty: none)
    bool entry_values = false;  // the values of the statistics window's newborns
};

// The periods of a simulation: 1..periods, the statistics and head counts
// over discard..periods, the regression sample over discard + 1..periods
// (rows n = 1..kept() stand for period discard + n, the last row repeating
// the last period), with observations() = periods - discard - 1 rows used.
struct SimLength {
    int periods = 0;
    int discard = 0;
    int kept() const { return periods - discard; }
    int observations() const { return periods - discard - 1; }
};
inline SimLength sim_length(const Params& p) { return {p.periods, p.discard}; }

// The grid sizes of a calibration.
inline GridSizes grid_sizes(const Params& p) { return GridSizes(p.NB, p.NH, p.NK); }

}  // namespace olg
