/*
 * Builds the income and aggregate chains once for bundled demography and default parameters, then
 * checks the result against published-style figures, symmetries and reference files. The suite
 * set-up runs markov_appr with a temporary directory and a console that writes to a string stream.
 * The tests then read three shared results: the returned Chains, the console text and the files in
 * the directory. No test changes them, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "processes/chains.hpp"
#include "test_support.hpp"

namespace olg {
namespace {

class Chains_ : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir("chains");
        // The console writes to out_, a static stream that outlives it, so the text stays readable
        // in every test.
        console_ = new io::Console(out_, nullptr);
        io::RunIo rio{dir_->path(), *console_};
        chains_ = new Chains(markov_appr(Params{}, test::bundled_demography(), rio));
    }
    static void TearDownTestSuite() {
        delete chains_;
        delete console_;
        delete dir_;
    }
    static test::TempDir* dir_;
    static io::Console* console_;
    static std::ostringstream out_;
    static Chains* chains_;
};
test::TempDir* Chains_::dir_ = nullptr;
io::Console* Chains_::console_ = nullptr;
std::ostringstream Chains_::out_;
Chains* Chains_::chains_ = nullptr;

TEST_F(Chains_, IncomeChainFigures) {
    const Chains& c = *chains_;
    const double pyy[3][3] = {{0.901, 0.0994, 0.00000345}, {0.0541, 0.892, 0.0541},
                              {0.00000345, 0.0994, 0.901}};
    // Ratios hold each entry to 0.5 per cent. An absolute tolerance of 5e-3 would accept even zero
    // for the corner entries near 3.45e-6.
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j)
            EXPECT_NEAR(c.pyy(i, j) / pyy[i - 1][j - 1], 1.0, 5e-3) << i << "," << j;
    // The algorithm's corner, not the exact normal tail 3.453e-6.
    EXPECT_NEAR(c.pyy(1, 3), 3.445e-6, 1e-9);
    EXPECT_NEAR(c.pyy(1, 1), c.pyy(3, 3), 1e-15);
    EXPECT_NEAR(c.pyy(2, 1), c.pyy(2, 3), 1e-15);
    EXPECT_NEAR(c.py(1), 0.261, 5e-4);
    EXPECT_NEAR(c.py(2), 0.479, 5e-4);
    // An exact count: a changed starting point or stopping rule can show here while py still
    // agrees to three digits.
    EXPECT_EQ(c.stationary_passes, 46);
    EXPECT_NEAR(c.y(1), 0.628, 5e-4);
    EXPECT_NEAR(c.y(2), 0.955, 5e-4);
    EXPECT_NEAR(c.y(3), 1.45, 5e-3);
    for (int j = 46; j <= 70; ++j) {
        EXPECT_EQ(c.eta(j), 0.0);
        EXPECT_EQ(c.pension_age(j), 0.4);
    }
    EXPECT_NE(out_.str().find(" var_y:   9.40"), std::string::npos) << out_.str();
}

TEST_F(Chains_, AggregateChainFigures) {
    const Chains& c = *chains_;
    const double row1[4] = {0.694, 0.297, 0.00940, 0.0000139};
    for (int j = 1; j <= 4; ++j) EXPECT_NEAR(c.pAA(1, j) / row1[j - 1], 1.0, 5e-3) << j;
    // Reversing the order of the states leaves the matrix unchanged: entry (1,2) must equal entry
    // (7,6).
    for (int i = 1; i <= 7; ++i)
        for (int j = 1; j <= 7; ++j) EXPECT_NEAR(c.pAA(i, j), c.pAA(8 - i, 8 - j), 1e-14);
    const double ags[7] = {0.969, 0.979, 0.990, 1.00, 1.01, 1.02, 1.03};
    for (int i = 1; i <= 7; ++i) EXPECT_NEAR(c.Ags(i), ags[i - 1], 5e-3);
    EXPECT_LT(c.Ags(4), 1.0);
    // About 0.99989, which the table above rounds to 1.00. Exact equality also pins how the
    // expression is evaluated.
    EXPECT_EQ(c.Ags(4), std::exp(-0.01476 * 0.01476 / 2.0));
    double sum = 0.0;
    for (int s = 1; s <= NS; ++s) sum += c.pstat(s);
    // The total over all states is 7, not 1, so pstat must not be read as one probability
    // distribution.
    EXPECT_NEAR(sum, 7.0, 1e-12);
    EXPECT_NEAR(c.totlabor, 1.0, 1e-12);
    for (int s = 1; s <= NS; ++s) {
        EXPECT_EQ(s, state_index(c.y_of_s(s), c.a_of_s(s), c.beta_of_s(s)));
        EXPECT_EQ(c.zy_of_s(s), c.y_of_s(s));
    }
}

TEST_F(Chains_, RowCheckBoundsAreInclusive) {
    EXPECT_TRUE(markov_row_ok(0.999));
    EXPECT_TRUE(markov_row_ok(1.001));
    // nextafter gives the adjacent double, so even the smallest step outside a bound must be
    // rejected.
    EXPECT_FALSE(markov_row_ok(std::nextafter(0.999, 0.0)));
    EXPECT_FALSE(markov_row_ok(std::nextafter(1.001, 2.0)));
    EXPECT_EQ(out_.str().find("failed"), std::string::npos);
}

// The chain files, their orders and edits, equal the reference run's.
TEST_F(Chains_, FilesEqualTheReferenceRun) {
    const char* files[] = {"eta.txt",   "u_sigma.txt",   "pyy.txt",   "y.txt",     "py.txt",
                           "u_sigmaa.txt", "pAA.txt",    "Ags.txt",   "payay.txt", "z.txt",
                           "pz.txt",    "pbeta.txt",     "pbetastat.txt", "pbyy.txt", "zy.txt",
                           "pstat.txt", "pbzyy.txt",     "totlabor.txt"};
    for (const char* f : files) {
        EXPECT_FALSE(test::read_text(dir_->path() / f).empty()) << f;
        EXPECT_TRUE(test::matches_reference(dir_->path() / f));
    }
    auto pbyy = test::read_lines(dir_->path() / "pbyy.txt");
    // ASSERT stops the test here on a wrong count, since back() on an empty vector is undefined.
    ASSERT_EQ(pbyy.size(), 221u);
    EXPECT_EQ(pbyy.back().size(), 4u * 16u);
    EXPECT_EQ(test::read_lines(dir_->path() / "payay.txt").size(), 441u);
    EXPECT_EQ(test::read_lines(dir_->path() / "pbzyy.txt").size(), 1764u);
}

}  // namespace
}  // namespace olg
