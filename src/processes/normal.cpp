/*
 * Evaluates the normal distribution function by a descent of calls. dnordf scales its argument and
 * halves erfc_g, which squares it and asks gammp or gammq for the incomplete gamma function at a =
 * 0.5. Those two choose between gser and gcf, complementing the result where needed, and both take
 * their scale from gammln. No state is kept between calls; the optional console is handed down for
 * reports.
 */
#include "processes/normal.hpp"

#include <cmath>

namespace olg {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kSqrt2 = 1.4142135623730951;
constexpr int kItMax = 100;
constexpr double kSeriesEps = 1e-10;
constexpr double kFractionEps = 1e-15;

void report(io::Console* pause, const char* message) {
    if (pause != nullptr) pause->pause(message);
}

// Series is used below a + 1, and below a + 10 when a < 1.
bool use_series(double a, double x) { return x < a + 1.0 || (x < a + 10.0 && a < 1.0); }

}  // namespace

double gammln(double xx) {
    static constexpr double c[6] = {76.18009173,  -86.50532033,   24.01409822,
                                    -1.231739516, 0.00120858003, -5.36382e-6};
    const double s2pi = std::sqrt(2.0 * kPi);
    if (xx == 1.0) return 0.0;
    if (xx < 1.0 && xx == 0.5) {
        // ln(sqrt(pi)) held in single precision, widened back.
        return static_cast<double>(static_cast<float>(std::log(std::sqrt(kPi))));
    }
    double x, z = 0.0;
    if (xx > 1.0) {
        x = xx - 1.0;
    } else {
        // Only xx below 1 arrives here, since 1 itself returned earlier; z is kept because the
        // loop below advances x.
        z = 1.0 - xx;
        x = z;
    }
    const double tmp = (x + 0.5) * std::log(x + 5.5) - (x + 5.5);
    double ser = 1.0;
    for (double cj : c) {
        x = x + 1.0;
        ser = ser + cj / x;
    }
    double result = std::log(s2pi * ser) + tmp;
    if (xx < 1.0) {
        // Reflection: the rational form above gives ln Gamma(2 - xx).
        result = std::log(kPi * z) - std::log(std::sin(kPi * z)) - result;
    }
    return result;
}

GammaPart gser(double a, double x, io::Console* pause) {
    const double gln = gammln(a);
    // Zero returns at once, without a report, because the closing formula takes log(x).
    if (x <= 0.0) {
        if (x < 0.0) report(pause, "X.LT.0. in GSER");
        return {0.0, gln};
    }
    double ap = a;
    double sum = 1.0 / a;
    double del = sum;
    int n = 1;
    // Each term is the one before times x / ap, with ap one larger each time; the sum ends when a
    // term is below kSeriesEps of it.
    while (n < kItMax && std::fabs(del) >= kSeriesEps * std::fabs(sum)) {
        ++n;
        ap = ap + 1.0;
        del = del * x / ap;
        sum = sum + del;
    }
    if (n >= kItMax) report(pause, "A too large, ITMAX too small in GSER");
    return {sum * std::exp(a * std::log(x) - x - gln), gln};
}

GammaPart gcf(double a, double x, io::Console* pause) {
    const double gln = gammln(a);
    double gold = 0.0, g = 0.0;
    double a0 = 1.0, a1 = x, b0 = 0.0, b1 = 1.0, fac = 1.0;
    bool converged = false;
    for (int n = 1; n <= kItMax; ++n) {
        const double an = n;
        const double ana = an - a;
        // Each pass advances the fraction b1 / a1 by two steps. Multiplying by fac, the reciprocal
        // of the last a1, keeps the running terms from growing without bound. With a = 0.5 and x =
        // 4, the first pass gives a0 = 4.5, b0 = 1, a1 = 22, b1 = 5 and g = 5/22.
        a0 = (a1 + a0 * ana) * fac;
        b0 = (b1 + b0 * ana) * fac;
        const double anf = an * fac;
        a1 = x * a0 + anf * a1;
        b1 = x * b0 + anf * b1;
        if (a1 != 0.0) {
            fac = 1.0 / a1;
            g = b1 * fac;
            if (std::fabs(g - gold) / g < kFractionEps) {
                converged = true;
                break;
            }
            gold = g;
        }
    }
    if (!converged) report(pause, "A too large, ITMAX too small in GCF");
    return {std::exp(a * std::log(x) - x - gln) * g, gln};
}

double gammp(double a, double x, io::Console* pause) {
    if (x < 0.0 || a <= 0.0) report(pause, "Improper value in GAMMP");
    if (use_series(a, x)) return gser(a, x, pause).value;
    return 1.0 - gcf(a, x, pause).value;
}

double gammq(double a, double x, io::Console* pause) {
    if (x < 0.0 || a <= 0.0) report(pause, "Improper value in GAMMQ");
    if (use_series(a, x)) return 1.0 - gser(a, x, pause).value;
    return gcf(a, x, pause).value;
}

double erfc_g(double x, io::Console* pause) {
    // Squaring loses the sign, so a negative x uses erfc(-t) = 1 + erf(t).
    if (x < 0.0) return 1.0 + gammp(0.5, x * x, pause);
    return gammq(0.5, x * x, pause);
}

double erf_g(double x, io::Console* pause) {
    if (x < 0.0) return -gammp(0.5, x * x, pause);
    return gammp(0.5, x * x, pause);
}

// At x = -1 the series is used, as 0.5 is below 10.5; at x = -5 the squared argument is 12.5 and
// the continued fraction gives the tail directly, without subtracting from 1.
double dnordf(double x, io::Console* pause) {
    if (x > 8.0) return 1.0;
    if (x < -12.0) return 0.0;
    return erfc_g(-(x / kSqrt2), pause) / 2.0;
}

}  // namespace olg
