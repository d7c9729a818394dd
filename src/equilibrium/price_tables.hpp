// Prices, capital forecasts and present values on the aggregate grid, built
// from the forecasting rules.
#pragma once

#include "equilibrium/prices.hpp"
#include "equilibrium/rules.hpp"
#include "household/prices_faced.hpp"
#include "io/run_io.hpp"
#include "processes/chains.hpp"
#include "setup/demography.hpp"
#include "setup/dims.hpp"
#include "setup/grids.hpp"
#include "setup/one_based.hpp"
#include "setup/params.hpp"

namespace olg {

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
