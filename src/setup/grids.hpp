// The house, debt and aggregate grids, and the interpolation rule used on
// every increasing grid of the model.
#pragma once

#include "io/run_io.hpp"
#include "setup/dims.hpp"
#include "setup/one_based.hpp"
#include "setup/params.hpp"

namespace olg {

// Bracketing nodes and linear-interpolation weights of a value on a grid:
// the interpolated value of f is w[0] f(idx[0]) + w[1] f(idx[1]).
struct Bracket {
    double w[2];
    int idx[2];  // 1-based, idx[1] = idx[0] + 1
};

// The bracket (lo, lo + 1) of x with its weights, clamped at the ends of
// the bracket: below node lo the weights are (1, 0), above node lo + 1
// (0, 1). `grid` is a 1-based view: grid[0] is node 1.
inline Bracket bracket_at(const double* grid, int lo, double x) {
    const int j = lo + 1;
    Bracket b;
    b.idx[0] = j - 1;
    b.idx[1] = j;
    const double d = grid[j - 1] - grid[j - 2];
    b.w[1] = (x - grid[j - 2]) / d;
    b.w[0] = (grid[j - 1] - x) / d;
    if (b.w[1] < 0.0) {
        b.w[1] = 0.0;
        b.w[0] = 1.0;
    }
    if (b.w[0] < 0.0) {
        b.w[1] = 1.0;
        b.w[0] = 0.0;
    }
    return b;
}

// Locates x among grid(1..n) by bisection and clamps at the ends: below
// the first node the weights are (1, 0) on nodes (1, 2), above the last
// node (0, 1) on (n - 1, n). A value equal to a node moves the lower index
// up; a non-number moves the upper index down.
inline Bracket interpolation_bracket(const double* grid, int n, double x) {
    int lo = 1, hi = n;
    while (hi - lo > 1) {
        int mid = (hi + lo) / 2;
        if (!(x >= grid[mid - 1])) {
            hi = mid;
        } else {
            lo = mid;
        }
    }
    return bracket_at(grid, lo, x);
}

// Grids built once per run. The house grids hold NHMAX points per type and
// the debt grids NBMAX; a type uses its first NH(type) and NB(type).
struct Grids {
    GridSizes sizes;
    DynMat1<double> h;       // house sizes (point 1 is no house), (NHMAX, NTYPE)
    DynMat1<double> b;       // debt levels (negative = savings), (NBMAX, NTYPE)
    DynMat1<double> dflag;   // 1 at the zero and debt points
    Vec1<int, NTYPE> izero;  // index of b = 0
    Vec1<double, NHAGG> H_grid;  // aggregate housing grid (recorded only)
    int nb(int type) const { return sizes.nb(type); }
    int nh(int type) const { return sizes.nh(type); }
};

Grids build_grids(const Params& p);

// The smallest and the largest house of a type's house grid (point 1, no
// house, aside).
struct HouseGridEnds {
    double smallest, largest;
};
HouseGridEnds house_grid_ends(const Params& p, int type);

// Top of the aggregate housing grid; it also splits the debt grids.
double aggregate_housing_top(const Params& p);

// Where the debt grid of `type` with nb points splits into savings and debt
// points: nb MAX_S / (4 Hmax + MAX_S), Hmax the top of the aggregate
// housing grid. Its integer part less one is the number of savings points.
double debt_grid_split(const Params& p, int type, int nb);
int savings_points(const Params& p, int type, int nb);

// The aggregate capital grid of one iteration and the position of iniK on it.
struct KGrid {
    DynVec1<double> K_grid;  // NK points
    Bracket ini{};  // wKini, iKini
    int NK() const { return K_grid.size(); }
    double wKini(int j) const { return ini.w[j - 1]; }
    int iKini(int j) const { return ini.idx[j - 1]; }
};

// Prints the bounds, builds the grid of p.NK points evenly spaced from
// minK to maxK and locates iniK on it; does not write K_grid.txt (see
// write_k_grid).
KGrid kgrid_generation(const Params& p, double minK, double maxK, io::Console& console);
void write_k_grid(const KGrid& g, const io::RunIo& rio);

}  // namespace olg
