/*
 * Writes a run's configuration and grids as small text files, one per parameter or array, through
 * the RunIo it is given. Real values share one format (F with 16 and 4), and whole numbers take a
 * width chosen per file. Files are opened in Replace mode and closed before the next one is
 * opened. Scalars, per-type and per-age data go through the helpers, while the grids have their
 * own loops because the number of points can differ by type.
 */
#include "setup/parameter_files.hpp"

#include <initializer_list>
#include <span>

namespace olg {

namespace {

void real_file(const io::RunIo& rio, const char* name, std::span<const double> values) {
    auto f = rio.open(name, io::Mode::Replace);
    for (double v : values) f.F(v, 16, 4);
    f.close();
}
// Takes braced scalars such as {p.lbar}. The list lives until the call ends, so the span made over
// it stays valid while the other overload writes.
void real_file(const io::RunIo& rio, const char* name, std::initializer_list<double> values) {
    real_file(rio, name, std::span<const double>(values.begin(), values.size()));
}

void int_file(const io::RunIo& rio, const char* name, long long value, int w) {
    auto f = rio.open(name, io::Mode::Replace);
    f.I(value, w);
    f.close();
}

// A per-age array, ages 1..NAGE.
void age_file(const io::RunIo& rio, const char* name, const Vec1<double, NAGE>& a) {
    auto f = rio.open(name, io::Mode::Replace);
    for (int i = 1; i <= NAGE; ++i) f.F(a(i), 16, 4);
    f.close();
}

// A (type, age) array: ages 1..NAGE of type 1, then of type 2 and so on.
void type_age_file(const io::RunIo& rio, const char* name, const Mat1<double, NTYPE, NAGE>& a) {
    auto f = rio.open(name, io::Mode::Replace);
    // Mat1 stores the type index fastest, so writing it in storage order would interleave the
    // types; these loops keep each type's ages together.
    for (int t = 1; t <= NTYPE; ++t)
        for (int i = 1; i <= NAGE; ++i) f.F(a(t, i), 16, 4);
    f.close();
}

}  // namespace

// Each type contributes only its own nh(t) or nb(t) points: with 3 and 5 points, h.txt holds 8
// values, and a reader needs the counts to split them.
void write_grid_files(const Grids& g, const io::RunIo& rio) {
    {
        auto f = rio.open("h.txt", io::Mode::Replace);
        for (int t = 1; t <= NTYPE; ++t)
            for (int i = 1; i <= g.nh(t); ++i) f.F(g.h(i, t), 16, 4);
        f.close();
    }
    {
        auto f = rio.open("b.txt", io::Mode::Replace);
        for (int t = 1; t <= NTYPE; ++t)
            for (int i = 1; i <= g.nb(t); ++i) f.F(g.b(i, t), 16, 4);
        f.close();
    }
    // A fresh KGrid has no points; sizing it to NK also fills it with zeros.
    KGrid zeros;
    zeros.K_grid = DynVec1<double>(g.sizes.NK);
    write_k_grid(zeros, rio);
    {
        auto f = rio.open("H_grid.txt", io::Mode::Replace);
        for (int i = 1; i <= NHAGG; ++i) f.F(g.H_grid(i), 16, 4);
        f.close();
    }
}

// Needs s already filled by make_setup: a default ModelSetup would record a tax and per-age arrays
// of zeros.
void write_parameter_files(const Params& p, const ModelSetup& s, const io::RunIo& rio) {
    real_file(rio, "beta.txt", p.beta);
    type_age_file(rio, "betta.txt", s.discount);
    type_age_file(rio, "wbeta.txt", s.wbeta);
    age_file(rio, "tau.txt", s.tau);
    real_file(rio, "lbar.txt", {p.lbar});
    real_file(rio, "sigma.txt", p.sigma);
    age_file(rio, "JEI.txt", s.JEI);
    age_file(rio, "wrent.txt", s.wrent);
    real_file(rio, "sigma_z.txt", {p.sigma_z});
    real_file(rio, "rho_z.txt", {p.rho_z});
    real_file(rio, "mean_y.txt", {p.mean_y});
    real_file(rio, "M.txt", {p.M});
    real_file(rio, "minco.txt", {p.minco});
    real_file(rio, "MAX_S.txt", p.MAX_S);
    real_file(rio, "DELTAH.txt", {p.DELTAH});
    real_file(rio, "DELTAK.txt", {p.DELTAK});
    real_file(rio, "ALPHA.txt", {p.ALPHA});
    real_file(rio, "rho_a.txt", {p.rho_a});
    real_file(rio, "sigma_a.txt", {p.sigma_a});
    // Six columns just hold 999999, the upper end of NPUP's range.
    int_file(rio, "NPUP.txt", p.NPUP, 6);
    int_file(rio, "T.txt", p.periods, 5);
    int_file(rio, "ret_age.txt", ret_age, 5);
    int_file(rio, "T1.txt", kWindowPeriods, 5);
    real_file(rio, "FRACH.txt", {p.FRACH});
    real_file(rio, "COSTH.txt", {p.COSTH});
    real_file(rio, "pension.txt", {p.pension});
    real_file(rio, "tax.txt", {s.tax});
    real_file(rio, "wbequest.txt", {p.wbequest});
    real_file(rio, "rpremium.txt", {p.rpremium});
}

}  // namespace olg
