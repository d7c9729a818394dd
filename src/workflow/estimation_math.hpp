// The arithmetic of a simulated method of moments estimate, apart from the
// runs that produce the moments: the weighting of the moment mismatch, the
// central-difference Jacobian of the moments, the sandwich covariance of the
// estimates with its standard errors and correlations, the sensitivity of the
// estimates to the moments, the test of over-identifying restrictions and the
// conditioning of the Jacobian.
//
// Notation: k parameters θ, m moments. g(θ) = m_sim(θ) − m_data is the
// mismatch, G = ∂m_sim/∂θ' (m×k) its Jacobian, W (m×m) the weighting, and
// the mismatch's noise is  Ω/N + Σ_sim/S: the covariance of the data moments
// plus that of the average of S simulated economies (Σ_sim is the covariance
// of one economy's moments).
//
// Every function is pure. Shapes that do not fit, and matrices that cannot be
// inverted, throw std::invalid_argument with the reason.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace olg::workflow {

// A dense matrix, stored row by row.
struct Matrix {
    size_t rows = 0;
    size_t cols = 0;
    std::vector<double> a;

    Matrix() = default;
    Matrix(size_t r, size_t c, double fill = 0.0) : rows(r), cols(c), a(r * c, fill) {}
    double& operator()(size_t i, size_t j) { return a[i * cols + j]; }
    double operator()(size_t i, size_t j) const { return a[i * cols + j]; }
};

Matrix identity_matrix(size_t n);
Matrix diagonal_matrix(const std::vector<double>& d);
Matrix transpose(const Matrix& x);
Matrix multiply(const Matrix& x, const Matrix& y);
Matrix add(const Matrix& x, const Matrix& y);
Matrix scale(const Matrix& x, double f);
std::vector<double> multiply(const Matrix& x, const std::vector<double>& v);

// The inverse of a square matrix (LU with partial pivoting, LAPACK DGESV);
// throws when it is singular to working precision (reciprocal condition
// number below 1e-14, by DGECON).
Matrix inverse(const Matrix& x);

// Whether a symmetric matrix is positive definite (its Cholesky
// factorisation exists, LAPACK DPOTRF); only the lower triangle is read.
bool positive_definite(const Matrix& x);

// The singular values of x, largest first (LAPACK DGESVD).
std::vector<double> singular_values(const Matrix& x);

// The largest singular value over the smallest: infinity when x has fewer
// independent columns than it has columns.
double condition_number(const Matrix& x);

// The sample covariance (denominator n − 1) of n draws of a vector of
// moments, one draw per entry; n ≥ 2 and draws of equal length.
Matrix sample_covariance(const std::vector<std::vector<double>>& draws);

// The covariance of the mismatch: Ω/N + Σ_sim/S, with the data moments'
// covariance Ω/N given as is, Σ_sim that of one simulated economy and S ≥ 1
// economies averaged at every evaluation.
Matrix mismatch_covariance(const Matrix& data_covariance, const Matrix& simulated_covariance,
                           int replications);

// The weighting of the moment mismatch.
enum class Weighting { identity, diagonal, optimal };

// "identity", "diagonal" or "optimal"; nothing for any other text.
std::optional<Weighting> parse_weighting(std::string_view name);
std::string_view weighting_name(Weighting w);

// The weighting matrix from the mismatch's covariance C: I, the inverse of
// C's diagonal, or C's inverse.
Matrix weighting_matrix(Weighting w, const Matrix& mismatch_cov);

// The points at which the central-difference Jacobian evaluates the
// moments, in this order: θ + h_j e_j, then θ − h_j e_j, for j = 0 … k−1
// (the pair of parameter j at 2j and 2j + 1).
std::vector<std::vector<double>> jacobian_points(const std::vector<double>& theta,
                                                 const std::vector<double>& steps);

// The Jacobian (m×k) from the moments at jacobian_points(θ, steps), in that
// order: column j is (m(θ + h_j e_j) − m(θ − h_j e_j)) / (2 h_j).
Matrix jacobian_from_points(const std::vector<std::vector<double>>& moments,
                            const std::vector<double>& steps);

using MomentFunction = std::function<std::vector<double>(const std::vector<double>&)>;

// The central-difference Jacobian of a moment function at θ.
Matrix central_difference_jacobian(const MomentFunction& moments, const std::vector<double>& theta,
                                   const std::vector<double>& steps);

// How far each step moves the moments above their noise: entry (i, j) is
// |m_i(θ + h_j e_j) − m_i(θ − h_j e_j)| over the standard deviation of
// moment i in the average of S economies, sqrt(Σ_sim,ii / S). The largest
// entry of column j says whether parameter j's step is well above the noise.
Matrix step_signal_to_noise(const std::vector<std::vector<double>>& moments,
                            const Matrix& simulated_covariance, int replications);

// (G'WG)⁻¹, k×k.
Matrix bread(const Matrix& G, const Matrix& W);

// The sandwich covariance of the estimates,
//   V = (G'WG)⁻¹ G'W C W G (G'WG)⁻¹,  C = Ω/N + Σ_sim/S.
Matrix sandwich_covariance(const Matrix& G, const Matrix& W, const Matrix& mismatch_cov);

// The square roots of V's diagonal; throws on a negative variance.
std::vector<double> standard_errors(const Matrix& V);

// V scaled to correlations: V_ij / (se_i se_j); throws on a zero variance.
Matrix correlation(const Matrix& V);

// The sensitivity of the estimates to the moments, Λ = −(G'WG)⁻¹ G'W (k×m):
// a small change dg of the mismatch moves the estimates by Λ dg, so a change
// dm of the data moments moves them by −Λ dm.
Matrix sensitivity(const Matrix& G, const Matrix& W);

// How far the estimates move when a data moment rises by one standard
// error: entry (i, j) is −Λ_ij se_j, the movement of parameter i when data
// moment j rises by se_j (the model matching it again).
Matrix scaled_sensitivity(const Matrix& lambda, const std::vector<double>& moment_se);

// One Gauss–Newton step on the objective g'Wg from θ:  θ + Λ g(θ).
// Exact in one step when the moments are linear in θ.
std::vector<double> gauss_newton_step(const std::vector<double>& theta, const Matrix& G,
                                      const Matrix& W, const std::vector<double>& mismatch);

// The objective g'Wg.
double moment_objective(const std::vector<double>& mismatch, const Matrix& W);

// The test of over-identifying restrictions: J = g'Wg at the estimate with
// the optimal weighting, chi-square with m − k degrees of freedom under a
// correct model; nothing when m ≤ k.
struct JTest {
    double statistic = 0;
    int degrees_of_freedom = 0;
    double p_value = 0;  // P(χ² ≥ J)
};
std::optional<JTest> j_test(const std::vector<double>& mismatch, const Matrix& optimal_W,
                            size_t parameters);

}  // namespace olg::workflow
