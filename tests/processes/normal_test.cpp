#include "processes/normal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace olg {
namespace {

double exact_phi(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

TEST(Normal, CloseToTheExactDistributionButNotEqual) {
    double worst = 0.0;
    for (double x = -12.0; x <= 8.0; x += 0.01) {
        worst = std::max(worst, std::fabs(dnordf(x) - exact_phi(x)));
    }
    EXPECT_LT(worst, 5e-8);
    // ln Gamma(0.5) is held in single precision: a relative difference of
    // about 1e-8 shows in the body of the distribution...
    double rel = std::fabs(dnordf(-1.0) - exact_phi(-1.0)) / exact_phi(-1.0);
    EXPECT_GT(rel, 1e-9);
    EXPECT_LT(rel, 1e-7);
    // ...but not in the upper tail, formed as 1 minus a tiny value.
    EXPECT_LT(std::fabs(dnordf(5.0) - exact_phi(5.0)) / exact_phi(5.0), 1e-13);
}

TEST(Normal, ExactValuesAtTheEnds) {
    EXPECT_EQ(dnordf(0.0), 0.5);
    EXPECT_EQ(dnordf(8.000001), 1.0);
    EXPECT_EQ(dnordf(1e300), 1.0);
    EXPECT_EQ(dnordf(-12.000001), 0.0);
    EXPECT_LT(dnordf(8.0), 1.0);  // 8 itself is still computed
    EXPECT_GT(dnordf(-12.0), 0.0);
}

TEST(Normal, SeriesBelowTenAndAHalfContinuedFractionFromIt) {
    const double below = std::nextafter(10.5, 0.0);
    EXPECT_EQ(gammp(0.5, below), gser(0.5, below).value);
    EXPECT_EQ(gammp(0.5, 10.5), 1.0 - gcf(0.5, 10.5).value);
    EXPECT_EQ(gammq(0.5, below), 1.0 - gser(0.5, below).value);
    EXPECT_EQ(gammq(0.5, 10.5), gcf(0.5, 10.5).value);
    // Both methods agree where they meet, up to the single-precision
    // ln Gamma(0.5) that scales the series (P is near 1 there).
    EXPECT_NEAR(gser(0.5, 10.5).value, 1.0 - gcf(0.5, 10.5).value, 5e-8);
    // The lower tail is 1 + P(0.5, x^2), not 2 - erfc(-x).
    EXPECT_EQ(erfc_g(-1.0), 1.0 + gammp(0.5, 1.0));
}

TEST(Normal, LogGammaSpecialValues) {
    const double pi = 3.141592653589793;
    EXPECT_EQ(gammln(0.5), static_cast<double>(static_cast<float>(std::log(std::sqrt(pi)))));
    EXPECT_NE(gammln(0.5), std::log(std::sqrt(pi)));
    EXPECT_EQ(gammln(1.0), 0.0);
    EXPECT_NEAR(gammln(2.0), 0.0, 1e-9);
    EXPECT_NEAR(gammln(5.0), std::log(24.0), 1e-9);
    EXPECT_NEAR(gammln(0.3), std::lgamma(0.3), 1e-9);
}

TEST(Normal, ImproperArgumentsPauseAndCarryOn) {
    std::ostringstream out;
    std::istringstream in("");  // end of input: the pause returns at once
    io::Console console(out, &in);
    double v = gammp(-1.0, 2.0, &console);
    (void)v;
    EXPECT_NE(out.str().find("Improper value in GAMMP"), std::string::npos);
    gammq(0.5, -1.0, &console);
    EXPECT_NE(out.str().find("Improper value in GAMMQ"), std::string::npos);
    EXPECT_NE(out.str().find("X.LT.0. in GSER"), std::string::npos);
    gser(200.0, 150.0, &console);
    EXPECT_NE(out.str().find("A too large, ITMAX too small in GSER"), std::string::npos);
}

}  // namespace
}  // namespace olg
