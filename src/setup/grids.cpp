/*
 * Builds the grids of a run from the parameters: house sizes and debt levels per patience type,
 * aggregate housing and aggregate capital. build_grids makes the first three together, and its
 * debt grid needs the house grid because the top debt level is a multiple of the largest house.
 * The capital grid is made separately from bounds given by the caller, and can then be written out
 * by write_k_grid.
 */
#include "setup/grids.hpp"

#include <cmath>

namespace olg {

HouseGridEnds house_grid_ends(const Params& p, int type) {
    const size_t ti = static_cast<size_t>(type - 1);
    return {(1.0 - p.hdown[ti]) * p.iniH, (1.0 + p.hup[ti]) * p.iniH};
}

double aggregate_housing_top(const Params& p) { return p.Hmax_factor * p.iniH; }

double debt_grid_split(const Params& p, int type, int nb) {
    const double maxs = p.MAX_S[static_cast<size_t>(type - 1)];
    // With Hmax = 1, MAX_S = 4 and nb = 100 this is 400 / 8 = 50, so savings_points gives 49:
    // points 1 to 49 are savings, 50 is zero and 51 to 100 are debt.
    return static_cast<double>(nb) * maxs / (4.0 * aggregate_housing_top(p) + maxs);
}

int savings_points(const Params& p, int type, int nb) { return static_cast<int>(debt_grid_split(p, type, nb)) - 1; }

Grids build_grids(const Params& p) {
    Grids g;
    g.sizes = grid_sizes(p);
    const int NHMAX = g.sizes.NHMAX, NBMAX = g.sizes.NBMAX;
    g.h = DynMat1<double>(NHMAX, NTYPE);
    g.b = DynMat1<double>(NBMAX, NTYPE);
    g.dflag = DynMat1<double>(NBMAX, NTYPE);
    // House grid: no house, then NH - 1 evenly spaced sizes from the
    // smallest house kmin to the largest kmax.
    for (int t = 1; t <= NTYPE; ++t) {
        const int nh = g.nh(t);
        const HouseGridEnds ends = house_grid_ends(p, t);
        const double kmax = ends.largest;
        const double kmin = ends.smallest;
        // Point 1 is no house, so nh - 1 points span nh - 2 steps, which needs nh of at least 3.
        // With nh = 5 there are three steps, and point 5 is kmax.
        const double step = (kmax - kmin) / static_cast<double>(nh - 2);
        g.h(1, t) = 0.0;
        for (int i = 2; i <= nh; ++i) g.h(i, t) = static_cast<double>(i - 2) * step + kmin;
    }

    // Aggregate housing grid: a single point at its lower end.
    const double Hmax = aggregate_housing_top(p);
    const double Hmin = p.Hmin_factor * p.iniH;
    for (int i = 1; i <= NHAGG; ++i) {
        g.H_grid(i) = (NHAGG == 1) ? Hmin
                                   : Hmin + static_cast<double>(i - 1) * (Hmax - Hmin) /
                                                static_cast<double>(NHAGG - 1);
    }

    // Debt grid: savings points crowding towards zero, then evenly spaced
    // debt points up to the largest collateral limit.
    for (int t = 1; t <= NTYPE; ++t) {
        const size_t ti = static_cast<size_t>(t - 1);
        const int nb = g.nb(t);
        const double maxs = p.MAX_S[ti];
        // Clears all NBMAX rows, so a type with fewer points has zeros beyond its own nb.
        for (int i = 1; i <= NBMAX; ++i) {
            g.b(i, t) = 0.0;
            g.dflag(i, t) = 0.0;
        }
        const int nsave = savings_points(p, t, nb);
        for (int k = 1; k <= nsave; ++k) {
            // Filled backwards, largest savings first. With nsave = 3, maxs = 9 and a curvature of
            // 2, points 1 to 3 are 9, 4 and 1 before the sign is turned.
            g.b(nsave - k + 1, t) =
                maxs * std::pow(static_cast<double>(k) / static_cast<double>(nsave), p.debt_curvature);
        }
        // Must run before the debt points are filled, or they would become negative as well.
        for (int i = 1; i <= NBMAX; ++i) g.b(i, t) = -g.b(i, t);
        const double dmax = p.M * g.h(g.nh(t), t);
        // Starts at exactly 0 for i = nsave + 1 and ends at dmax for i = nb; the divisor requires
        // at least one debt point above zero.
        for (int i = nsave + 1; i <= nb; ++i) {
            g.b(i, t) = (static_cast<double>(i - nsave - 1) / static_cast<double>(nb - nsave - 1)) * dmax;
            g.dflag(i, t) = 1.0;
        }
        g.izero(t) = nsave + 1;
    }
    return g;
}

KGrid kgrid_generation(const Params& p, double minK, double maxK, io::Console& console) {
    console.line() << "minK=" << minK;
    console.line() << "maxK=" << maxK;
    const int NK = p.NK;  // at least 2 (checked when the parameters are read)
    KGrid g;
    g.K_grid = DynVec1<double>(NK);
    const double step = (maxK - minK) / static_cast<double>(NK - 1);
    for (int i = 1; i <= NK; ++i) g.K_grid(i) = static_cast<double>(i - 1) * step;
    for (int i = 1; i <= NK; ++i) g.K_grid(i) = g.K_grid(i) + minK;
    // Done after minK has been added, since iniK must be located on the final nodes. If iniK lies
    // outside them, the whole weight goes to the end node.
    g.ini = interpolation_bracket(g.K_grid.data(), NK, p.iniK);
    return g;
}

void write_k_grid(const KGrid& g, const io::RunIo& rio) {
    auto f = rio.open("K_grid.txt", io::Mode::Replace);
    for (int i = 1; i <= g.NK(); ++i) f.F(g.K_grid(i), 16, 4);
    f.close();
}

}  // namespace olg
