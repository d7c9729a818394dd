// The per-age parameter arrays, the pension tax and the initial conditions
// derived from the calibration and the age distribution.
#pragma once

#include "io/run_io.hpp"
#include "setup/demography.hpp"
#include "setup/dims.hpp"
#include "setup/one_based.hpp"
#include "setup/params.hpp"

namespace olg {

struct InitialConditions {
    double KoverY = 0;
    double HoverC = 0;
    double CoverY = 0;
    double iniL = 0;  // aggregate labour of simulated period 1
    double iniY = 0;
    double iniC = 0;  // aggregate consumption of simulated period 1
    double iniKoverL = 0;
};

struct ModelSetup {
    double tax = 0;  // lump-sum tax of every worker, financing the pensions
    Vec1<double, NAGE> JEI, JEIplus1, tau, tauplus1, wrent;
    Mat1<double, NTYPE, NAGE> discount;  // discount factor (type, age), written to betta.txt
    Mat1<double, NTYPE, NAGE> wbeta;  // (type, age)
    InitialConditions ini;
};

// Age weight of the period utility at model age a: the polynomial of
// wbeta_coef.
double age_weight(const Params& p, int a);

// Age efficiency of a worker of working age j before its normalisation to
// a population mean of 1: the polynomial of eta_coef.
double efficiency_profile(const Params& p, int j);

// The steady-state ratios behind the initial conditions, at the
// steady-state discount factor bss = bss_scale * beta[2].
struct SteadyState {
    double bss, KoverY, HoverC, CoverY;
};
SteadyState steady_state(const Params& p);

// Pension tax: pension x (share of ages ret_age..NAGE) / (share of ages 1..NWORK).
double pension_tax(const Params& p, const Demography& demo);

// Tax, per-age arrays and initial conditions.
ModelSetup make_setup(const Params& p, const Demography& demo);

// The initial-condition block of the console.
void print_initial_conditions(const Params& p, const ModelSetup& s, io::Console& console);

}  // namespace olg
