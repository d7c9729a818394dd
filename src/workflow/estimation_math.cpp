/*
 * Turns simulated and data moments into parameter estimates' uncertainty and a test of fit, using
 * small dense matrices and LAPACK. Matrices are stored by rows while LAPACK reads by columns, so
 * the factorising routines transpose or swap triangles at that border. Evaluation points come
 * first; the moments simulated there, in the same order, become the Jacobian. The mismatch's
 * covariance gives the weighting, and Jacobian and weighting together feed the covariance of the
 * estimates, their sensitivity and the Gauss-Newton step. No state is kept between calls, so the
 * caller must carry the same steps, weighting and replication count from one stage to the next.
 */
#include "workflow/estimation_math.hpp"

#include <algorithm>
#include <boost/math/distributions/chi_squared.hpp>
#include <cmath>
#include <limits>
#include <stdexcept>

extern "C" {
// Fortran LAPACK routines take their arguments by pointer and expect matrices column by column.
// The outcome comes back in info: zero for success, negative for a bad argument, positive for a
// numerical failure.
void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a,
             const int* lda, double* s, double* u, const int* ldu, double* vt, const int* ldvt,
             double* work, const int* lwork, int* info);
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetrs_(const char* trans, const int* n, const int* nrhs, const double* a, const int* lda,
             const int* ipiv, double* b, const int* ldb, int* info);
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info);
void dgecon_(const char* norm, const int* n, const double* a, const int* lda, const double* anorm,
             double* rcond, double* work, int* iwork, int* info);
}

namespace olg::workflow {

namespace {

// Below this reciprocal condition number a matrix counts as singular.
constexpr double kSingular = 1e-14;

[[noreturn]] void fail(const std::string& what) { throw std::invalid_argument(what); }

std::string shape(const Matrix& x) {
    return std::to_string(x.rows) + "x" + std::to_string(x.cols);
}

// The text in what opens the message, so it has to read as the subject of the sentence.
void require_square(const Matrix& x, const char* what) {
    if (x.rows != x.cols) fail(std::string(what) + " must be square, not " + shape(x));
}

}  // namespace

Matrix identity_matrix(size_t n) {
    Matrix r(n, n);
    for (size_t i = 0; i < n; ++i) r(i, i) = 1.0;
    return r;
}

Matrix diagonal_matrix(const std::vector<double>& d) {
    Matrix r(d.size(), d.size());
    for (size_t i = 0; i < d.size(); ++i) r(i, i) = d[i];
    return r;
}

Matrix transpose(const Matrix& x) {
    Matrix r(x.cols, x.rows);
    for (size_t i = 0; i < x.rows; ++i)
        for (size_t j = 0; j < x.cols; ++j) r(j, i) = x(i, j);
    return r;
}

// The loops run i, l, j so that the inner one walks along a row of y and a row of r, which lie
// contiguously in memory. Accumulating with += relies on the constructor having filled r with
// zeros.
Matrix multiply(const Matrix& x, const Matrix& y) {
    if (x.cols != y.rows) fail("cannot multiply a " + shape(x) + " matrix by a " + shape(y) + " one");
    Matrix r(x.rows, y.cols);
    for (size_t i = 0; i < x.rows; ++i)
        for (size_t l = 0; l < x.cols; ++l) {
            const double xil = x(i, l);
            for (size_t j = 0; j < y.cols; ++j) r(i, j) += xil * y(l, j);
        }
    return r;
}

std::vector<double> multiply(const Matrix& x, const std::vector<double>& v) {
    if (x.cols != v.size())
        fail("cannot multiply a " + shape(x) + " matrix by a vector of " + std::to_string(v.size()));
    std::vector<double> r(x.rows, 0.0);
    for (size_t i = 0; i < x.rows; ++i)
        for (size_t j = 0; j < x.cols; ++j) r[i] += x(i, j) * v[j];
    return r;
}

Matrix add(const Matrix& x, const Matrix& y) {
    if (x.rows != y.rows || x.cols != y.cols)
        fail("cannot add a " + shape(x) + " matrix to a " + shape(y) + " one");
    Matrix r = x;
    for (size_t i = 0; i < r.a.size(); ++i) r.a[i] += y.a[i];
    return r;
}

Matrix scale(const Matrix& x, double f) {
    Matrix r = x;
    for (double& v : r.a) v *= f;
    return r;
}

// Factorises the matrix, estimates its conditioning from the factors, then solves against the
// identity. The conditioning check sits before the solve so that a nearly singular matrix throws
// instead of returning huge, meaningless entries.
Matrix inverse(const Matrix& x) {
    require_square(x, "a matrix to invert");
    const int n = static_cast<int>(x.rows);
    if (n == 0) return x;
    // LAPACK is column-major: hand it the transpose and take back the
    // transpose of its inverse, which is the inverse.
    std::vector<double> lu = transpose(x).a;
    std::vector<int> ipiv(static_cast<size_t>(n));
    // Has to be taken before dgetrf_ overwrites lu with the factors, because dgecon_ needs the
    // norm of the original matrix. For rows (1, 2) and (3, 4) the buffer holds 1, 3, 2, 4, the
    // column sums are 4 and 6, and the norm is 6.
    double anorm = 0.0;  // 1-norm of the matrix LAPACK sees: largest column sum
    for (int j = 0; j < n; ++j) {
        double col = 0.0;
        for (int i = 0; i < n; ++i) col += std::fabs(lu[static_cast<size_t>(j * n + i)]);
        if (!(col <= anorm)) anorm = col;  // a NaN entry makes the norm NaN
    }
    if (!std::isfinite(anorm)) fail("a matrix to invert has an entry that is not a finite number");
    int info = 0;
    dgetrf_(&n, &n, lu.data(), &n, ipiv.data(), &info);
    // A positive info means an exactly zero pivot. A matrix that is singular but for rounding gets
    // past this and is left to the reciprocal condition number below.
    if (info > 0) fail("the matrix is singular");
    if (info < 0) fail("matrix inversion failed, LAPACK info " + std::to_string(info));
    double rcond = 0.0;
    // dgecon_ requires 4n doubles and n integers of scratch space.
    std::vector<double> work(static_cast<size_t>(4 * n));
    std::vector<int> iwork(static_cast<size_t>(n));
    const char norm = '1';
    dgecon_(&norm, &n, lu.data(), &n, &anorm, &rcond, work.data(), iwork.data(), &info);
    // Written as a negated comparison so that a NaN estimate is refused as well.
    if (info != 0 || !(rcond >= kSingular))
        fail("the matrix is singular to working precision (reciprocal condition number " +
             std::to_string(rcond) + ")");
    // The right-hand side starts as the identity, whose layout is the same by rows and by columns;
    // dgetrs_ overwrites it with the solution.
    std::vector<double> b = identity_matrix(x.rows).a;
    const char trans = 'N';
    dgetrs_(&trans, &n, &n, lu.data(), &n, ipiv.data(), b.data(), &n, &info);
    if (info != 0) fail("matrix inversion failed, LAPACK info " + std::to_string(info));
    // The solution lies column by column, so read as a row-major Matrix it is the inverse
    // transposed, which the last transpose undoes.
    Matrix r(x.rows, x.rows);
    r.a = std::move(b);
    return transpose(r);
}

// Tries a Cholesky factorisation and reports whether it went through. Symmetry is the caller's
// duty: the factorisation reads one triangle and does not notice a different other one.
bool positive_definite(const Matrix& x) {
    require_square(x, "a matrix to factorise");
    const int n = static_cast<int>(x.rows);
    // An empty matrix counts as not positive definite, so callers get false rather than an
    // exception.
    if (n == 0) return false;
    for (double v : x.a)
        if (!std::isfinite(v)) return false;
    // Row-major lower triangle = column-major upper triangle.
    std::vector<double> a = x.a;
    // With 'U' on the row-major copy, dpotrf_ reads x's lower triangle. It works in place, hence
    // the copy, and gives a positive info when a leading minor is not positive.
    const char uplo = 'U';
    int info = 0;
    dpotrf_(&uplo, &n, a.data(), &n, &info);
    return info == 0;
}

std::vector<double> singular_values(const Matrix& x) {
    const int m = static_cast<int>(x.rows), n = static_cast<int>(x.cols);
    // An empty matrix has no singular values; condition_number relies on the empty result to
    // refuse it.
    if (m == 0 || n == 0) return {};
    std::vector<double> a = transpose(x).a;  // column-major
    for (double v : a)
        if (!std::isfinite(v)) fail("a matrix has an entry that is not a finite number");
    std::vector<double> s(static_cast<size_t>(std::min(m, n)));
    // 'N' for both jobs asks for the values without the vectors, so U and V' are not referenced
    // and a dummy with leading dimension 1 is enough.
    const char job = 'N';
    const int one = 1;
    double dummy = 0.0, wq = 0.0;
    // A workspace length of -1 makes the first call a query: it writes the best length to wq and
    // leaves a intact for the second call, which does destroy it.
    int lwork = -1, info = 0;
    dgesvd_(&job, &job, &m, &n, a.data(), &m, s.data(), &dummy, &one, &dummy, &one, &wq, &lwork,
            &info);
    if (info != 0) fail("singular value workspace query failed, LAPACK info " + std::to_string(info));
    lwork = std::max(1, static_cast<int>(wq));
    std::vector<double> work(static_cast<size_t>(lwork));
    dgesvd_(&job, &job, &m, &n, a.data(), &m, s.data(), &dummy, &one, &dummy, &one, work.data(),
            &lwork, &info);
    if (info != 0) fail("singular value decomposition failed, LAPACK info " + std::to_string(info));
    return s;
}

double condition_number(const Matrix& x) {
    const std::vector<double> s = singular_values(x);
    if (s.empty()) fail("the condition number of an empty matrix");
    // A matrix with fewer rows than columns yields as many values as it has rows, and these can
    // all be positive although the columns are dependent. It is therefore given infinity without
    // looking at the ratio.
    if (x.rows < x.cols || s.back() == 0.0) return std::numeric_limits<double>::infinity();
    return s.front() / s.back();
}

// Finishes the means first, then sums the products of deviations over the draws. For one moment
// with draws 1 and 3 the mean is 2, the squared deviations sum to 2, and dividing by 2 - 1 gives
// 2.
Matrix sample_covariance(const std::vector<std::vector<double>>& draws) {
    if (draws.size() < 2) fail("a sample covariance needs at least two draws");
    const size_t m = draws.front().size();
    for (const auto& d : draws)
        if (d.size() != m) fail("draws of a sample covariance differ in length");
    const double n = static_cast<double>(draws.size());
    std::vector<double> mean(m, 0.0);
    for (const auto& d : draws)
        for (size_t i = 0; i < m; ++i) mean[i] += d[i];
    for (double& v : mean) v /= n;
    Matrix c(m, m);
    for (const auto& d : draws)
        for (size_t i = 0; i < m; ++i)
            for (size_t j = 0; j < m; ++j) c(i, j) += (d[i] - mean[i]) * (d[j] - mean[j]);
    return scale(c, 1.0 / (n - 1.0));
}

// Averaging independent economies shrinks the simulation part alone. With a data variance of 0.04,
// a simulated one of 0.02 and 2 replications the result is 0.04 + 0.01 = 0.05. A simulated matrix
// of another shape is refused by add.
Matrix mismatch_covariance(const Matrix& data_covariance, const Matrix& simulated_covariance,
                           int replications) {
    if (replications < 1) fail("the number of replications must be at least 1");
    require_square(data_covariance, "the data moments' covariance");
    return add(data_covariance, scale(simulated_covariance, 1.0 / static_cast<double>(replications)));
}

// The match is exact and case-sensitive, so "Optimal" gives nothing. These names must stay in step
// with weighting_name.
std::optional<Weighting> parse_weighting(std::string_view name) {
    if (name == "identity") return Weighting::identity;
    if (name == "diagonal") return Weighting::diagonal;
    if (name == "optimal") return Weighting::optimal;
    return std::nullopt;
}

std::string_view weighting_name(Weighting w) {
    switch (w) {
        case Weighting::identity: return "identity";
        case Weighting::diagonal: return "diagonal";
        case Weighting::optimal: return "optimal";
    }
    return "";
}

Matrix weighting_matrix(Weighting w, const Matrix& mismatch_cov) {
    require_square(mismatch_cov, "the mismatch's covariance");
    switch (w) {
        // Identity weighting takes just the number of moments from the covariance; the variances
        // play no part.
        case Weighting::identity: return identity_matrix(mismatch_cov.rows);
        case Weighting::diagonal: {
            std::vector<double> d(mismatch_cov.rows);
            for (size_t i = 0; i < d.size(); ++i) {
                // Refuses zero, negative and NaN variances before the division; the message counts
                // moments from 1.
                if (!(mismatch_cov(i, i) > 0.0))
                    fail("moment " + std::to_string(i + 1) +
                         " has no positive variance to weight it by");
                // A variance of 0.25 becomes a weight of 4, so noisier moments count for less.
                d[i] = 1.0 / mismatch_cov(i, i);
            }
            return diagonal_matrix(d);
        }
        case Weighting::optimal: return inverse(mismatch_cov);
    }
    return {};
}

// For θ = (1, 2) and steps (0.1, 0.5) the points are (1.1, 2), (0.9, 2), (1, 2.5) and (1, 1.5).
// Bounds are not known here, so the caller has to pick steps that keep the points admissible.
std::vector<std::vector<double>> jacobian_points(const std::vector<double>& theta,
                                                 const std::vector<double>& steps) {
    if (steps.size() != theta.size()) fail("one difference step per parameter is needed");
    std::vector<std::vector<double>> points;
    points.reserve(2 * theta.size());
    for (size_t j = 0; j < theta.size(); ++j) {
        // The step later becomes a divisor in jacobian_from_points, so zero is refused here, and
        // NaN with it.
        if (!(steps[j] > 0.0)) fail("the difference step of parameter " + std::to_string(j + 1) +
                                    " must be positive");
        std::vector<double> up = theta, down = theta;
        up[j] = theta[j] + steps[j];
        down[j] = theta[j] - steps[j];
        points.push_back(std::move(up));
        points.push_back(std::move(down));
    }
    return points;
}

// The steps must be the ones that produced the points, since the divisor is built from them.
// Moments of 1.3 and 0.9 at a step of 0.1 give 0.4 / 0.2 = 2.
Matrix jacobian_from_points(const std::vector<std::vector<double>>& moments,
                            const std::vector<double>& steps) {
    const size_t k = steps.size();
    if (moments.size() != 2 * k) fail("the Jacobian needs the moments at two points per parameter");
    // With no parameters there is no first entry to measure, so the size is taken as zero.
    const size_t m = k == 0 ? 0 : moments.front().size();
    for (const auto& v : moments)
        if (v.size() != m) fail("the moments at the Jacobian's points differ in number");
    Matrix G(m, k);
    for (size_t j = 0; j < k; ++j)
        for (size_t i = 0; i < m; ++i)
            G(i, j) = (moments[2 * j][i] - moments[2 * j + 1][i]) / (2.0 * steps[j]);
    return G;
}

Matrix central_difference_jacobian(const MomentFunction& moments, const std::vector<double>& theta,
                                   const std::vector<double>& steps) {
    std::vector<std::vector<double>> values;
    // Calls the moment function 2k times, one point after another; an exception from it passes
    // through to the caller.
    for (const auto& p : jacobian_points(theta, steps)) values.push_back(moments(p));
    return jacobian_from_points(values, steps);
}

Matrix step_signal_to_noise(const std::vector<std::vector<double>>& moments,
                            const Matrix& simulated_covariance, int replications) {
    if (replications < 1) fail("the number of replications must be at least 1");
    if (moments.size() % 2 != 0) fail("the Jacobian's points come in pairs");
    const size_t k = moments.size() / 2;
    const size_t m = simulated_covariance.rows;
    require_square(simulated_covariance, "the simulated moments' covariance");
    Matrix r(m, k);
    for (size_t j = 0; j < k; ++j) {
        if (moments[2 * j].size() != m || moments[2 * j + 1].size() != m)
            fail("the moments at the Jacobian's points differ in number");
        for (size_t i = 0; i < m; ++i) {
            const double sd =
                std::sqrt(simulated_covariance(i, i) / static_cast<double>(replications));
            const double move = std::fabs(moments[2 * j][i] - moments[2 * j + 1][i]);
            // A moment with zero variance gets infinity whatever its move, which avoids dividing
            // by zero.
            r(i, j) = sd > 0.0 ? move / sd : std::numeric_limits<double>::infinity();
        }
    }
    return r;
}

Matrix bread(const Matrix& G, const Matrix& W) {
    require_square(W, "the weighting matrix");
    if (W.rows != G.rows)
        fail("the weighting matrix is " + shape(W) + " for " + std::to_string(G.rows) + " moments");
    const Matrix GtW = multiply(transpose(G), W);
    return inverse(multiply(GtW, G));
}

Matrix sandwich_covariance(const Matrix& G, const Matrix& W, const Matrix& mismatch_cov) {
    const Matrix B = bread(G, W);
    const Matrix GtW = multiply(transpose(G), W);
    const Matrix meat = multiply(multiply(GtW, mismatch_cov), transpose(GtW));
    Matrix V = multiply(multiply(B, meat), B);
    // Symmetric in exact arithmetic: make it so in floating point.
    for (size_t i = 0; i < V.rows; ++i)
        for (size_t j = i + 1; j < V.cols; ++j) {
            const double s = 0.5 * (V(i, j) + V(j, i));
            V(i, j) = s;
            V(j, i) = s;
        }
    return V;
}

std::vector<double> standard_errors(const Matrix& V) {
    require_square(V, "a covariance matrix");
    std::vector<double> se(V.rows);
    for (size_t i = 0; i < V.rows; ++i) {
        // A zero variance passes and gives a standard error of 0; NaN fails the comparison and
        // throws.
        if (!(V(i, i) >= 0.0))
            fail("parameter " + std::to_string(i + 1) + " has a negative or undefined variance");
        se[i] = std::sqrt(V(i, i));
    }
    return se;
}

Matrix correlation(const Matrix& V) {
    const std::vector<double> se = standard_errors(V);
    Matrix r(V.rows, V.cols);
    for (size_t i = 0; i < V.rows; ++i) {
        if (!(se[i] > 0.0)) fail("parameter " + std::to_string(i + 1) + " has a zero variance");
        // The diagonal is set to exactly 1 instead of being left to rounding. Variances 4 and 9
        // with covariance 3 give 3 / (2 · 3) = 0.5.
        for (size_t j = 0; j < V.cols; ++j) r(i, j) = i == j ? 1.0 : V(i, j) / (se[i] * se[j]);
    }
    return r;
}

Matrix sensitivity(const Matrix& G, const Matrix& W) {
    return scale(multiply(multiply(bread(G, W), transpose(G)), W), -1.0);
}

Matrix scaled_sensitivity(const Matrix& lambda, const std::vector<double>& moment_se) {
    if (moment_se.size() != lambda.cols)
        fail("one standard error per moment is needed to scale the sensitivity");
    Matrix r(lambda.rows, lambda.cols);
    // The sign flips because the mismatch is simulated minus data, so a higher data moment lowers
    // it. An entry of -0.5 with a standard error of 0.2 gives +0.1.
    for (size_t i = 0; i < lambda.rows; ++i)
        for (size_t j = 0; j < lambda.cols; ++j) r(i, j) = -lambda(i, j) * moment_se[j];
    return r;
}

std::vector<double> gauss_newton_step(const std::vector<double>& theta, const Matrix& G,
                                      const Matrix& W, const std::vector<double>& mismatch) {
    if (theta.size() != G.cols) fail("the Jacobian has a column per parameter");
    const std::vector<double> d = multiply(sensitivity(G, W), mismatch);
    std::vector<double> r = theta;
    for (size_t j = 0; j < r.size(); ++j) r[j] += d[j];
    return r;
}

double moment_objective(const std::vector<double>& mismatch, const Matrix& W) {
    const std::vector<double> Wg = multiply(W, mismatch);
    double q = 0.0;
    for (size_t i = 0; i < mismatch.size(); ++i) q += mismatch[i] * Wg[i];
    return q;
}

std::optional<JTest> j_test(const std::vector<double>& mismatch, const Matrix& optimal_W,
                            size_t parameters) {
    // Without more moments than parameters there is nothing left to test. Returning here also
    // keeps the unsigned subtraction below from wrapping around.
    if (mismatch.size() <= parameters) return std::nullopt;
    JTest t;
    t.statistic = moment_objective(mismatch, optimal_W);
    if (!(t.statistic >= 0.0) || !std::isfinite(t.statistic)) fail("the J statistic is negative or not finite: the weighting is not positive definite");
    t.degrees_of_freedom = static_cast<int>(mismatch.size() - parameters);
    const boost::math::chi_squared chi2(static_cast<double>(t.degrees_of_freedom));
    // The complement computes the upper tail directly, which keeps small p-values accurate where 1
    // - cdf would lose digits. Five moments and three parameters leave 2 degrees of freedom, and a
    // statistic of 4 then gives exp(-2), about 0.135.
    t.p_value = boost::math::cdf(boost::math::complement(chi2, t.statistic));
    return t;
}

}  // namespace olg::workflow
