/*
 * Pins the numbers derived before the model is solved: constants from Params, the pension tax, the
 * per-age arrays and initial conditions of make_setup, and the age shares of parse_demography.
 * Most comparisons are exact, so even reordering a sum in a formula can fail them.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "setup/demography.hpp"
#include "setup/model_setup.hpp"
#include "setup/params.hpp"
#include "test_support.hpp"

namespace olg {
namespace {

// The derived constants of the formulas must be exactly the numbers the
// model is calibrated with.
TEST(Params, DerivedConstantsAreTheCalibratedNumbers) {
    Params p;
    EXPECT_EQ(1.0 - p.DELTAK, 0.9095);
    EXPECT_EQ(1.0 - p.ALPHA, 0.74);
    EXPECT_EQ(1.0 - p.DELTAH, 0.95);
    EXPECT_EQ(1.0 - (p.DELTAH + p.COSTH), 0.9);
    EXPECT_NE((1.0 - p.DELTAH) - p.COSTH, 0.9);  // why the renter budget sums first
    EXPECT_EQ(p.JEI + 1.0, 1.15);
    EXPECT_EQ(p.tau + 1.0, 2.65);
    EXPECT_EQ(std::log(p.lbar), 0.97455963999813078);
    EXPECT_EQ(std::pow(p.iniK, p.ALPHA), 1.3639976571704635);
    EXPECT_EQ(1.0 / (1.0 - p.ALPHA), 1.3513513513513513);
    // Rounding leaves the lower end just under 3.08 while the upper is 3.52 itself; a tidier
    // literal here would fail.
    EXPECT_EQ(p.iniK - p.kgrid_halfwidth, 3.0799999999999996);
    EXPECT_EQ(p.iniK + p.kgrid_halfwidth, 3.52);
}

TEST(ModelSetup, PensionTaxOfAFlatAgeDistribution) {
    Params p;
    // With equal shares at every age the shares cancel, leaving 0.4 * 25 / 45, about 0.2222.
    EXPECT_NEAR(pension_tax(p, test::flat_demography()), 0.4 * 25.0 / 45.0, 1e-15);
}

TEST(ModelSetup, PerAgeArraysAndInitialConditions) {
    Params p;
    ModelSetup s = make_setup(p, test::flat_demography());
    for (int a = 1; a <= NAGE; ++a) {
        EXPECT_EQ(s.JEI(a), 0.15);
        EXPECT_EQ(s.JEIplus1(a), 1.15);
        EXPECT_EQ(s.tau(a), 1.65);
        EXPECT_EQ(s.tauplus1(a), 2.65);
        EXPECT_EQ(s.wrent(a), 0.8381);
        EXPECT_EQ(s.discount(1, a), 0.941);
        EXPECT_EQ(s.discount(2, a), 0.999);
        EXPECT_EQ(s.wbeta(1, a), s.wbeta(2, a));
    }
    EXPECT_NEAR(s.wbeta(1, 1), 0.99, 0.01);
    EXPECT_NEAR(s.wbeta(1, 19), 2.52, 0.01);
    EXPECT_NEAR(s.wbeta(1, 45), 1.46, 0.01);
    EXPECT_NEAR(s.wbeta(1, 70), 1.00, 0.01);
    // The figures of a run on the bundled inputs (the initial conditions do
    // not depend on the age distribution).
    EXPECT_EQ(s.ini.KoverY, 2.3228888210954954);
    EXPECT_EQ(s.ini.HoverC, 2.1449714718794217);
    EXPECT_EQ(s.ini.CoverY, 0.71328027014507600);
    EXPECT_EQ(s.ini.iniL, 1.0229992529698555);
    // Output from iniK and iniL: 3.30^0.26 * 1.0230^0.74 = 1.38714; times CoverY, 0.71328, it
    // gives iniC, 0.98942.
    EXPECT_EQ(s.ini.iniY, 1.3871433961012642);
    EXPECT_EQ(s.ini.iniC, 0.98942201630106796);
    // This is KoverY^(1 / (1 - ALPHA)), 2.32289^1.35135 = 3.12344, not iniK / iniL.
    EXPECT_EQ(s.ini.iniKoverL, 3.1234388319387181);
}

TEST(Demography, NormalisesSharesAndAcceptsRawCounts) {
    std::string surv, ages;
    for (int a = 1; a <= NAGE; ++a) {
        // The last age must have survival 0, or the parser rejects the file.
        surv += (a < NAGE ? "0.99\n" : "0.000\n");
        ages += std::to_string(1000 + a) + ".\n";  // raw counts
    }
    Demography d = parse_demography(surv, ages, "s", "a");
    EXPECT_NEAR(sum_p_age(d), 1.0, 1e-14);
    // Dividing by the total must leave ratios between ages as they were in the counts.
    EXPECT_NEAR(d.p_age(1) / d.p_age(2), 1001.0 / 1002.0, 1e-15);
}

}  // namespace
}  // namespace olg
