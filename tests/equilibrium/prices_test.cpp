/*
 * Checks factor prices, the least-squares solver and the price tables against values worked out by
 * hand or recomputed in the test. The fixture builds the chains, capital grid and starting rules,
 * and its tests pass them to build_price_tables. One test compares the tables node by node and
 * then reads back the text files written from them. The other spoils one labour intercept and
 * expects a ModelError that names the failing node.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "equilibrium/least_squares.hpp"
#include "equilibrium/price_tables.hpp"
#include "equilibrium/prices.hpp"
#include "io/errors.hpp"
#include "io/fixed_format.hpp"
#include "test_support.hpp"

namespace olg {
namespace {

Chains bundled_chains(std::ostringstream& out) {
    io::Console con(out, nullptr);
    return build_chains(Params{}, test::bundled_demography(), con);
}

TEST(Prices, FactorPaymentsExhaustOutput) {
    Params p;
    std::ostringstream out;
    const Chains ch = bundled_chains(out);
    for (int s = 1; s <= NAGG; ++s) {
        for (double K : {2.5, 3.3, 4.1}) {
            for (double L : {0.8, 1.02, 1.3}) {
                const double Y = ch.Ags(s) * std::pow(K, 0.26) * std::pow(L, 0.74);
                // interest includes the constant 0.9095 on top of the marginal product, so it
                // comes off before multiplying by K. What is left pays 0.26 Y to capital, and
                // wages pay 0.74 Y.
                const double paid = wage(p, ch, s, K, L) * L + (interest(p, ch, s, K, L) - 0.9095) * K;
                EXPECT_NEAR(paid, Y, 1e-14 * Y);
            }
        }
        // With K equal to L their ratio is 1, so each price reduces to its share times Ags(s).
        EXPECT_NEAR(wage(p, ch, s, 3.3, 3.3), 0.74 * ch.Ags(s), 1e-15);
        EXPECT_NEAR(interest(p, ch, s, 3.3, 3.3), 0.26 * ch.Ags(s) + 0.9095, 1e-15);
    }
}

TEST(LeastSquares, ExactFitReturnsTheRule) {
    const int n = 50, k = 3;
    // X is stored by columns: regressor j of row i sits at i + j * n, and the last argument of
    // least_squares gives that column stride.
    std::vector<double> X(n * k), Y(n);
    for (int i = 0; i < n; ++i) {
        X[i] = 1.0;
        X[i + n] = i * 0.1;
        X[i + 2 * n] = std::sin(i);
        Y[i] = 0.5 + 2.0 * X[i + n] - 0.25 * X[i + 2 * n];
    }
    const auto Xc = X, Yc = Y;
    LeastSquaresFit r = least_squares(n, Y.data(), k, X.data(), n);
    EXPECT_EQ(X, Xc);  // inputs untouched
    EXPECT_EQ(Y, Yc);
    EXPECT_NEAR(r.B[0], 0.5, 1e-13);
    EXPECT_NEAR(r.B[1], 2.0, 1e-13);
    EXPECT_NEAR(r.B[2], -0.25, 1e-13);
    EXPECT_EQ(r.rank, 3);
    EXPECT_LT(r.SSE, 1e-24);
    double sst = 0.0;
    for (double y : Y) sst += y * y;
    // SST is taken about zero, not about the mean. Exact equality also ties the solver to a
    // summation that rounds like this loop.
    EXPECT_EQ(r.SST, sst);
    EXPECT_NEAR(1.0 - r.SSE / r.SST, 1.0, 1e-15);
}

TEST(LeastSquares, DependentColumnsGiveTheMinimumNormSolution) {
    // Two identical columns and one of zeros (an aggregate state that never
    // occurs): the fit is unique, the coefficients are not.
    const int n = 20;
    std::vector<double> X(n * 3), Y(n);
    for (int i = 0; i < n; ++i) {
        X[i] = 1.0 + i;
        X[i + n] = 1.0 + i;
        X[i + 2 * n] = 0.0;
        Y[i] = 3.0 * (1.0 + i) + ((i % 2) ? 0.1 : -0.1);
    }
    LeastSquaresFit r = least_squares(n, Y.data(), 3, X.data(), n);
    EXPECT_EQ(r.rank, 1);
    for (double b : r.B) EXPECT_TRUE(std::isfinite(b));
    EXPECT_NEAR(r.B[0], r.B[1], 1e-12);  // minimum norm splits the weight evenly
    // The alternating noise shifts the slope by 1/2870, about 0.00035, well inside the tolerance.
    EXPECT_NEAR(r.B[0] + r.B[1], 3.0, 1e-2);
    EXPECT_EQ(r.B[2], 0.0);
}

class PriceTablesAtInitialRules : public ::testing::Test {
protected:
    void SetUp() override {
        // The console comes first because every later step except the rules takes it.
        console = std::make_unique<io::Console>(out, nullptr);
        rio = std::make_unique<io::RunIo>(io::RunIo{dir.path(), *console});
        ch = build_chains(p, demo, *console);
        kg = kgrid_generation(p, 3.08, 3.52, *console);
        rules = Rules{p.coefK_init, p.coefL_init};
    }
    Params p;
    test::TempDir dir{"tables"};
    std::ostringstream out;
    std::unique_ptr<io::Console> console;
    std::unique_ptr<io::RunIo> rio;
    Demography demo = test::bundled_demography();
    Chains ch;
    KGrid kg;
    Rules rules;
};

TEST_F(PriceTablesAtInitialRules, ForecastsPensionsAndIncome) {
    const PriceTables pt = build_price_tables(p, demo, ch, kg, rules, 1);
    write_price_tables(pt, *rio);
    for (int iK = 1; iK <= kg.NK(); ++iK) {
        const double K = kg.K_grid(iK);
        EXPECT_EQ(pt.Kp(1, iK), 0.7923 * K + 0.6389);
        EXPECT_EQ(pt.Lagg(1, iK), -0.067 * K + 1.324);
        for (int s = 1; s <= NAGG; ++s) {
            // Pension index 25 is the last age, so only the payment of 0.4 remains; index 24 adds
            // its discounted, survival-weighted value.
            EXPECT_EQ(pt.exp_pens(25, s, iK), 0.4);
            EXPECT_EQ(pt.R(s, iK), interest(p, ch, s, K, pt.Lagg(s, iK)));
            const Bracket b = interpolation_bracket(kg.K_grid.data(), kg.NK(), pt.Kp(s, iK));
            EXPECT_EQ(pt.iKp(1, s, iK), b.idx[0]);
            EXPECT_EQ(pt.wKp(2, s, iK), b.w[1]);
            // Income index 46 and pension index 1 are the same age, so the two tables must meet
            // there in every income state.
            for (int k = 1; k <= NY; ++k) EXPECT_EQ(pt.exp_inc(46, pair_index(k, s), iK), pt.exp_pens(1, s, iK));
            // Pensions discount at this node's own return.
            EXPECT_EQ(pt.exp_pens(24, s, iK), demo.surv(69) * 0.4 / pt.R(s, iK) + 0.4);
        }
    }
    // Higher income states carry a higher present value of income.
    EXPECT_LT(pt.exp_inc(1, 1, 2), pt.exp_inc(1, 3, 2));
    const auto pens = test::read_lines(dir / "exp_pens.txt");
    ASSERT_EQ(pens.size(), 3u * 7u * 25u);
    EXPECT_EQ(pens[23 + 25 + 175], io::format_F(pt.exp_pens(24, 2, 2), 16, 4));  // age innermost, then state
    auto inc = test::read_lines(dir / "exp_inc.txt");
    ASSERT_EQ(inc.size(), 3u * 21u * 46u);
    EXPECT_EQ(inc[45], io::format_F(pt.exp_inc(46, 1, 1), 16, 4));  // age innermost
}

TEST_F(PriceTablesAtInitialRules, NonPositiveForecastLabourStopsTheRun) {
    rules.coefL[2] = -5.0;  // intercept of aggregate state 3
    try {
        build_price_tables(p, demo, ch, kg, rules, 4);
        // Without this, a run that throws nothing would pass.
        FAIL() << "a non-positive labour forecast was accepted";
    } catch (const ModelError& e) {
        const std::string msg = e.what();
        EXPECT_NE(msg.find("iteration 4"), std::string::npos) << msg;
        EXPECT_NE(msg.find("aggregate state 3"), std::string::npos) << msg;
        EXPECT_NE(msg.find("grid point 1"), std::string::npos) << msg;
    }
}

}  // namespace
}  // namespace olg
