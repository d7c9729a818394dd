// Ordinary least squares without an intercept, by LAPACK's complete
// orthogonal factorisation (DGELSY: QR with column pivoting, rank decided
// with RCOND = 1e-12, minimum-norm solution when the regressors are
// linearly dependent).
#pragma once

#include <vector>

namespace olg {

struct LeastSquaresFit {
    std::vector<double> B;  // one coefficient per column of X, in column order
    double SST = 0;         // sum of Y squared (taken about zero)
    double SSE = 0;         // sum of squared residuals Y - X B
    int rank = 0;           // numerical rank of X
};

// Y holds nobs values; X is column-major with leading dimension ldx and
// nind columns. Neither is changed. Throws ModelError if LAPACK reports a
// failure.
LeastSquaresFit least_squares(int nobs, const double* Y, int nind, const double* X, int ldx);

}  // namespace olg
