// The prices a household faces: the factor prices, the capital forecasts and
// the present values of income over the aggregate state and the capital grid.
// The equilibrium step builds them from its forecasting rules
// (equilibrium/price_tables.hpp); the household's solution and the
// simulation read them.
#pragma once

#include "setup/dims.hpp"
#include "setup/one_based.hpp"

namespace olg {

// The tables over (aggregate state, capital point), NK capital points.
struct PriceTables {
    DynMat1<double> Kp;    // forecast next-period capital (s, iK)
    DynMat1<double> Lagg;  // forecast labour (s, iK)
    DynMat1<double> R;     // gross return (s, iK)
    DynMat1<double> W;     // wage per efficiency unit (s, iK)
    DynArr3<double> wKp;   // weights of the forecast capital bracket (j, s, iK)
    DynArr3<int> iKp;      // its nodes (j, s, iK)
    DynArr3<double> exp_pens;  // (a - NWORK, s, iK): retirement ages
    DynArr3<double> exp_inc;   // (a, m, iK): working ages and the first retirement age
    PriceTables() = default;
    explicit PriceTables(int NK)
        : Kp(NAGG, NK), Lagg(NAGG, NK), R(NAGG, NK), W(NAGG, NK), wKp(2, NAGG, NK), iKp(2, NAGG, NK),
          exp_pens(NRET, NAGG, NK), exp_inc(ret_age, NSA, NK) {}
    int NK() const { return R.n2; }
};

}  // namespace olg
