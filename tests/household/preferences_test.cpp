#include "household/preferences.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "setup/demography.hpp"
#include "test_support.hpp"

namespace olg {
namespace {

Params with_sigma(double sigma) {
    Params p;
    p.sigma = {sigma, sigma};
    return p;
}

constexpr double kWz = 1.3, kQrent = 0.06;
constexpr int kAge = 30, kType = 2;

// The four utilities as functions of (c, h or qrent) for one calibration.
struct Named {
    const char* name;
    std::function<double(const Params&, const ModelSetup&, double c, double hq)> u;
    bool owner;  // second argument is an owned house (floored)
};
const Named kUtilities[] = {
    {"utility", [](const Params& p, const ModelSetup& m, double c, double h) { return utility(p, m, kType, c, h, kWz, kAge); }, true},
    {"utility_ten", [](const Params& p, const ModelSetup& m, double c, double q) { return utility_ten(p, m, kType, c, q, kWz, kAge); }, false},
    {"utility_ret", [](const Params& p, const ModelSetup& m, double c, double h) { return utility_ret(p, m, kType, c, h, kAge); }, true},
    {"utility_ret_ten", [](const Params& p, const ModelSetup& m, double c, double q) { return utility_ret_ten(p, m, kType, c, q, kAge); }, false},
};

TEST(Utilities, NonPositiveTinyAndNonNumberConsumptionAndHouseTakeTheFloor) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double sigma : {1.0, 2.0, 0.5}) {
        const Params p = with_sigma(sigma);
        const ModelSetup m = make_setup(p, test::flat_demography());
        for (const Named& f : kUtilities) {
            const double hq = f.owner ? 2.2 : kQrent;
            const double at_floor = f.u(p, m, 1e-300, hq);
            for (double c : {0.0, -0.0, -3.0, 1e-301, 5e-324, nan})
                EXPECT_EQ(f.u(p, m, c, hq), at_floor) << f.name << " sigma " << sigma << " c " << c;
            if (sigma == 1.0) {
                // Very low but finite, and just above the floor it is higher.
                EXPECT_TRUE(std::isfinite(at_floor)) << f.name;
                EXPECT_LT(at_floor, f.u(p, m, 2e-300, hq)) << f.name;
            }
            if (f.owner) {
                const double house_floor = f.u(p, m, 0.5, 1e-300);
                for (double h : {0.0, -1.0, 1e-301, nan})
                    EXPECT_EQ(f.u(p, m, 0.5, h), house_floor) << f.name << " sigma " << sigma << " h " << h;
            }
        }
    }
}

// A zero house costs an owner JEI ln 1e-300 (about -103.6), so renting
// dominates owning nothing.
TEST(Utilities, ZeroHouseCostsTheOwnerAbout103) {
    const Params p;
    const ModelSetup m = make_setup(p, test::flat_demography());
    EXPECT_NEAR(utility_ret(p, m, kType, 0.5, 0.0, kAge) - utility_ret(p, m, kType, 0.5, 1.0, kAge), -103.6, 0.05);
    EXPECT_NEAR(utility(p, m, kType, 0.5, 0.0, kWz, kAge) - utility(p, m, kType, 0.5, 1.0, kWz, kAge), -103.6, 0.05);
}

// The logarithmic form, written out as one expression: the kernels that
// the search builds must give exactly these bits.
TEST(Utilities, LogarithmicFormIsTheWrittenFormulaToTheBit) {
    const Params p;
    const ModelSetup m = make_setup(p, test::flat_demography());
    const double t = m.tau(kAge), j = m.JEI(kAge), tp1 = m.tauplus1(kAge), wr = m.wrent(kAge);
    const double lnlbar = 0.97455963999813078;
    for (double c : {1e-300, 0.013, 0.4, 1.7, 25.0}) {
        for (double h : {1e-300, 2.2, 4.84}) {
            EXPECT_EQ(utility(p, m, kType, c, h, kWz, kAge), t * std::log(t / kWz) + j * std::log(h) + tp1 * std::log(c));
            EXPECT_EQ(utility_ret(p, m, kType, c, h, kAge), t * lnlbar + j * std::log(h) + std::log(c));
        }
        for (double q : {0.02, kQrent, 0.3}) {
            EXPECT_EQ(utility_ten(p, m, kType, c, q, kWz, kAge),
                      t * std::log(t / kWz) + (tp1 + j) * std::log(c) + j * std::log(wr * j / q));
            EXPECT_EQ(utility_ret_ten(p, m, kType, c, q, kAge),
                      j * std::log(wr * j / q) + m.JEIplus1(kAge) * std::log(c) + t * lnlbar);
        }
    }
}

// sigma exactly 1 selects the logarithmic form; the nearest doubles on
// either side already take the power form, whose value there is ruined by
// cancellation and so differs from the logarithmic one.
TEST(Utilities, OnlySigmaExactlyOneIsLogarithmic) {
    const Params p1 = with_sigma(1.0);
    const ModelSetup m = make_setup(p1, test::flat_demography());
    EXPECT_TRUE(log_form(p1, 1));
    for (double sigma : {std::nextafter(1.0, 0.0), std::nextafter(1.0, 2.0)}) {
        const Params pn = with_sigma(sigma);
        EXPECT_FALSE(log_form(pn, 1));
        const double e = 1.0 - sigma;
        const double t = m.tau(kAge), j = m.JEI(kAge);
        const double c = 0.4, h = 2.2;
        const double P = std::pow(p1.lbar, t) * std::pow(h, j) * c;
        EXPECT_EQ(utility_ret(pn, m, kType, c, h, kAge), std::pow(P, e) / e - 1.0 / e);
        EXPECT_NE(utility_ret(pn, m, kType, c, h, kAge), utility_ret(p1, m, kType, c, h, kAge));
    }
}

// Near sigma = 1 the power form is (P^e - 1)/e = L + e L^2/2 + O(e^2 L^3)
// with L = ln P the logarithmic form: it approaches the logarithmic form
// term by term from both sides.
TEST(Utilities, PowerFormApproachesTheLogarithmicForm) {
    const Params p1 = with_sigma(1.0);
    const ModelSetup m = make_setup(p1, test::flat_demography());
    for (const Named& f : kUtilities) {
        const double hq = f.owner ? 3.256 : kQrent;
        for (double c : {0.3, 1.1}) {
            const double L = f.u(p1, m, c, hq);
            for (double d : {1e-2, -1e-3, 1e-4, -1e-5}) {
                const Params pp = with_sigma(1.0 - d);
                const double e = d;
                const double u = f.u(pp, m, c, hq);
                const double second = e * e * std::fabs(L * L * L);
                EXPECT_NEAR(u, L + e * L * L / 2.0, second + 1e-9) << f.name << " c " << c << " e " << e;
                EXPECT_GT(std::fabs(u - L), 0.0);
            }
        }
    }
}

// A tenant with consumption c is exactly as well off as an owner of the
// house wrent JEI c / qrent, in both forms.
TEST(Utilities, TenantEqualsOwnerOfTheRentedServices) {
    for (double sigma : {1.0, 1.5, 0.5}) {
        const Params p = with_sigma(sigma);
        const ModelSetup m = make_setup(p, test::flat_demography());
        const double j = m.JEI(kAge), wr = m.wrent(kAge);
        for (double c : {0.2, 0.9, 3.0}) {
            for (double q : {0.03, 0.07, 0.2}) {
                const double h = wr * j * c / q;
                const double ten = utility_ten(p, m, kType, c, q, kWz, kAge);
                const double own = utility(p, m, kType, c, h, kWz, kAge);
                EXPECT_NEAR(ten, own, 1e-12 * (1.0 + std::fabs(own))) << sigma;
                const double rten = utility_ret_ten(p, m, kType, c, q, kAge);
                const double rown = utility_ret(p, m, kType, c, h, kAge);
                EXPECT_NEAR(rten, rown, 1e-12 * (1.0 + std::fabs(rown))) << sigma;
                if (sigma == 1.0) {
                    const double g = 2.2;
                    EXPECT_NEAR(ten - utility(p, m, kType, c, g, kWz, kAge),
                                j * (std::log(c) + std::log(wr * j / q) - std::log(g)), 1e-12);
                }
            }
        }
    }
}

// The order proofs against the values themselves, formed as the search
// forms them (wb u(c) + B), for the three logarithmic utilities: random
// weights, fixed terms, slopes and consumption pairs (the ratio at its
// ends, one ulp from them and in between, consumption from 2^-299 to
// 2^299), with the next values set at and around a tie. A proof must never
// contradict the computed values, and must decide every pair within its
// range whose values are further apart than the slack of the bounds on the
// logarithms.
TEST(ValueOrder, NeverContradictsTheComputedValuesAndDecidesWhatIsClear) {
    std::mt19937_64 rng(20261221);
    auto uni = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    long proved = 0, clear = 0, clear_proved = 0, clear_proved_row = 0;
    for (int trial = 0; trial < 400000; ++trial) {
        const double wb = uni(0.01, 5.0);
        WorkOwnerUtility work;
        work.pre = uni(-60.0, 60.0);
        work.tp1 = uni(0.1, 3.0);
        RetOwnerUtility ret;
        ret.pre = uni(-60.0, 60.0);
        TenantUtility ten;
        ten.first = uni(-60.0, 60.0);
        ten.k = uni(0.1, 3.0);
        ten.last = uni(-60.0, 60.0);
        const int kind = trial % 3;
        const auto u = [&](double c) {
            return kind == 0 ? work.above_floor(c) : kind == 1 ? ret.above_floor(c) : ten.above_floor(c);
        };
        const LogValueBound lb = kind == 0 ? work.bound(wb) : kind == 1 ? ret.bound(wb) : ten.bound(wb);
        const double slope = kind == 0 ? work.tp1 : kind == 1 ? 1.0 : ten.k;
        ASSERT_TRUE(lb.usable);

        const double c1 = pick(20) == 0 ? std::ldexp(1.0, pick(2) ? 299 : -299) * uni(0.5, 1.0)
                                        : std::exp2(uni(-40.0, 40.0));
        double c0;
        switch (pick(6)) {
            case 0: c0 = c1; break;
            case 1: c0 = 0.5 * c1; break;
            case 2: c0 = std::nextafter(c1, 0.0); break;
            case 3: c0 = std::nextafter(0.5 * c1, 0.0); break;  // the ratio just below 1/2
            default: c0 = c1 * uni(0.5, 1.0); break;
        }
        // The exact gap of the utility terms, to set the next values near a tie.
        const long double gap = static_cast<long double>(wb) * slope * (std::log(static_cast<long double>(c0)) -
                                                                        std::log(static_cast<long double>(c1)));
        const double B1 = uni(-100.0, 100.0);
        const double offsets[] = {0.0, 1e-15, -1e-15, 1e-12, -1e-12, 1e-9, -1e-9, 1e-6, -1e-6, 1e-3, -1e-3, 1.0, -1.0};
        const double B0 = static_cast<double>(static_cast<long double>(B1) - gap) + offsets[pick(13)] * (1.0 + std::fabs(B1));
        const double v0 = wb * u(c0) + B0, v1 = wb * u(c1) + B1;
        const int o = value_order(lb, c0, c1, B0, B1);
        if (o < 0) {
            ASSERT_LT(v0, v1) << "trial " << trial;
        }
        if (o > 0) {
            ASSERT_FALSE(v0 < v1) << "trial " << trial;
        }
        proved += o != 0;
        // The same pair within a row whose largest continuation is B0, B1
        // or a third one.
        const double row_size = std::max({std::fabs(B0), std::fabs(B1), uni(0.0, 100.0)});
        const int o_row = value_order_in_row(lb, row_margin(lb, row_size), c0, c1, B0, B1);
        if (o_row < 0) {
            ASSERT_LT(v0, v1) << "trial " << trial;
        }
        if (o_row > 0) {
            ASSERT_FALSE(v0 < v1) << "trial " << trial;
        }
        const double z = (c0 - c1) / (c0 + c1);
        const bool in_range = c1 <= 2.0 * c0 && c0 >= 0x1p-300 && c1 <= 0x1p300;
        if (in_range && std::fabs(v0 - v1) > 2.0 * wb * slope * std::fabs(z * z * z) + 1e-6) {
            ++clear;
            clear_proved += o != 0;
            clear_proved_row += o_row != 0;

        }
    }
    EXPECT_EQ(clear_proved, clear);
    EXPECT_EQ(clear_proved_row, clear);
    EXPECT_GT(clear, 100000);
    EXPECT_LT(proved, 400000);  // near-ties are left to the values

    // A continuation that is not a finite number, a pair whose ratio is
    // below 1/2 or above 1, and a power-form utility prove nothing.
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    WorkOwnerUtility w;
    w.pre = 1.0;
    w.tp1 = 1.5;
    const LogValueBound lb = w.bound(0.9);
    for (double B0 : {inf, -inf, nan}) {
        EXPECT_EQ(value_order(lb, 1.0, 1.1, B0, 0.0), 0) << B0;
        EXPECT_EQ(value_order(lb, 1.0, 1.1, 0.0, B0), 0) << B0;
    }
    EXPECT_EQ(value_order(lb, 1.0, 2.5, 100.0, 0.0), 0);
    EXPECT_EQ(value_order(lb, 1.1, 1.0, -100.0, 0.0), 0);
    EXPECT_EQ(value_order(lb, 1.0, nan, -100.0, 0.0), 0);
    EXPECT_NE(value_order(lb, 1.0, 1.1, -100.0, 0.0), 0);
    // In a row the margin is the row's (its largest size, a non-number
    // passed over).
    for (double B0 : {inf, -inf, nan}) {
        const double margin = row_margin(lb, std::isnan(B0) ? 1.0 : inf);
        EXPECT_EQ(value_order_in_row(lb, margin, 1.0, 1.1, B0, 0.0), 0) << B0;
        EXPECT_EQ(value_order_in_row(lb, margin, 1.0, 1.1, 0.0, B0), 0) << B0;
    }
    EXPECT_EQ(value_order_in_row(lb, row_margin(lb, inf), 1.0, 1.1, -100.0, 0.0), 0);
    EXPECT_NE(value_order_in_row(lb, row_margin(lb, 100.0), 1.0, 1.1, -100.0, 0.0), 0);
    w.log = false;
    EXPECT_FALSE(w.bound(0.9).usable);
    w.log = true;
    EXPECT_FALSE(w.bound(0.0).usable);
}

}  // namespace
}  // namespace olg
