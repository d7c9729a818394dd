// The estimation file: a good file gives the free parameters, the data
// moments, the settings and the data moments' covariance (from the se or
// from a covariance file, in the order of the moments); every bad entry is
// refused naming the file, the line and the key.
#include "workflow/estimation_file.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/errors.hpp"
#include "test_support.hpp"

namespace olg::workflow {
namespace {

std::string estimation_file() {
    return "input_dir = \"" + (test::source_dir() / "data").string() +
           "\"\n"
           "[iteration]\n"
           "max_iter = 1\n"
           "[[free]]\n"
           "key = \"preferences.beta[1]\"\n"
           "lower = 0.92\n"
           "upper = 0.96\n"
           "[[free]]\n"
           "key = \"credit.M\"\n"
           "lower = 0.6\n"
           "upper = 0.9\n"
           "[[moment]]\n"
           "figure = \"ownership_rate_type1\"\n"
           "value = 0.7\n"
           "se = 0.02\n"
           "[[moment]]\n"
           "figure = \"debt_type1\"\n"
           "value = 1.0\n"
           "se = 0.05\n"
           "[[moment]]\n"
           "figure = \"K\"\n"
           "value = 3.1\n"
           "se = 0.1\n"
           "[estimation]\n"
           "observations = 5000\n"
           "replications = 3\n"
           "weighting = \"diagonal\"\n";
}

// Changes the first occurrence only, so the text to find must be long enough to pick the intended
// place. A text that is not found fails the running test and the string comes back unchanged, so a
// case cannot pass quietly on a change that was not made.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
    const size_t at = s.find(from);
    // EXPECT rather than ASSERT, because a fatal GoogleTest assertion returns without a value and
    // does not compile in a function that returns a string. Hence the second check, which keeps
    // npos from reaching replace, where it would throw std::out_of_range.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

// The file with the se lines dropped and a covariance file named instead.
std::string with_covariance(const std::string& file) {
    std::string s = file;
    for (const char* se : {"se = 0.02\n", "se = 0.05\n", "se = 0.1\n"}) s = replaced(s, se, "");
    // In TOML a key belongs to the table opened last, so text added at the end becomes
    // estimation.covariance.
    return s + "covariance = \"cov.csv\"\n";
}

const char* kCovariance =
    "ownership_rate_type1,debt_type1,K\n"
    "0.0004,0.0001,0\n"
    "0.0001,0.0025,-0.001\n"
    "0,-0.001,0.01\n";

TEST(EstimationFile, ReadsTheMomentsTheSettingsAndTheDataCovariance) {
    test::TempDir dir("estgood");
    test::write_text(dir / "est.toml", estimation_file());
    const EstimationFile ef = read_estimation_file(dir / "est.toml");
    ASSERT_EQ(ef.calibration.free.size(), 2u);
    EXPECT_EQ(ef.calibration.free[1].key, "credit.M");
    EXPECT_EQ(ef.calibration.params.max_iter, 1);
    ASSERT_EQ(ef.moments.size(), 3u);
    EXPECT_EQ(ef.moments[2].figure, "K");
    EXPECT_DOUBLE_EQ(ef.moments[1].value, 1.0);
    EXPECT_EQ(ef.settings.observations, 5000u);
    EXPECT_EQ(ef.settings.replications, 3u);
    EXPECT_EQ(ef.settings.weighting, Weighting::diagonal);
    // Without a covariance file each se is squared onto the diagonal and the moments' errors count
    // as uncorrelated, hence the zero off it.
    EXPECT_DOUBLE_EQ(ef.data_covariance(1, 1), 0.05 * 0.05);
    EXPECT_DOUBLE_EQ(ef.data_covariance(0, 2), 0.0);
    // One start coordinate per free parameter, although neither [[free]] table gives a start.
    EXPECT_EQ(ef.calibration.start_u.size(), 2u);

    // The defaults: one replication, two-step optimal weighting.
    std::string plain = replaced(estimation_file(), "replications = 3\n", "");
    // observations stays in the file: unlike these two keys it has no default, and its absence is
    // refused in the cases below.
    test::write_text(dir / "est.toml", replaced(plain, "weighting = \"diagonal\"\n", ""));
    const EstimationFile d = read_estimation_file(dir / "est.toml");
    EXPECT_EQ(d.settings.replications, 1u);
    EXPECT_EQ(d.settings.weighting, Weighting::optimal);

    // A covariance file, taken from the estimation file's folder.
    test::write_text(dir / "est.toml", with_covariance(estimation_file()));
    test::write_text(dir / "cov.csv", kCovariance);
    const EstimationFile c = read_estimation_file(dir / "est.toml");
    // The file says only "cov.csv", yet the path kept is the one in the temporary folder, so the
    // read does not depend on the working directory.
    EXPECT_EQ(c.covariance_file, dir / "cov.csv");
    // debt_type1 is moment 2 and K moment 3, so this entry and its mirror on the next line come
    // from different rows of the file.
    EXPECT_DOUBLE_EQ(c.data_covariance(1, 2), -0.001);
    EXPECT_DOUBLE_EQ(c.data_covariance(2, 1), -0.001);
    EXPECT_DOUBLE_EQ(c.data_covariance(0, 0), 0.0004);
}

// One refusal. The message need only be a part of the error's text, so a case can fix the line and
// the key without the folder's path. The first test below applies the change to the estimation
// file, the second to the covariance file.
struct BadCase {
    const char* name;
    std::string from, to;  // the change to the good file
    const char* message;   // what the error says
};

TEST(EstimationFile, EveryBadEntryIsRefusedNamingTheFileTheLineAndTheKey) {
    const std::string good = estimation_file();
    const std::vector<BadCase> cases = {
        {"unknown top key", "[iteration]", "target = 3\n[iteration]",
         "est.toml, line 2: unknown key 'target'; an estimation file holds base, input_dir, [iteration], "
         "[[free]], [[moment]], [estimation] and [search]"},
        {"a free parameter as in a calibration", "\"credit.M\"", "\"credit.MM\"",
         "est.toml, free parameter 2, line 9: unknown key 'MM' in [credit]"},
        {"unknown moment key", "se = 0.05", "sd = 0.05",
         "est.toml, line 19: unknown key 'sd' in moment 2; its keys are figure, value, se"},
        {"unknown figure", "\"debt_type1\"", "\"debt_type3\"",
         "line 17: figure = \"debt_type3\" is not a moment of the run summary; the figures are K, L,"},
        {"a record of the loop", "\"K\"", "\"converged\"", "line 21: figure = \"converged\" is not a moment"},
        {"a moment twice", "\"K\"", "\"debt_type1\"", "line 21: 'debt_type1' is a moment twice"},
        {"a moment without its figure", "figure = \"K\"\n", "", "line 20: moment 3 needs figure = \"NAME\""},
        {"a moment without its value", "value = 3.1\n", "", "line 20: moment 3 (K) needs its value"},
        {"a moment without its se", "se = 0.1\n", "",
         "line 20: moment 3 (K) needs its standard error, se, unless [estimation] covariance is given"},
        {"a zero se", "se = 0.1", "se = 0", "line 23: K: se = 0 must be > 0"},
        {"a value that is not a number", "value = 3.1", "value = \"high\"",
         "line 22: K: 'value' must be a real number, found a string"},
        {"fewer moments than free parameters",
         "[[moment]]\nfigure = \"debt_type1\"\nvalue = 1.0\nse = 0.05\n[[moment]]\nfigure = \"K\"\nvalue = "
         "3.1\nse = 0.1\n",
         "", "est.toml: 1 moments cannot identify 2 free parameters"},
        {"no moment",
         "[[moment]]\nfigure = \"ownership_rate_type1\"\nvalue = 0.7\nse = 0.02\n[[moment]]\nfigure = "
         "\"debt_type1\"\nvalue = 1.0\nse = 0.05\n[[moment]]\nfigure = \"K\"\nvalue = 3.1\nse = 0.1\n",
         "", "est.toml: no moment: give one [[moment]] table per data moment"},
        {"no [estimation]", "[estimation]\nobservations = 5000\nreplications = 3\nweighting = \"diagonal\"\n",
         "", "est.toml: no [estimation] table"},
        {"no observations", "observations = 5000\n", "",
         "est.toml, line 24: [estimation] needs observations"},
        {"zero observations", "observations = 5000", "observations = 0",
         "line 25: estimation.observations = 0 must be >= 1"},
        {"a fraction of an observation", "observations = 5000", "observations = 50.5",
         "line 25: 'estimation.observations' must be an integer"},
        {"zero replications", "replications = 3", "replications = 0",
         "line 26: estimation.replications = 0 must be in [1, 1000]"},
        {"unknown weighting", "\"diagonal\"", "\"efficient\"",
         "line 27: estimation.weighting = \"efficient\" must be one of \"identity\", \"diagonal\", "
         "\"optimal\""},
        {"unknown [estimation] key", "replications = 3", "seeds = 3",
         "line 26: unknown key 'seeds' in [estimation]; its keys are observations, replications, "
         "weighting, covariance"},
        {"se and a covariance file", "weighting = \"diagonal\"\n",
         "weighting = \"diagonal\"\ncovariance = \"cov.csv\"\n",
         "line 15: ownership_rate_type1: se and [estimation] covariance both give the data's noise"},
        {"the search as in a calibration", "weighting = \"diagonal\"\n",
         "weighting = \"diagonal\"\n[search]\nsobol = 4\n", "line 29: unknown key 'sobol' in [search]"},
        {"a missing base", "[iteration]", "base = \"missing.toml\"\n[iteration]", "est.toml, line 2: base: "},
        {"too few noise seeds", "replications = 3", "replications = 3\nnoise_seeds = 9",
         "line 27: estimation.noise_seeds = 9 must be in [10, 1000]"},
        {"a step beyond a quarter of the bounds", "replications = 3", "replications = 3\njacobian_step = 0.3",
         "line 27: estimation.jacobian_step = 0.3 must be in (0, 0.25]"},
        {"seeds beyond the last", "[iteration]", "base = \"seeded.toml\"\n[iteration]",
         "line 25: the base's population.seed = 999995 plus the 12 further seeds of the replications and "
         "the noise seeds passes 1000000"},
    };
    test::TempDir dir("estbad");
    // The base for the seed limit. With 3 replications and 10 noise seeds an estimate uses 13
    // seeds, the base's own and 12 further ones, so the last would be 999995 + 12 = 1000007.
    test::write_text(dir / "seeded.toml", "[population]\nseed = 999995\n");
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_text(dir / "est.toml", replaced(good, c.from, c.to));
        // Only an InputError counts as a refusal; another type of exception leaves the test body
        // and GoogleTest reports a failure. ADD_FAILURE does not stop the loop, so the remaining
        // cases still run.
        try {
            read_estimation_file(dir / "est.toml");
            ADD_FAILURE() << "accepted";
        } catch (const InputError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(EstimationFile, ABadCovarianceFileIsRefusedNamingItsLine) {
    const std::vector<BadCase> cases = {
        {"moments out of order", "ownership_rate_type1,debt_type1", "debt_type1,ownership_rate_type1",
         "cov.csv, line 1: column 1 is 'debt_type1' where moment 1 is 'ownership_rate_type1'"},
        {"a short header", ",K\n", "\n", "cov.csv, line 1: the header has 2 columns for 3 moments"},
        {"a missing row", "0,-0.001,0.01\n", "", "cov.csv, line 3: the matrix has 2 rows for 3 moments"},
        {"a short row", "0.0001,0.0025,-0.001", "0.0001,0.0025", "cov.csv, line 3: the row of debt_type1 has 2 values"},
        {"not a number", "0.0001,0.0025,-0.001", "0.0001,x,-0.001",
         "cov.csv, line 3: column 2 ('x') is not a finite number"},
        {"an empty cell", "0.0001,0.0025,-0.001", "0.0001,,-0.001", "cov.csv, line 3: column 2 ('') is not"},
        {"not symmetric", "0,-0.001,0.01", "0,-0.002,0.01",
         "cov.csv, line 4: the matrix is not symmetric: K with debt_type1 is -0.002 here and -0.001 on line 3"},
        {"a zero variance", "0,-0.001,0.01", "0,-0.001,0", "cov.csv, line 4: the variance of K is 0"},
        {"not positive definite", "0,-0.001,0.01", "0,-0.001,0.0001",
         "cov.csv: the matrix is not positive definite"},
    };
    test::TempDir dir("estcov");
    // Written once and good throughout; only cov.csv changes between the cases.
    test::write_text(dir / "est.toml", with_covariance(estimation_file()));
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_text(dir / "cov.csv", replaced(kCovariance, c.from, c.to));
        try {
            read_estimation_file(dir / "est.toml");
            ADD_FAILURE() << "accepted";
        } catch (const InputError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("est.toml, line 25: estimation.covariance: "), std::string::npos) << e.what();
        }
    }
    // The last case left its cov.csv behind; unless it is removed, the read would be refused for
    // its contents and not for its absence.
    std::filesystem::remove(dir / "cov.csv");
    try {
        read_estimation_file(dir / "est.toml");
        ADD_FAILURE() << "accepted without its covariance file";
    } catch (const InputError& e) {
        EXPECT_NE(std::string(e.what()).find("cov.csv"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace olg::workflow
