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
