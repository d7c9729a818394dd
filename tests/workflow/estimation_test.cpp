// olgsim estimate. On a toy problem, moments linear in the parameters with
// a noise that depends on the seeds alone, evaluated through the same steps
// as the model's runs: the estimates, standard errors, sensitivity and J
// equal their closed forms under each weighting, and across 2,000 simulated
// data sets the 95 % intervals cover the truth in 93.5-96.5 % of them. On the
// model (small panels, one-iteration runs): data moments made at a known
// point with other seeds are estimated within three standard errors of it;
// a killed estimate resumes to the same estimate.json apart from its timing.
#include "workflow/estimation.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "workflow/workflow_support.hpp"

namespace olg::workflow {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// m(θ) = a + B θ + e(seed offset): three moments, two parameters.
struct Toy {
    // With B and theta0 below, the moments at the truth are 0.1 + 5 · 0.94 + 0.5 · 0.75 = 5.175,
    // then −0.07 and 1.08.
    std::vector<double> a = {0.1, 2.0, -0.5};
    // Filled by a lambda that runs for each new Toy, since the entries are set one by one. The two
    // columns are linearly independent, so B'WB can be inverted in closed_form; three moments for
    // two parameters leave one degree of freedom for J.
    Matrix B = [] {
        Matrix b(3, 2);
        b(0, 0) = 5.0, b(0, 1) = 0.5;
        b(1, 0) = -3.0, b(1, 1) = 1.0;
        b(2, 0) = 2.0, b(2, 1) = -0.4;
        return b;
    }();
    // The truth lies inside the bounds that toy_file writes, 0.9 to 0.98 and 0.5 to 0.95; outside
    // them the search could not reach it.
    std::vector<double> theta0 = {0.94, 0.75};
    // The noise of one simulated economy, per moment. Averaging over S replications divides its
    // variance by S, while the variance from data_se stays whole.
    std::vector<double> sim_sd = {0.01, 0.02, 0.015};
    std::vector<double> data_se = {0.01, 0.015, 0.02};
    // Multiplied by 1000003 in noise, so two salts share no generator seed as long as the offsets
    // stay below that number.
    unsigned salt = 0;  // another data set's simulations
    // The default is so large that no economy fails; one case below lowers it to just above the
    // estimate.
    double fails_above = 1e300;  // economies with a larger first parameter do not converge

    // A new generator is seeded on each call, so the same offset gives the same noise whatever θ
    // is and however often it is asked for. These common random numbers make the noise cancel in
    // differences between two values of θ, and let the closed forms repeat the draws the estimate
    // saw.
    std::vector<double> noise(size_t offset) const {
        std::mt19937_64 gen(1000003ull * salt + offset);
        std::normal_distribution<double> z;
        std::vector<double> e;
        for (double sd : sim_sd) e.push_back(sd * z(gen));
        return e;
    }
    std::vector<double> exact(const std::vector<double>& theta) const {
        std::vector<double> m = multiply(B, theta);
        for (size_t i = 0; i < m.size(); ++i) m[i] += a[i];
        return m;
    }
    // The returned function keeps a pointer to this Toy, so the Toy must outlive it, and a later
    // change of salt or fails_above takes effect in it.
    EconomyEvaluator evaluator(size_t* calls = nullptr) const {
        return [this, calls](const std::vector<Economy>& list) {
            if (calls) ++*calls;
            std::vector<EconomyOutcome> out;
            for (const Economy& e : list) {
                EconomyOutcome o;
                if (e.theta[0] > fails_above) {
                    // A failed economy carries a status and a reason but no moments. It is still
                    // added to the list, so outcome i stays the answer to economy i.
                    o.status = "not_converged";
                    o.why = "beyond the toy's limit";
                    out.push_back(o);
                    continue;
                }
                o.status = "ok";
                o.moments = exact(e.theta);
                const std::vector<double> n = noise(e.seed_offset);
                for (size_t i = 0; i < n.size(); ++i) o.moments[i] += n[i];
                out.push_back(o);
            }
            return std::optional<std::vector<EconomyOutcome>>(out);
        };
    }
};

std::string toy_file(const std::vector<double>& data, const std::vector<double>& se, const char* weighting,
                     int replications) {
    std::ostringstream s;
    // Seventeen significant digits bring a double back exactly from its decimal text. With the
    // default six, the file's data would differ from the values closed_form uses, and the
    // tolerances of 1e-9 standard errors would fail.
    s.precision(17);
    s << "input_dir = \"" << (test::source_dir() / "data").string() << "\"\n"
      << "[[free]]\nkey = \"preferences.beta[1]\"\nlower = 0.9\nupper = 0.98\n"
      << "[[free]]\nkey = \"credit.M\"\nlower = 0.5\nupper = 0.95\n";
    // The names must be figures of the run summary, or the reader refuses the file; the numbers
    // given for them are the toy's own. The order is that of the rows of B.
    const char* figures[] = {"ownership_rate_type1", "debt_type1", "K_over_Y"};
    for (size_t i = 0; i < data.size(); ++i)
        s << "[[moment]]\nfigure = \"" << figures[i] << "\"\nvalue = " << data[i] << "\nse = " << se[i] << "\n";
    s << "[estimation]\nobservations = 2000\nreplications = " << replications << "\nweighting = \""
      << weighting << "\"\n"
      << "[search]\nsobol_points = 8\nlocal_searches = 2\nlocal_evaluations = 60\n";
    return s.str();
}

// The closed forms of the linear problem with weighting W: the estimate
// (B'WB)⁻¹B'W(d − a − ē), the sandwich V with C = Ω + Σ_sim/S.
struct ClosedForm {
    // The standard errors are the square roots of V's diagonal. lambda has one row per parameter
    // and one column per moment, and j is the objective at theta.
    std::vector<double> theta, se;
    Matrix V, lambda;
    double j = 0;
};
ClosedForm closed_form(const Toy& toy, const std::vector<double>& data, const Matrix& W, const Matrix& C,
                       size_t S) {
    // Builds d − a − ē, the part of the data that B θ has to explain. Offsets 0 to S − 1 are the
    // replications, the same ones the estimate averages over.
    std::vector<double> target(data.size(), 0.0);
    for (size_t s = 0; s < S; ++s) {
        const std::vector<double> e = toy.noise(s);
        for (size_t i = 0; i < data.size(); ++i) target[i] -= e[i] / static_cast<double>(S);
    }
    for (size_t i = 0; i < data.size(); ++i) target[i] += data[i] - toy.a[i];
    const Matrix Bt = transpose(toy.B);
    const Matrix H = inverse(multiply(multiply(Bt, W), toy.B));
    ClosedForm c;
    c.theta = multiply(multiply(multiply(H, Bt), W), target);
    const Matrix HBW = multiply(multiply(H, Bt), W);
    // The full sandwich, since W need not be the inverse of C. When it is, as under optimal
    // weighting, the product reduces to (B'WB)⁻¹.
    c.V = multiply(multiply(HBW, C), transpose(HBW));
    for (size_t j = 0; j < 2; ++j) c.se.push_back(std::sqrt(c.V(j, j)));
    // The minus sign follows from the mismatch being model less data: a mismatch larger by x in
    // moment i moves the estimate by −(HB'W)_ji x. A higher data value lowers the mismatch, so it
    // moves the estimate the other way.
    c.lambda = scale(HBW, -1.0);
    // The mismatch at the estimate must include the averaged simulation noise as well, because the
    // estimate was fitted to noisy moments.
    std::vector<double> g = toy.exact(c.theta);
    for (size_t s = 0; s < S; ++s) {
        const std::vector<double> e = toy.noise(s);
        for (size_t i = 0; i < g.size(); ++i) g[i] += e[i] / static_cast<double>(S);
    }
    for (size_t i = 0; i < g.size(); ++i) g[i] -= data[i];
    c.j = moment_objective(g, W);
    return c;
}

// The noise seeds follow the replications: with S = 3 and 10 seeds they are offsets 3 to 12, so no
// draw serves both the estimate and the measure of its noise. No θ is needed, as the toy's noise
// does not depend on it.
Matrix noise_covariance(const Toy& toy, size_t S, size_t seeds) {
    std::vector<std::vector<double>> draws;
    for (size_t n = 0; n < seeds; ++n) draws.push_back(toy.noise(S + n));
    return sample_covariance(draws);
}

TEST(EstimateToy, EstimatesStandardErrorsSensitivityAndJEqualTheClosedForms) {
    Toy toy;
    // The data: the truth plus a draw of the data's noise.
    std::vector<double> data = toy.exact(toy.theta0);
    // Fixed draws in units of the standard errors, so the data miss the truth by 0.007, −0.0165
    // and 0.008, the same in each run.
    const double z[] = {0.7, -1.1, 0.4};
    for (size_t i = 0; i < 3; ++i) data[i] += z[i] * toy.data_se[i];
    std::vector<double> var;
    for (double s : toy.data_se) var.push_back(s * s);
    const Matrix omega = diagonal_matrix(var);

    struct Case {
        const char* weighting;
        int replications;
        bool fails_beyond_estimate;  // the Jacobian's upper side of θ1 does not converge
    };
    for (const Case& c : {Case{"optimal", 3, false}, Case{"diagonal", 1, false}, Case{"identity", 2, false},
                          Case{"optimal", 2, true}}) {
        SCOPED_TRACE(c.weighting);
        test::TempDir dir("esttoy");
        test::write_text(dir / "est.toml", toy_file(data, toy.data_se, c.weighting, c.replications));
        const EstimationFile ef = read_estimation_file(dir / "est.toml");
        std::ostringstream log;
        const EstimationResult r = estimate(ef, toy.evaluator(), log);
        ASSERT_EQ(r.status, "complete") << log.str();
        const size_t S = static_cast<size_t>(c.replications);
        // Ten is the number of noise seeds the estimate takes when the file names none, as
        // toy_file does not.
        const Matrix sigma = noise_covariance(toy, S, 10);
        const Matrix C = mismatch_covariance(omega, sigma, c.replications);
        // Diagonal weighting uses the data's variances alone, whereas optimal weighting inverts C,
        // which adds the simulation noise. The standard errors rest on C in each case.
        const Matrix W = std::string(c.weighting) == "optimal"    ? inverse(C)
                         : std::string(c.weighting) == "diagonal" ? weighting_matrix(Weighting::diagonal, omega)
                                                                  : identity_matrix(3);
        const ClosedForm want = closed_form(toy, data, W, C, S);
        if (c.fails_beyond_estimate) {
            // Economies just above the estimate's θ1 fail: the Jacobian's
            // column of θ1 becomes a one-sided difference, exact on linear
            // moments, and a warning says so.
            Toy limited = toy;
            // The estimate itself must still converge, so the limit lies slightly above it, yet
            // within the Jacobian's step, so that only the upper point is lost.
            limited.fails_above = want.theta[0] + 0.0005;
            std::ostringstream again;
            const EstimationResult one = estimate(ef, limited.evaluator(), again);
            ASSERT_EQ(one.status, "complete") << again.str();
            ASSERT_EQ(one.theta.size(), 2u);
            EXPECT_NEAR(one.theta[0], want.theta[0], 1e-9 * want.se[0]);
            EXPECT_NEAR(one.se[0], want.se[0], 1e-7 * want.se[0]);
            EXPECT_FALSE(one.jacobian.one_sided[0].empty());
            EXPECT_TRUE(one.jacobian.one_sided[1].empty());
            ASSERT_EQ(one.warnings.size(), 1u);
            EXPECT_NE(one.warnings[0].find("the difference is one-sided"), std::string::npos) << one.warnings[0];
            // The checks below are about the run without a limit and have been made for the other
            // cases.
            continue;
        }
        ASSERT_EQ(r.theta.size(), 2u);
        ASSERT_EQ(r.se.size(), 2u);
        EXPECT_EQ(r.gauss_newton_kept, 1u) << log.str();  // exact at once on linear moments
        for (size_t j = 0; j < 2; ++j) {
            EXPECT_NEAR(r.theta[j], want.theta[j], 1e-9 * want.se[j]) << j;
            EXPECT_NEAR(r.se[j], want.se[j], 1e-7 * want.se[j]) << j;
            for (size_t i = 0; i < 3; ++i) {
                EXPECT_NEAR(r.jacobian.G(i, j), toy.B(i, j), 1e-8) << i << "," << j;
                // The tolerance is relative to the entry, with a small absolute part so that an
                // entry near zero is not held to nearly no error.
                EXPECT_NEAR(r.lambda(j, i), want.lambda(j, i), 1e-7 * std::fabs(want.lambda(j, i)) + 1e-12);
                // One data se up moves parameter j by −Λ_ji se_i.
                EXPECT_NEAR(r.scaled_sensitivity(j, i), -want.lambda(j, i) * toy.data_se[i], 1e-9);
            }
        }
        for (size_t i = 0; i < 3; ++i)
            for (size_t l = 0; l < 3; ++l) EXPECT_NEAR(r.sigma_sim(i, l), sigma(i, l), 1e-15);
        EXPECT_NEAR(r.objective, want.j, 1e-7 * want.j);
        if (std::string(c.weighting) == "optimal") {
            ASSERT_TRUE(r.j);
            EXPECT_EQ(r.j->degrees_of_freedom, 1);
            EXPECT_NEAR(r.j->statistic, want.j, 1e-7 * want.j);
            // The upper tail of a chi-square with one degree of freedom is erfc(√(J/2)): J = 3.841
            // gives erfc(1.386) = 0.05.
            EXPECT_NEAR(r.j->p_value, std::erfc(std::sqrt(want.j / 2.0)), 1e-9);  // χ²(1)
        } else {
            // Without optimal weighting the objective at the estimate does not follow a
            // chi-square, so no J is reported.
            EXPECT_FALSE(r.j);
        }
        // GoogleTest evaluates the streamed text only when the check fails, so front() is not
        // called on an empty list.
        EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();

        // The files: their headers and the estimate's rows.
        const std::string csv = estimate_csv(ef, r);
        EXPECT_EQ(csv.substr(0, csv.find('\n')), "parameter,estimate,standard_error,lower_95,upper_95");
        EXPECT_NE(csv.find("\npreferences.beta[1]," + exact_text(r.theta[0]) + "," + exact_text(r.se[0]) + ","),
                  std::string::npos)
            << csv;
        const std::string mc = moments_csv(ef, r);
        EXPECT_EQ(mc.substr(0, mc.find('\n')), "figure,data,model,difference,standard_error,t");
        const json j = json::parse(estimate_json(ef, r, 1.5, 0));
        for (const char* key : {"estimates", "standard_errors", "covariance", "sensitivity", "j_statistic",
                                "j_p_value", "condition_number"})
            EXPECT_TRUE(j.contains(key)) << key;
        // Exact equality holds because the JSON library writes doubles with enough digits to read
        // back the same value.
        EXPECT_EQ(j["estimates"]["credit.M"].get<double>(), r.theta[1]);
        EXPECT_EQ(j["standard_errors"]["preferences.beta[1]"].get<double>(), r.se[0]);
    }
}

TEST(EstimateToy, IntervalsCoverTheTruthAcrossTwoThousandDataSets) {
    Toy toy;
    std::vector<double> var;
    for (double s : toy.data_se) var.push_back(s * s);
    test::TempDir dir("estmc");
    // A fixed seed, so the coverage is the same on each run and the bounds below cannot fail by
    // chance now and then.
    std::mt19937_64 gen(20261226);
    std::normal_distribution<double> z;
    constexpr int kSets = 2000;
    int covered[2] = {0, 0}, rejected = 0;
    for (int set = 0; set < kSets; ++set) {
        // Each data set needs its own simulation noise too. With one salt for all, the same
        // simulation error would shift all 2,000 estimates alike and the share covered would say
        // little about the intervals.
        toy.salt = static_cast<unsigned>(set + 1);
        std::vector<double> data = toy.exact(toy.theta0);
        for (size_t i = 0; i < 3; ++i) data[i] += toy.data_se[i] * z(gen);
        // The file is written for the first set only; later sets read it again and replace the
        // data values in memory, which is enough because the standard errors and settings do not
        // change.
        if (set == 0) test::write_text(dir / "est.toml", toy_file(data, toy.data_se, "optimal", 2));
        EstimationFile ef = read_estimation_file(dir / "est.toml");
        for (size_t i = 0; i < 3; ++i) ef.moments[i].value = data[i];
        std::ostringstream log;
        const EstimationResult r = estimate(ef, toy.evaluator(), log);
        ASSERT_EQ(r.se.size(), 2u) << log.str();
        // Adds 1 when the truth lies within 1.96 standard errors, the 95 % interval of a normal
        // estimate.
        for (size_t j = 0; j < 2; ++j)
            covered[j] += std::fabs(r.theta[j] - toy.theta0[j]) <= 1.959963984540054 * r.se[j];
        ASSERT_TRUE(r.j);
        rejected += r.j->p_value < 0.05;
    }
    for (int j = 0; j < 2; ++j) {
        const double rate = static_cast<double>(covered[j]) / kSets;
        std::printf("coverage of parameter %d through the estimate: %.2f %%\n", j + 1, 100.0 * rate);
        // With 2,000 sets the share covered has a standard deviation of √(0.95 · 0.05 / 2000) ≈
        // 0.0049, so the band of 0.015 on either side is about three of them.
        EXPECT_GE(rate, 0.935);
        EXPECT_LE(rate, 0.965);
    }
    std::printf("J rejects at 5 %%: %.2f %%\n", 100.0 * rejected / kSets);
}

}  // namespace
}  // namespace olg::workflow

namespace olg {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the built program as a user would and waits for it. The working directory is the test's
// folder, so the relative file names in the arguments and outputs stay inside it.
test::ProcessResult olgsim(const std::vector<std::string>& args, const fs::path& cwd) {
    std::vector<std::string> argv = {test::olgsim_binary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run_process(argv, cwd);
}

// The model on 1,000 households, every run one iteration (a coefficient
// tolerance the first iteration passes), at θ0 = (beta[1] 0.94, M 0.75).
constexpr const char* kBase =
    "[population]\nNPUP = 1000\n[iteration]\nmax_iter = 1\ntolerance = 100\n"
    "[preferences]\nbeta = [0.94, 0.999]\n[credit]\nM = 0.75\n";
const char* const kFigures[] = {"ownership_rate_type1", "debt_type1", "K_over_Y"};

// The estimation file: data made at θ0 with seeds no economy of the estimate
// uses, its se the spread across 10 such seed pairs; the start off θ0.
std::string model_file(const std::vector<test::Row>& data_rows) {
    std::ostringstream s;
    s.precision(17);
    s << "input_dir = \"" << (test::source_dir() / "data").string() << "\"\nbase = \"base.toml\"\n"
      << "[[free]]\nkey = \"preferences.beta[1]\"\nlower = 0.92\nupper = 0.96\nstart = 0.95\n"
      << "[[free]]\nkey = \"credit.M\"\nlower = 0.6\nupper = 0.9\nstart = 0.7\n";
    for (const char* f : kFigures) {
        std::vector<double> v;
        // A column missing from the sweep's table throws here, which fails the test.
        for (const test::Row& r : data_rows) v.push_back(std::stod(r.cell.at(f)));
        double mean = 0, ss = 0;
        for (double x : v) mean += x / static_cast<double>(v.size());
        for (double x : v) ss += (x - mean) * (x - mean);
        // The data value is the first run alone, not the mean of the ten. Its standard error is
        // therefore the spread of single runs, with divisor 10 − 1 = 9, and is not divided by √10.
        s << "[[moment]]\nfigure = \"" << f << "\"\nvalue = " << v[0]
          << "\nse = " << std::sqrt(ss / static_cast<double>(v.size() - 1)) << "\n";
    }
    s << "[estimation]\nobservations = 1000\nreplications = 1\n"
      << "[search]\nsobol_points = 4\nlocal_searches = 1\nlocal_evaluations = 10\npenalty = 1e6\n";
    return s.str();
}

// Timings differ between any two runs; the rest of the file must agree.
json without_timing(const fs::path& file) {
    json j = json::parse(test::read_text(file));
    j.erase("timing");
    return j;
}

TEST(Estimate, OnTheModelTheEstimateLiesNearTheTruthAndAKilledEstimateResumesToTheSameResult) {
    test::TempDir dir("estmodel");
    test::write_text(dir / "base.toml", kBase);
    std::string sweep = "input_dir = \"" + (test::source_dir() / "data").string() + "\"\nbase = \"base.toml\"\n";
    // Ten points at θ0, seeds 900 to 909, each number used for both the population and the
    // aggregate seed.
    for (int s = 900; s < 910; ++s)
        sweep += "[[points]]\n\"population.seed\" = " + std::to_string(s) + "\n\"aggregate.seed\" = " +
                 std::to_string(s) + "\n";
    test::write_text(dir / "data.toml", sweep);
    auto r = olgsim({"sweep", "data.toml", "--output-dir", "data"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    test::write_text(dir / "est.toml", model_file(test::csv_table(dir / "data" / "sweep.csv")));

    // Killed (no chance to tidy up) once some economies have their result,
    // then run again to the end.
    const fs::path points = dir / "killed" / "points";
    {
        test::Background b({"estimate", "est.toml", "--output-dir", "killed", "--jobs", "2"}, dir.path());
        // Waits for at least eight finished runs and one still under way, so that the resumed
        // estimate meets both results it can use and a run cut off in the middle.
        ASSERT_TRUE(test::wait_for(b, [&] {
            return test::folders_with(points, "exit.json") >= 8 && test::a_run_under_way(points);
        })) << b.output();
        b.signal(SIGKILL);
        // The shell's convention for a process ended by a signal: 128 + 9 = 137.
        EXPECT_EQ(b.wait(), 128 + SIGKILL);
    }
    // The same output folder as the killed run, which is what makes this a resume; the next call
    // starts from an empty one.
    r = olgsim({"estimate", "est.toml", "--output-dir", "killed"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = olgsim({"estimate", "est.toml", "--output-dir", "fresh"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(without_timing(dir / "killed" / "estimate.json"), without_timing(dir / "fresh" / "estimate.json"));
    // These tables are compared as text, byte for byte, since they carry no timing.
    for (const char* f : {"estimate.csv", "moments.csv", "evaluations.csv"})
        EXPECT_EQ(test::read_text(dir / "killed" / f), test::read_text(dir / "fresh" / f)) << f;

    const json j = json::parse(test::read_text(dir / "fresh" / "estimate.json"));
    EXPECT_EQ(j["status"], "complete");
    // Must match beta[1] and M in kBase, the point at which the sweep made the data.
    const double theta0[] = {0.94, 0.75};
    const char* keys[] = {"preferences.beta[1]", "credit.M"};
    for (int k = 0; k < 2; ++k) {
        const double est = j["estimates"][keys[k]].get<double>();
        const double se = j["standard_errors"][keys[k]].get<double>();
        std::printf("%s: %.6f (se %.6f), truth %.4f\n", keys[k], est, se, theta0[k]);
        EXPECT_GT(se, 0.0);
        EXPECT_LT(std::fabs(est - theta0[k]), 3.0 * se) << keys[k];
    }
    // Every economy is a point folder of this build; the noise seeds and the
    // Jacobian ran where the console says.
    EXPECT_NE(r.out.find("times their noise"), std::string::npos) << r.out;
    const std::vector<test::Row> rows = test::csv_table(dir / "fresh" / "moments.csv");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].cell.at("figure"), "ownership_rate_type1");
}

TEST(Estimate, ABadEstimationFileExitsWith2BeforeAnythingIsWritten) {
    test::TempDir dir("estbadrun");
    test::write_text(dir / "base.toml", kBase);
    test::write_text(dir / "est.toml", "input_dir = \"" + (test::source_dir() / "data").string() +
                                           "\"\n[[free]]\nkey = \"credit.M\"\nlower = 0.6\nupper = 0.9\n"
                                           "[[moment]]\nfigure = \"K\"\nvalue = 3\nse = 0.1\n"
                                           "[estimation]\nobservations = 10\nweighting = \"best\"\n");
    const auto r = olgsim({"estimate", "est.toml", "--output-dir", "out"}, dir.path());
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("est.toml, line 12: estimation.weighting = \"best\" must be one of"), std::string::npos)
        << r.err;
    // The file is checked before the output folder is made, so a refused estimate leaves none
    // behind.
    EXPECT_FALSE(fs::exists(dir / "out"));

    // The example reads, with its data made at the true point.
    const workflow::EstimationFile ex =
        workflow::read_estimation_file(test::source_dir() / "examples" / "estimate_ownership.toml");
    EXPECT_EQ(ex.calibration.free.size(), 3u);
    EXPECT_EQ(ex.moments.size(), 5u);
    EXPECT_EQ(ex.calibration.params.NPUP, 4000);
}

}  // namespace
}  // namespace olg
