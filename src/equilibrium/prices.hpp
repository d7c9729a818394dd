// Factor prices of the production side.
#pragma once

#include "processes/chains.hpp"
#include "setup/params.hpp"

namespace olg {

// Wage per efficiency unit: Ags(s) (1 - ALPHA) K^ALPHA / L^ALPHA, the two
// powers taken separately.
double wage(const Params& p, const Chains& ch, int s, double K, double L);
// Gross return on capital: Ags(s) ALPHA K^-(1 - ALPHA) L^(1 - ALPHA) + 1 - DELTAK.
double interest(const Params& p, const Chains& ch, int s, double K, double L);

}  // namespace olg
