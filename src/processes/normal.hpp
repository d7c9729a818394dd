// The standard normal distribution function, built from the regularized
// incomplete gamma function (series or continued fraction) and a six-term
// log-gamma approximation. Every transition probability of the model's
// chains comes from these digits, so no library erfc stands in for them.
#pragma once

#include "io/console.hpp"

namespace olg {

// Improper arguments and non-convergence are reported by pausing on the
// console (message, then one line of input); with no console they pass
// silently. Either way the computation carries on with the value at hand.
double gammln(double xx);
struct GammaPart {
    double value;  // P (series) or Q (continued fraction)
    double gln;    // ln Gamma(a)
};
GammaPart gser(double a, double x, io::Console* pause = nullptr);
GammaPart gcf(double a, double x, io::Console* pause = nullptr);
double gammp(double a, double x, io::Console* pause = nullptr);
double gammq(double a, double x, io::Console* pause = nullptr);
double erfc_g(double x, io::Console* pause = nullptr);
double erf_g(double x, io::Console* pause = nullptr);
// Phi(x): exactly 1 above 8, exactly 0 below -12.
double dnordf(double x, io::Console* pause = nullptr);

}  // namespace olg
