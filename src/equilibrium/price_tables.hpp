// Prices, capital forecasts and present values on the aggregate grid.
#pragma once

#include "equilibrium/prices.hpp"
#include "equilibrium/rules.hpp"
#include "io/run_io.hpp"
#include "processes/chains.hpp"
#include "setup/demography.hpp"
#include "setup/dims.hpp"
#include "setup/grids.hpp"
#include "setup/one_based.hpp"
#include "setup/params.hpp"

namespace olg {

struct PriceTables {
    Mat1<double, NAGG, NK> Kp;    // forecast next-period capital (s, iK)
    Mat1<double, NAGG, NK> Lagg;  // forecast labour (s, iK)
    Mat1<double, NAGG, NK> R;     // gross return (s, iK)
    Mat1<double, NAGG, NK> W;     // wage per efficiency unit (s, iK)
    Arr3<double, 2, NAGG, NK> wKp;  // weights of the forecast capital bracket (j, s, iK)
    Arr3<int, 2, NAGG, NK> iKp;     // its nodes (j, s, iK)
    Arr3<double, NRET, NAGG, NK> exp_pens;   // (a - NWORK, s, iK): retirement ages
    Arr3<double, ret_age, NSA, NK> exp_inc;  // (a, m, iK): working ages and the first retirement age
};

// Builds the tables for the rules on the grid. A forecast labour at or
// below zero, or a price, return or present value that is not a finite
// number, stops the run with ModelError naming the iteration, the
// aggregate state and the grid point.
PriceTables build_price_tables(const Params& p, const Demography& demo, const Chains& ch,
                               const KGrid& kgrid, const Rules& rules, int iteration);

// Writes exp_pens.txt (retirement age innermost, then the aggregate state,
// then the grid point) and exp_inc.txt (storage order of exp_inc).
void write_price_tables(const PriceTables& pt, const io::RunIo& rio);

}  // namespace olg
