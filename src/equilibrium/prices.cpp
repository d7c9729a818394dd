/*
 * Computes the marginal products of a Cobb-Douglas technology; K and L must be positive, since the
 * formulas divide by their powers.
 */
#include "equilibrium/prices.hpp"

#include <cmath>

namespace olg {

double wage(const Params& p, const Chains& ch, int s, double K, double L) {
    return (ch.Ags(s) * (1.0 - p.ALPHA) * std::pow(K, p.ALPHA)) / std::pow(L, p.ALPHA);
}

double interest(const Params& p, const Chains& ch, int s, double K, double L) {
    return ch.Ags(s) * p.ALPHA * std::pow(K, -(1.0 - p.ALPHA)) * std::pow(L, 1.0 - p.ALPHA) +
           (1.0 - p.DELTAK);
}

}  // namespace olg
