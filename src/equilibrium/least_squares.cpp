/*
 * Fits Y on the columns of X with two calls to dgelsy_, the first for the workspace size and the
 * second for the solution. The solver overwrites its matrix and its right-hand side, so both are
 * copied first. The coefficients come back in the leading entries of the right-hand side copy, and
 * the sums of squares are then taken from the caller's unchanged Y and X.
 */
#include "equilibrium/least_squares.hpp"

#include <algorithm>
#include <string>

#include "io/errors.hpp"

extern "C" void dgelsy_(const int* m, const int* n, const int* nrhs, double* a, const int* lda,
                        double* b, const int* ldb, int* jpvt, const double* rcond, int* rank,
                        double* work, const int* lwork, int* info);

namespace olg {

namespace {
constexpr double kRcond = 1e-12;
}

LeastSquaresFit least_squares(int nobs, const double* Y, int nind, const double* X, int ldx) {
    const int m = nobs, n = nind, nrhs = 1;
    const int lda = std::max(1, m);
    // This buffer holds m observations on entry and n coefficients on exit, so it needs the larger
    // count: m = 5 and n = 14 give 14.
    const int ldb = std::max({1, m, n});
    std::vector<double> a(static_cast<size_t>(lda) * static_cast<size_t>(n));
    // Closes the gap between columns when ldx exceeds m. With ldx = 100 and m = 99, column 1
    // starts at 100 in X but at 99 in a.
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < m; ++i)
            a[static_cast<size_t>(i) + static_cast<size_t>(lda) * static_cast<size_t>(j)] =
                X[static_cast<size_t>(i) + static_cast<size_t>(ldx) * static_cast<size_t>(j)];
    std::vector<double> b(static_cast<size_t>(ldb), 0.0);
    std::copy(Y, Y + m, b.begin());
    std::vector<int> jpvt(static_cast<size_t>(n), 0);  // every column free to move
    const double rcond = kRcond;
    int rank = 0, info = 0;

    // Workspace query first, then the solve.
    double wq = 0.0;
    // A length of -1 makes dgelsy_ report its preferred workspace size in wq without solving, so a
    // and b are still intact for the second call.
    int lwork = -1;
    dgelsy_(&m, &n, &nrhs, a.data(), &lda, b.data(), &ldb, jpvt.data(), &rcond, &rank, &wq, &lwork,
            &info);
    if (info != 0) throw ModelError("least squares: workspace query failed, info " + std::to_string(info));
    lwork = static_cast<int>(wq);
    std::vector<double> work(static_cast<size_t>(std::max(1, lwork)));
    dgelsy_(&m, &n, &nrhs, a.data(), &lda, b.data(), &ldb, jpvt.data(), &rcond, &rank, work.data(),
            &lwork, &info);
    if (info != 0) throw ModelError("least squares failed, info " + std::to_string(info));

    LeastSquaresFit r;
    r.B.assign(b.begin(), b.begin() + n);
    r.rank = rank;
    for (int i = 0; i < m; ++i) r.SST += Y[i] * Y[i];
    for (int i = 0; i < m; ++i) {
        double fit = 0.0;
        for (int j = 0; j < n; ++j)
            fit += X[static_cast<size_t>(i) + static_cast<size_t>(ldx) * static_cast<size_t>(j)] *
                   r.B[static_cast<size_t>(j)];
        const double res = Y[i] - fit;
        r.SSE += res * res;
    }
    return r;
}

}  // namespace olg
