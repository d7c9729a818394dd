// Prices, capital forecasts and present values on the aggregate grid.
#pragma once

#include "setup/dims.hpp"
#include "setup/one_based.hpp"

namespace olg {

struct PriceTables {
    Mat1<double, NAGG, NK> Kp;    // forecast next-period capital (s, iK)
    Mat1<double, NAGG, NK> Lagg;  // forecast labour (s, iK)
    Mat1<double, NAGG, NK> R;     // gross return (s, iK)
    Mat1<double, NAGG, NK> W;     // wage per efficiency unit (s, iK)
    Arr3<double, 2, NAGG, NK> wKp;  // weights of the forecast capital bracket (j, s, iK)
    Arr3<int, 2, NAGG, NK> iKp;     // its nodes (j, s, iK)
    Arr3<double, NRET, NAGG, NK> exp_pens;   // (a - 45, s, iK), ages 46..70
    Arr3<double, ret_age, NSA, NK> exp_inc;  // (a, m, iK), ages 1..46
};

}  // namespace olg
