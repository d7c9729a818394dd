// The arithmetic of a simulated method of moments estimate on toy problems
// whose moments are linear in the parameters plus simulation noise drawn with
// common random numbers: the estimate, its standard errors and J against the
// closed forms of weighted least squares; the 95 % intervals' coverage of the
// truth across many simulated data sets; the sensitivity matrix against a
// re-estimate with a moved data moment; the Jacobian, the conditioning and
// the weightings on known matrices.
#include "workflow/estimation_math.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>

namespace olg::workflow {
namespace {

using Vector = std::vector<double>;

Matrix from_rows(const std::vector<Vector>& rows) {
    Matrix r(rows.size(), rows.front().size());
    for (size_t i = 0; i < r.rows; ++i)
        for (size_t j = 0; j < r.cols; ++j) r(i, j) = rows[i][j];
    return r;
}

Vector minus(const Vector& x, const Vector& y) {
    Vector r(x.size());
    for (size_t i = 0; i < x.size(); ++i) r[i] = x[i] - y[i];
    return r;
}

// A toy economy: moments A θ plus the average of S noise draws u_r, the same
// draws at every θ (common random numbers).
struct ToyModel {
    Matrix A;
    std::vector<Vector> draws;  // one per replication
    Vector operator()(const Vector& theta) const {
        Vector m = multiply(A, theta);
        for (const Vector& u : draws)
            for (size_t i = 0; i < m.size(); ++i) m[i] += u[i] / static_cast<double>(draws.size());
        return m;
    }
};

// One parameter, three moments, independent noise, optimal weighting: the
// estimate is weighted least squares with weights 1/c_i, c_i = s_i² + σ_i²/S.
TEST(EstimationMath, KnownAnswerOnALinearToy) {
    const Vector a{1.0, 2.0, -0.5};
    const Vector se{0.1, 0.3, 0.2};     // data moments' standard errors
    const Vector sigma{0.2, 0.1, 0.4};  // one economy's noise
    const int S = 4;
    ToyModel model{from_rows({{a[0]}, {a[1]}, {a[2]}}), {}};
    for (int r = 0; r < S; ++r)
        model.draws.push_back({0.01 * (r + 1), -0.02 * r, 0.03 * (r % 2)});
    const Vector data{0.52, 1.13, -0.31};

    Vector se2, var_sim;
    for (size_t i = 0; i < 3; ++i) {
        se2.push_back(se[i] * se[i]);
        var_sim.push_back(sigma[i] * sigma[i]);
    }
    const Matrix C = mismatch_covariance(diagonal_matrix(se2), diagonal_matrix(var_sim), S);
    const Matrix W = weighting_matrix(Weighting::optimal, C);
    const Vector start{2.0};
    const Matrix G = central_difference_jacobian(model, start, {0.01});
    const Vector theta = gauss_newton_step(start, G, W, minus(model(start), data));
    const Matrix V = sandwich_covariance(G, W, C);
    const Vector mismatch = minus(model(theta), data);
    const auto J = j_test(mismatch, W, 1);

    // The closed forms.
    const Vector u = model({0.0});  // the averaged noise
    double swa2 = 0, swad = 0;
    Vector w(3);
    for (size_t i = 0; i < 3; ++i) {
        w[i] = 1.0 / (se2[i] + var_sim[i] / S);
        swa2 += w[i] * a[i] * a[i];
        swad += w[i] * a[i] * (data[i] - u[i]);
    }
    const double theta_hat = swad / swa2;
    double j = 0;
    for (size_t i = 0; i < 3; ++i) {
        const double e = a[i] * theta_hat + u[i] - data[i];
        j += w[i] * e * e;
    }
    EXPECT_NEAR(G(0, 0), a[0], 1e-12);
    EXPECT_NEAR(G(2, 0), a[2], 1e-12);
    EXPECT_NEAR(theta[0], theta_hat, 1e-12);
    EXPECT_NEAR(standard_errors(V)[0], 1.0 / std::sqrt(swa2), 1e-12);
    ASSERT_TRUE(J.has_value());
    EXPECT_EQ(J->degrees_of_freedom, 2);
    EXPECT_NEAR(J->statistic, j, 1e-10);
    EXPECT_NEAR(J->p_value, std::exp(-j / 2.0), 1e-12);  // chi-square with 2 degrees of freedom
    EXPECT_GT(J->statistic, 0.1);                         // a case where J is not trivially 0
    // Just identified: no test of fit.
    EXPECT_FALSE(j_test({0.1}, identity_matrix(1), 1).has_value());
}

// Moving data moment j by its standard error and estimating again moves the
// estimates by column j of the scaled sensitivity matrix.
TEST(EstimationMath, ScaledSensitivityIsTheMoveOfAReestimate) {
    const Matrix A = from_rows({{1.0, 0.5}, {0.2, 1.5}, {-0.7, 0.3}, {0.4, 0.4}});
    const ToyModel model{A, {{0.05, -0.1, 0.02, 0.0}}};
    const Vector data{0.3, 0.9, -0.2, 0.35};
    const Vector se{0.05, 0.1, 0.08, 0.02};
    const Matrix W = weighting_matrix(Weighting::diagonal, diagonal_matrix({0.1, 0.4, 0.2, 0.3}));
    const Vector start{0.0, 0.0};
    const Matrix G = central_difference_jacobian(model, start, {0.1, 0.1});
    const Vector base = gauss_newton_step(start, G, W, minus(model(start), data));
    const Matrix lambda = scaled_sensitivity(sensitivity(G, W), se);
    ASSERT_EQ(lambda.rows, 2u);
    ASSERT_EQ(lambda.cols, 4u);
    for (size_t j = 0; j < 4; ++j) {
        Vector moved = data;
        moved[j] += se[j];
        const Vector theta = gauss_newton_step(start, G, W, minus(model(start), moved));
        for (size_t i = 0; i < 2; ++i)
            EXPECT_NEAR(theta[i] - base[i], lambda(i, j), 1e-12) << "parameter " << i << ", moment " << j;
    }
    // The estimate is a minimum: the objective's gradient G'Wg vanishes there.
    const Vector grad = multiply(multiply(transpose(G), W), minus(model(base), data));
    EXPECT_NEAR(grad[0], 0.0, 1e-12);
    EXPECT_NEAR(grad[1], 0.0, 1e-12);
}

// Two-step optimal estimates of a toy with two parameters and four moments,
// correlated simulation noise measured across extra seeds at the first-step
// estimate: the 95 % intervals cover the truth about 95 % of the time, and a
// correct model fails the J test at 5 % about 5 % of the time.
TEST(EstimationMath, IntervalsCoverTheTruthAcrossSimulatedDataSets) {
    const Matrix A = from_rows({{1.0, 0.5}, {0.2, 1.5}, {-0.7, 0.3}, {0.4, 0.4}});
    const Vector theta0{0.8, -0.3};
    const Vector se{0.05, 0.1, 0.08, 0.06};
    // One economy's noise: L z with z standard normal, Σ_sim = L L'.
    const Matrix L = from_rows(
        {{0.06, 0, 0, 0}, {0.03, 0.08, 0, 0}, {-0.02, 0.01, 0.05, 0}, {0.01, 0.02, 0.03, 0.07}});
    const int S = 2, extra = 50, datasets = 2000;
    Vector se2;
    for (double s : se) se2.push_back(s * s);
    const Matrix data_cov = diagonal_matrix(se2);

    std::mt19937_64 rng(20261226);
    std::normal_distribution<double> z;
    auto economy_noise = [&] {
        Vector e(4);
        for (double& v : e) v = z(rng);
        return multiply(L, e);
    };
    int covered[2] = {0, 0}, rejected = 0;
    for (int d = 0; d < datasets; ++d) {
        Vector data = multiply(A, theta0);
        for (size_t i = 0; i < 4; ++i) data[i] += se[i] * z(rng);
        ToyModel model{A, {}};
        for (int r = 0; r < S; ++r) model.draws.push_back(economy_noise());

        const Vector start{0.0, 0.0};
        const Vector steps{0.05, 0.05};
        const Matrix G0 = central_difference_jacobian(model, start, steps);
        const Matrix W1 = weighting_matrix(Weighting::diagonal, data_cov);
        const Vector theta1 = gauss_newton_step(start, G0, W1, minus(model(start), data));

        std::vector<Vector> sims;
        for (int r = 0; r < extra; ++r) {
            const Vector u = economy_noise();
            Vector m = multiply(A, theta1);
            for (size_t i = 0; i < 4; ++i) m[i] += u[i];
            sims.push_back(m);
        }
        const Matrix C = mismatch_covariance(data_cov, sample_covariance(sims), S);
        const Matrix W = weighting_matrix(Weighting::optimal, C);
        const Vector theta = gauss_newton_step(theta1, G0, W, minus(model(theta1), data));
        const Matrix G = central_difference_jacobian(model, theta, steps);
        const Vector s = standard_errors(sandwich_covariance(G, W, C));
        for (size_t j = 0; j < 2; ++j)
            if (std::fabs(theta[j] - theta0[j]) <= 1.959963984540054 * s[j]) ++covered[j];
        const auto J = j_test(minus(model(theta), data), W, 2);
        ASSERT_TRUE(J.has_value());
        if (J->p_value < 0.05) ++rejected;
    }
    for (int j = 0; j < 2; ++j) {
        const double rate = static_cast<double>(covered[j]) / datasets;
        std::printf("coverage of parameter %d: %.2f %%\n", j + 1, 100.0 * rate);
        EXPECT_GE(rate, 0.935);
        EXPECT_LE(rate, 0.965);
    }
    const double reject = static_cast<double>(rejected) / datasets;
    std::printf("J rejects at 5 %%: %.2f %%\n", 100.0 * reject);
    EXPECT_GE(reject, 0.035);
    EXPECT_LE(reject, 0.065);
}

// The central difference of smooth known functions has an error of order h².
TEST(EstimationMath, CentralDifferenceJacobian) {
    const MomentFunction f = [](const Vector& t) {
        return Vector{std::exp(t[0]), t[0] * t[1] * t[1], std::sin(t[1])};
    };
    const Vector theta{0.3, 1.2};
    const Matrix G = central_difference_jacobian(f, theta, {1e-4, 2e-4});
    const Matrix exact = from_rows({{std::exp(0.3), 0.0},
                                    {1.2 * 1.2, 2.0 * 0.3 * 1.2},
                                    {0.0, std::cos(1.2)}});
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 2; ++j) EXPECT_NEAR(G(i, j), exact(i, j), 1e-7) << i << "," << j;
    // The points come in pairs, up then down, one pair per parameter.
    const auto points = jacobian_points(theta, {0.1, 0.2});
    ASSERT_EQ(points.size(), 4u);
    EXPECT_EQ(points[1], (Vector{0.3 - 0.1, 1.2}));
    EXPECT_EQ(points[2], (Vector{0.3, 1.2 + 0.2}));
    EXPECT_THROW(jacobian_points(theta, {0.1, 0.0}), std::invalid_argument);
    EXPECT_THROW(jacobian_points(theta, {0.1}), std::invalid_argument);
    // The step's move of the moments against one economy's noise (averaged over S = 4).
    const Matrix ratio = step_signal_to_noise(
        {{1.0, 2.0}, {0.0, 2.5}, {1.0, 2.0}, {1.0, 2.0}}, diagonal_matrix({0.25, 1.0}), 4);
    EXPECT_DOUBLE_EQ(ratio(0, 0), 4.0);  // |1 − 0| / sqrt(0.25 / 4)
    EXPECT_DOUBLE_EQ(ratio(1, 0), 1.0);  // |2 − 2.5| / sqrt(1 / 4)
    EXPECT_DOUBLE_EQ(ratio(0, 1), 0.0);
}

// Singular values, the condition number and the inverse on matrices built
// with known structure.
TEST(EstimationMath, ConditioningAndInverse) {
    // An orthogonal 3×3 times diag(3, 0.5): singular values 3 and 0.5.
    const double c = std::cos(0.7), s = std::sin(0.7);
    const Matrix Q = from_rows({{c, -s, 0}, {s * 0.6, c * 0.6, 0.8}, {-s * 0.8, -c * 0.8, 0.6}});
    const Matrix G = multiply(Q, from_rows({{3.0, 0.0}, {0.0, 0.5}, {0.0, 0.0}}));
    const Vector sv = singular_values(G);
    ASSERT_EQ(sv.size(), 2u);
    EXPECT_NEAR(sv[0], 3.0, 1e-12);
    EXPECT_NEAR(sv[1], 0.5, 1e-12);
    EXPECT_NEAR(condition_number(G), 6.0, 1e-11);
    // Two moments that move alike: a Jacobian of rank one.
    const Matrix flat = from_rows({{1.0, 2.0}, {2.0, 4.0}, {-1.0, -2.0}});
    EXPECT_GT(condition_number(flat), 1e12);
    EXPECT_THROW(bread(flat, identity_matrix(3)), std::invalid_argument);
    EXPECT_TRUE(std::isinf(condition_number(from_rows({{1.0, 2.0}}))));  // fewer moments than parameters

    const Matrix X = from_rows({{4.0, 1.0, 0.5}, {1.0, 3.0, -0.2}, {0.5, -0.2, 2.0}});
    const Matrix I = multiply(X, inverse(X));
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j) EXPECT_NEAR(I(i, j), i == j ? 1.0 : 0.0, 1e-14);
    EXPECT_THROW(inverse(from_rows({{1.0, 2.0}, {2.0, 4.0}})), std::invalid_argument);
    EXPECT_THROW(inverse(from_rows({{1.0, NAN}, {0.0, 1.0}})), std::invalid_argument);
    EXPECT_THROW(inverse(from_rows({{1.0, 2.0}})), std::invalid_argument);
}

// The weightings, the correlation of the estimates and the mismatch's
// covariance on a correlated 2×2 case.
TEST(EstimationMath, WeightingsAndCorrelation) {
    const Matrix C = mismatch_covariance(from_rows({{0.04, 0.01}, {0.01, 0.09}}),
                                         from_rows({{0.02, 0.0}, {0.0, 0.06}}), 2);
    EXPECT_DOUBLE_EQ(C(0, 0), 0.05);
    EXPECT_DOUBLE_EQ(C(1, 1), 0.12);
    EXPECT_DOUBLE_EQ(C(0, 1), 0.01);
    const Matrix D = weighting_matrix(Weighting::diagonal, C);
    EXPECT_DOUBLE_EQ(D(0, 0), 1.0 / 0.05);
    EXPECT_DOUBLE_EQ(D(0, 1), 0.0);
    const Matrix O = multiply(weighting_matrix(Weighting::optimal, C), C);
    EXPECT_NEAR(O(0, 0), 1.0, 1e-14);
    EXPECT_NEAR(O(1, 0), 0.0, 1e-14);
    EXPECT_EQ(weighting_matrix(Weighting::identity, C).a, identity_matrix(2).a);
    EXPECT_THROW(weighting_matrix(Weighting::diagonal, from_rows({{0.0, 0.0}, {0.0, 1.0}})),
                 std::invalid_argument);
    EXPECT_THROW(mismatch_covariance(C, C, 0), std::invalid_argument);
    for (const char* name : {"identity", "diagonal", "optimal"}) {
        const auto w = parse_weighting(name);
        ASSERT_TRUE(w.has_value()) << name;
        EXPECT_EQ(weighting_name(*w), name);
    }
    EXPECT_FALSE(parse_weighting("Optimal").has_value());
    EXPECT_TRUE(positive_definite(C));
    EXPECT_FALSE(positive_definite(from_rows({{1.0, 2.0}, {2.0, 1.0}})));  // eigenvalues 3 and -1

    const Matrix V = from_rows({{4.0, -1.2}, {-1.2, 0.25}});
    const Matrix R = correlation(V);
    EXPECT_DOUBLE_EQ(R(0, 1), -1.2 / (2.0 * 0.5));
    EXPECT_DOUBLE_EQ(R(1, 1), 1.0);
    EXPECT_THROW(standard_errors(from_rows({{-1.0}})), std::invalid_argument);
    // Two draws (1, 2) and (3, 6): variances 2 and 8, covariance 4.
    const Matrix sc = sample_covariance({{1.0, 2.0}, {3.0, 6.0}});
    EXPECT_DOUBLE_EQ(sc(0, 0), 2.0);
    EXPECT_DOUBLE_EQ(sc(1, 1), 8.0);
    EXPECT_DOUBLE_EQ(sc(0, 1), 4.0);
    EXPECT_THROW(sample_covariance({{1.0}}), std::invalid_argument);
}

}  // namespace
}  // namespace olg::workflow
