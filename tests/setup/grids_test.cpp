/*
 * Checks the tables the model is solved on. Two tests hand small arrays to interpolation_bracket
 * and check the node pair and weights it returns; the other two build the housing, debt and
 * capital grids from default Params and compare them with known figures.
 */
#include "setup/grids.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace olg {
namespace {

TEST(Basefun, BracketsAndClampsOnTheCapitalGrid) {
    const double g[3] = {3.08, 3.30, 3.52};
    struct Case {
        double x;
        int lo;
        double w0, w1;
    } const cases[] = {
        {3.3, 2, 1.0, 0.0},   // a node moves the lower index up
        {3.52, 2, 0.0, 1.0},
        {3.0, 1, 1.0, 0.0},   // below the grid
        {4.0, 2, 0.0, 1.0},   // above the grid
        {3.08, 1, 1.0, 0.0},
    };
    for (const auto& c : cases) {
        Bracket b = interpolation_bracket(g, 3, c.x);
        EXPECT_EQ(b.idx[0], c.lo) << c.x;
        // Nodes count from 1, and the lower index stops at 2 of 3 so that idx[1] is still a node;
        // x = 3.52 therefore puts weight 1 on the upper one.
        EXPECT_EQ(b.idx[1], c.lo + 1) << c.x;
        EXPECT_NEAR(b.w[0], c.w0, 1e-12) << c.x;
        EXPECT_NEAR(b.w[1], c.w1, 1e-12) << c.x;
    }
    Bracket mid = interpolation_bracket(g, 3, 3.19);
    EXPECT_EQ(mid.idx[0], 1);
    EXPECT_NEAR(mid.w[0], 0.5, 1e-12);
    EXPECT_NEAR(mid.w[0] + mid.w[1], 1.0, 1e-15);
}

TEST(Basefun, TwoNodesAndNonNumbers) {
    const double g2[2] = {0.0, 1.0};
    Bracket b = interpolation_bracket(g2, 2, 0.25);
    EXPECT_EQ(b.idx[0], 1);
    EXPECT_EQ(b.idx[1], 2);
    EXPECT_EQ(b.w[1], 0.25);
    const double g[5] = {0, 1, 2, 3, 4};
    Bracket n = interpolation_bracket(g, 5, std::nan(""));
    EXPECT_EQ(n.idx[0], 1);  // a non-number counts as below every node
    // The weight stays a non-number, so a bad x shows in the interpolated value instead of passing
    // for the first node.
    EXPECT_TRUE(std::isnan(n.w[0]));
}

TEST(Grids, HouseDebtAndHousingGrids) {
    Params p;
    Grids g = build_grids(p);
    const double want_h[7] = {0, 2.2, 2.728, 3.256, 3.784, 4.312, 4.84};
    for (int t = 1; t <= 2; ++t) {
        for (int i = 1; i <= 7; ++i) {
            EXPECT_NEAR(g.h(i, t), want_h[i - 1], 1e-12);
        }
    }
    // Negative b is savings: type 1 has 20 savings nodes, zero at node 21 and 29 debts up to node
    // 50.
    EXPECT_EQ(g.izero(1), 21);
    EXPECT_EQ(g.izero(2), 86);
    EXPECT_EQ(g.b(1, 1), -7.0);
    EXPECT_EQ(g.b(21, 1), 0.0);
    EXPECT_NEAR(g.b(50, 1), 3.63, 1e-12);
    EXPECT_EQ(g.b(1, 2), -60.0);
    EXPECT_EQ(g.b(86, 2), 0.0);
    EXPECT_NEAR(g.b(100, 2), 3.63, 1e-12);
    for (int t = 1; t <= 2; ++t) {
        for (int i = 1; i < g.nb(t); ++i) EXPECT_LT(g.b(i, t), g.b(i + 1, t));
        for (int i = 1; i <= g.sizes.NBMAX; ++i) {
            // The flag starts at zero debt, and the loop runs on to NBMAX because entries past
            // nb(t) must be 0 too.
            bool debt_point = i >= g.izero(t) && i <= g.nb(t);
            EXPECT_EQ(g.dflag(i, t), debt_point ? 1.0 : 0.0) << i;
        }
    }
    EXPECT_NEAR(g.H_grid(1), 2.079, 1e-12);
}

TEST(KGrid, BuildsThreePointsAndPrintsTheBounds) {
    Params p;
    std::ostringstream out;
    io::Console console(out, nullptr);
    KGrid k = kgrid_generation(p, p.iniK - 0.22, p.iniK + 0.22, console);
    EXPECT_NEAR(k.K_grid(1), 3.08, 1e-12);
    EXPECT_NEAR(k.K_grid(2), 3.30, 1e-12);
    EXPECT_NEAR(k.K_grid(3), 3.52, 1e-12);
    EXPECT_EQ(k.iKini(1), 2);
    EXPECT_NE(out.str().find(" minK="), std::string::npos);
    EXPECT_NE(out.str().find(" maxK="), std::string::npos);
}

}  // namespace
}  // namespace olg
