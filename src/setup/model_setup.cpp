/*
 * Derives from the parameters and the demography what stays fixed in a run: the pension tax, the
 * profiles by age and type, and the starting values of the simulation. make_setup puts it all
 * together, calling pension_tax, age_weight and steady_state. print_initial_conditions only
 * reports the result, so it must come after make_setup.
 */
#include "setup/model_setup.hpp"

#include <cmath>

namespace olg {

// The rate at which contributions of the working ages cover the pensions: with pension 0.4,
// retired share 0.2 and working share 0.8 it is 0.1. The working share must not be zero.
double pension_tax(const Params& p, const Demography& demo) {
    double retired = 0.0;
    for (int a = ret_age; a <= NAGE; ++a) retired += demo.p_age(a);
    double working = 0.0;
    for (int a = 1; a < ret_age; ++a) working += demo.p_age(a);
    return p.pension * retired / working;
}

double age_weight(const Params& p, int a) {
    const auto& c = p.wbeta_coef;
    const double x = a;
    return c[0] + c[1] * x + c[2] * (x * x) + c[3] * (x * x * x) + c[4] * (x * x * x * x);
}

// The order of the sum affects rounding, so regrouping the terms can change the last digits.
double efficiency_profile(const Params& p, int j) {
    const auto& e = p.eta_coef;
    const double x = j;
    return (e[1] * x + e[0]) + (e[2] * (x * x));
}

SteadyState steady_state(const Params& p) {
    static_assert(NTYPE == 2, "the steady state is that of the patient type, beta[2]");
    SteadyState ss;
    // beta[1] counts from 0 and is the second type, the patient one.
    ss.bss = p.bss_scale * p.beta[1];
    // With ALPHA = 0.3, bss = 0.8 and DELTAK = 0.05 the divisor is 1.25 - 0.95 = 0.3, and the
    // ratio is 1.
    ss.KoverY = p.ALPHA / (1.0 / ss.bss - (1.0 - p.DELTAK));
    ss.HoverC = p.JEI / (1.0 - (1.0 - p.DELTAH) * ss.bss);
    // Output is consumption plus replacement of worn-out capital and housing: 1 = CoverY (1 +
    // DELTAH HoverC) + DELTAK KoverY, solved for CoverY. Both other ratios must be known first.
    ss.CoverY = (1.0 - p.DELTAK * ss.KoverY) / (1.0 + p.DELTAH * ss.HoverC);
    return ss;
}

ModelSetup make_setup(const Params& p, const Demography& demo) {
    ModelSetup s;
    s.tax = pension_tax(p, demo);
    for (int a = 1; a <= NAGE; ++a) {
        s.JEI(a) = p.JEI;
        s.JEIplus1(a) = s.JEI(a) + 1.0;
        s.tau(a) = p.tau;
        s.tauplus1(a) = s.tau(a) + 1.0;
        s.wrent(a) = p.wrent;
        const double wb = age_weight(p, a);
        // The age weight is the same for both types; only the discount factor differs between
        // them.
        for (int t = 1; t <= NTYPE; ++t) {
            s.wbeta(t, a) = wb;
            s.discount(t, a) = p.beta[static_cast<size_t>(t - 1)];
        }
    }

    // Steady-state ratios that fix the first simulated period.
    InitialConditions& ini = s.ini;
    const SteadyState ss = steady_state(p);
    const double one_m_alpha = 1.0 - p.ALPHA;
    ini.KoverY = ss.KoverY;
    ini.HoverC = ss.HoverC;
    ini.CoverY = ss.CoverY;
    // Each value feeds the next: CoverY gives iniL, iniL with iniK gives iniY, and iniY gives
    // iniC.
    ini.iniL = p.lbar * one_m_alpha / (p.tau * ini.CoverY + one_m_alpha);
    ini.iniY = std::pow(ini.iniL, one_m_alpha) * std::pow(p.iniK, p.ALPHA);
    ini.iniC = ini.CoverY * ini.iniY;
    // With Y = K^ALPHA L^(1 - ALPHA), K/Y equals (K/L)^(1 - ALPHA); this inverts that relation.
    ini.iniKoverL = std::pow(ini.KoverY, 1.0 / one_m_alpha);
    return s;
}

void print_initial_conditions(const Params& p, const ModelSetup& s, io::Console& console) {
    const InitialConditions& ini = s.ini;
    console.line() << "------------";
    console.line() << "NUMBERS BELOW ONLY USED FOR INITIAL CONDITIONS IN SIMUL";
    console.line() << "KoverY=" << ini.KoverY;
    console.line() << "HoverC=" << ini.HoverC;
    console.line() << "CoverY=" << ini.CoverY;
    console.line() << "iniL=" << ini.iniL;
    console.line() << "(calculated in mod_param) iniK=" << p.iniK;
    console.line() << "iniY=" << ini.iniY;
    console.line() << "iniC=" << ini.iniC;
    console.line() << "*iniH=" << p.iniH;
    console.line() << "iniKoverL=" << ini.iniKoverL;
    console.line() << "------------";
}

}  // namespace olg
