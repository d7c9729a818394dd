// Entry values in a small run, and olgsim compare on run folders: a run
// against itself, and the folders and pairs of runs it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "test_support.hpp"

namespace olg {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the olgsim binary as a child process in temporary folders and judges it by its exit status,
// its standard error and the files it leaves. run_in prepares a folder and runs the model there,
// and compare sets two such folders against each other. The suite makes one valued run before its
// tests; they only read it, and work on copies where they need a damaged one, so a test that wrote
// into it would disturb the others.
const char* kSmall = "[population]\nNPUP = 1500\n[grids]\nNB = [12, 20]\nNH = [4, 5]\nNK = 4\n"
                     "[iteration]\nmax_iter = 1\n";
// Ends in a complete table, so a test can append further tables. TOML does not let a table be
// defined twice, so the appended text must not open [population], [grids], [iteration] or
// [analysis] again.
const std::string kValued = std::string(kSmall) + "[analysis]\nentry_values = true\n";

// A run in `dir` (created, with the bundled inputs unless it has its own).
test::ProcessResult run_in(const fs::path& dir, const std::string& config, const std::vector<std::string>& env = {}) {
    fs::create_directories(dir);
    // The survival file alone decides: a folder that has it keeps its own inputs, so the age
    // distribution must be there too. The changed demography below relies on this to keep its
    // edit.
    if (!fs::exists(dir / "survival_probability.text")) test::copy_bundled_inputs(dir);
    test::write_text(dir / "run.toml", config);
    // Without --output-dir the outputs land in the working folder, beside the inputs, which makes
    // dir a run folder that compare can take.
    return test::run_process({test::olgsim_binary().string(), "--config", "run.toml"}, dir, env);
}

// The command starts in the parent of out, which must exist. out itself is left for the command to
// create, so that a refused comparison can be seen to leave no folder.
test::ProcessResult compare(const fs::path& a, const fs::path& b, const fs::path& out) {
    return test::run_process({test::olgsim_binary().string(), "compare", a.string(), b.string(), "--output-dir",
                              out.string()},
                             out.parent_path());
}

// One small valued run for the whole suite.
class WelfareRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir("welfare-run");
        const auto r = run_in(dir_->path(), kValued);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static const fs::path& valued() { return dir_->path(); }
    // Null before SetUpTestSuite and after TearDownTestSuite, so valued() may be called only in
    // between.
    static test::TempDir* dir_;
};
test::TempDir* WelfareRun::dir_ = nullptr;

TEST_F(WelfareRun, EntryValuesAddAFileChangeNoModelFileAndCountEveryNewborn) {
    test::TempDir plain("welfare-plain"), one("welfare-one-thread");
    ASSERT_EQ(run_in(plain.path(), kSmall).status, 0);
    ASSERT_EQ(run_in(one.path(), kValued, {"OMP_NUM_THREADS=1"}).status, 0);
    EXPECT_FALSE(fs::exists(plain / "entry_values.csv"));
    size_t compared = 0;
    // Only the names are used, not the digests: the two runs made here are compared with each
    // other.
    for (const auto& [name, ref] : test::reference_digests()) {
        EXPECT_EQ(test::read_text(plain / name), test::read_text(valued() / name)) << name;
        ++compared;
    }
    // Without this an empty list of names would let the loop pass with nothing compared.
    EXPECT_GT(compared, 200u);
    // The same values whatever the threads.
    EXPECT_EQ(test::read_text(one / "entry_values.csv"), test::read_text(valued() / "entry_values.csv"));

    // Every household of age 1 in periods 500..1500 is a newborn valued.
    const auto counts = test::read_lines(valued() / "count_a_people.txt");
    ASSERT_EQ(counts.size() % NAGE, 0u);
    long long age1 = 0;
    // The file has NAGE lines a period, age 1 first, so steps of NAGE from index 0 pick out the
    // newborns.
    for (size_t i = 0; i < counts.size(); i += NAGE) age1 += std::stoll(counts[i]);
    const json s = json::parse(test::read_text(valued() / "summary.json"));
    EXPECT_EQ(s["entry_values"]["newborns"].get<long long>(), age1);
    const auto rows = test::read_lines(valued() / "entry_values.csv");
    // A group without newborns gets no row, so the full count also shows that all NTYPE * NY
    // groups occurred.
    ASSERT_EQ(rows.size(), 1u + NTYPE * NY);
    EXPECT_EQ(rows[0], "type,income_state,value,weight");
    double weights = 0, type1 = 0;
    for (size_t i = 1; i < rows.size(); ++i) {
        const double w = std::stod(rows[i].substr(rows[i].rfind(',') + 1));
        weights += w;
        // The type is the first field and a single digit, so one character tells it.
        if (rows[i][0] == '1') type1 += w;
    }
    EXPECT_NEAR(weights, 1.0, 1e-12);
    EXPECT_NEAR(type1, 0.66, 0.01);  // the types split the population
    // The patient value their lives more, and so does the higher income.
    const double W1 = s["entry_values"]["consumption_weight"][0].get<double>();
    const double W2 = s["entry_values"]["consumption_weight"][1].get<double>();
    EXPECT_GT(W2, W1);
    EXPECT_GT(W1, 1.0);
}

TEST_F(WelfareRun, ARunComparedWithItselfGivesExactlyZeroWithAWarningThatItDidNotConverge) {
    test::TempDir out("welfare-self");
    const auto r = compare(valued(), valued(), out / "cmp");
    ASSERT_EQ(r.status, 0) << r.err;
    // max_iter = 1 stops the run before it converges. The same folder stands on both sides, hence
    // the two warnings expected in the file below.
    EXPECT_NE(r.err.find("warning: run A"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("did not converge"), std::string::npos) << r.err;
    const json j = json::parse(test::read_text(out / "cmp" / "comparison.json"));
    EXPECT_EQ(j["cev_mean"].get<double>(), 0.0);
    ASSERT_EQ(j["cev"].size(), static_cast<size_t>(NTYPE * NY));
    for (const json& g : j["cev"]) EXPECT_EQ(g["cev"].get<double>(), 0.0);
    for (const json& g : j["cev_by_type"]) EXPECT_EQ(g["cev"].get<double>(), 0.0);
    EXPECT_EQ(j["warnings"].size(), 2u);
    EXPECT_FALSE(j["converged"]["a"].get<bool>());
    const auto lines = test::read_lines(out / "cmp" / "comparison.csv");
    // Also guards lines[4] below: with 2 types and 3 income states there must be more than 7
    // lines.
    ASSERT_GT(lines.size(), 1u + NTYPE * NY);
    EXPECT_EQ(lines[0], "figure,a,b,difference");
    EXPECT_EQ(lines[4].substr(0, 2), "K,");
    // The text from the last comma on must be exactly ",0", so a difference written as -0 or 1e-17
    // fails too.
    for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i].substr(lines[i].rfind(',')), ",0") << lines[i];
}

TEST_F(WelfareRun, BadFoldersAndRunsThatCannotBeComparedGiveExit2) {
    test::TempDir work("welfare-bad");
    const fs::path& w = work.path();
    // A run without entry values, one whose entry values are cut short, one
    // without its summary, and runs of another utility or demography.
    ASSERT_EQ(run_in(w / "plain", kSmall).status, 0);
    fs::copy(valued(), w / "cut");
    test::write_text(w / "cut" / "entry_values.csv", "type,income_state,value,weight\n1,1,18.1");
    fs::copy(valued(), w / "no-summary");
    fs::remove(w / "no-summary" / "summary.json");
    // The message counts the entries of sigma from 1: the first is 2 here and 1 in the shared run.
    ASSERT_EQ(run_in(w / "sigma", kValued + "[preferences]\nsigma = [2.0, 1.0]\n").status, 0);
    // The power form with bequests: the bequest part of the values comes
    // along in summary.json, and the run compared with itself gives 0.
    ASSERT_EQ(run_in(w / "bequest", kValued + "[preferences]\nsigma = [2.0, 1.0]\n[government]\nwbequest = 0.1\n")
                  .status,
              0);
    const json sb = json::parse(test::read_text(w / "bequest" / "summary.json"));
    ASSERT_EQ(sb["entry_values"]["bequest_part"].size(), static_cast<size_t>(NTYPE * NY));
    for (const json& g : sb["entry_values"]["bequest_part"]) EXPECT_NE(g["value"].get<double>(), 0.0);
    const auto self = compare(w / "bequest", w / "bequest", w / "bequest-self");
    ASSERT_EQ(self.status, 0) << self.err;
    EXPECT_EQ(json::parse(test::read_text(w / "bequest-self" / "comparison.json"))["cev_mean"].get<double>(), 0.0);
    fs::copy(w / "bequest", w / "no-bequest-part");
    // Only the summary of the copy loses its bequest part. The parameters of the two folders stay
    // equal, so a difference between them cannot be the reason for the refusal.
    json cut = sb;
    cut["entry_values"].erase("bequest_part");
    test::write_text(w / "no-bequest-part" / "summary.json", cut.dump());
    fs::create_directories(w / "demography");
    test::copy_bundled_inputs(w / "demography");
    std::string surv = test::read_text(w / "demography" / "survival_probability.text");
    // Makes sure the replacement below really changes the first record, from 0.999 to 0.998, and
    // leaves its other digits alone.
    ASSERT_EQ(surv.substr(0, 5), "0.999");
    surv.replace(0, 5, "0.998");
    test::write_text(w / "demography" / "survival_probability.text", surv);
    ASSERT_EQ(run_in(w / "demography", kValued).status, 0);
    const struct {
        fs::path a, b;
        const char* message;
    } cases[] = {
        {w / "missing", valued(), "is not a folder"},
        {valued(), w / "plain", "entry_values = true"},
        {valued(), w / "cut", "entry_values.csv: line 2: a row has four fields"},
        {w / "no-summary", valued(), "summary.json is missing"},
        {valued(), w / "sigma", "preferences.sigma[1] is 1 in run A and 2 in run B"},
        {w / "bequest", w / "no-bequest-part", "needs entry_values.bequest_part"},
        {valued(), w / "demography", "different demographic inputs (survival_probability.text)"},
    };
    for (const auto& c : cases) {
        // The cases can share one output folder because none may create it; one that did would
        // make the later cases fail here as well.
        const fs::path out = w / "out";
        const auto r = compare(c.a, c.b, out);
        EXPECT_EQ(r.status, 2) << c.message << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out)) << c.message;
    }
    const auto r = test::run_process({test::olgsim_binary().string(), "compare", valued().string()}, w);
    EXPECT_EQ(r.status, 2) << r.err;
}

}  // namespace
}  // namespace olg
