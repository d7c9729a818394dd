// The command line: options, folders, the record of the run, and runs that
// a parameter file must reproduce or change.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "driver/validate_config.hpp"
#include "setup/parameter_keys.hpp"
#include "test_support.hpp"

namespace olg {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

const std::set<std::string> kInputs = {"survival_probability.text", "age_distribution.text"};

test::ProcessResult olgsim(const std::vector<std::string>& args, const fs::path& cwd) {
    std::vector<std::string> argv = {test::olgsim_binary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run_process(argv, cwd);
}

// The names of the entries of a folder.
std::set<std::string> entries(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

// The files of a folder with their contents, the inputs left out, and the
// run summary too: it records timings and paths, which differ between runs.
std::map<std::string, std::string> outputs(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name == "summary.json" || name == "summary.txt") continue;
        if (e.is_regular_file() && !kInputs.count(name)) out[name] = test::read_text(e.path());
    }
    return out;
}

// The names of the files whose contents differ, or that only one run wrote.
std::string different_files(const std::map<std::string, std::string>& a,
                            const std::map<std::string, std::string>& b) {
    std::string s;
    for (const auto& [name, text] : a)
        if (!b.count(name) || b.at(name) != text) s += name + " ";
    for (const auto& [name, text] : b)
        if (!a.count(name)) s += name + " ";
    return s;
}

std::string params_text(const Params& p) { return config_to_toml(p); }

TEST(Cli, VersionAndHelp) {
    TempDir dir("cli");
    auto r = olgsim({"--version"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("olgsim ") + OLGSIM_VERSION + "\n");
    r = olgsim({"--help"}, dir.path());
    EXPECT_EQ(r.status, 0);
    for (const char* opt : {"--config", "--input-dir", "--output-dir", "--print-config", "--version"})
        EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
    EXPECT_TRUE(entries(dir.path()).empty());
}

// A bad command line or parameter file stops before anything is written.
TEST(Cli, BadCommandLinesStopWithAMessageAndWriteNothing) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* piece;  // in the message on standard error
    };
    const Case cases[] = {
        {{"--bogus"}, 2, "--bogus"},
        {{"--config"}, 2, "--config"},
        {{"--output-dir"}, 2, "--output-dir"},
        {{"results"}, 2, "results"},
        {{"--input-dir="}, 2, "--input-dir"},
        {{"--config", "missing.toml", "--output-dir", "out"}, 2, "missing.toml"},
        {{"--config", "bad.toml", "--output-dir", "out"}, 2, "bad.toml, line 3: unknown key 'MM'"},
        {{"--config", "bad.toml", "--print-config"}, 2, "bad.toml, line 3"},
        {{"--input-dir", "nowhere", "--output-dir", "out"}, 2, "survival_probability.text"},
        // The output folder cannot be made: a file holds its name.
        {{"--output-dir", "bad.toml/out"}, 1, "bad.toml/out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        TempDir dir("cli");
        test::copy_bundled_inputs(dir.path());
        test::write_text(dir / "bad.toml", "[credit]\nM = 0.7\nMM = 0.5\n");
        const auto before = entries(dir.path());
        const auto r = olgsim(c.args, dir.path());
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.piece), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("End of Program"), std::string::npos);
        EXPECT_EQ(entries(dir.path()), before) << "something was written";
    }
}

TEST(Cli, PrintConfigPrintsTheEffectiveConfigurationAndWritesNothing) {
    TempDir dir("cli");
    test::copy_bundled_inputs(dir.path());
    test::write_text(dir / "ltv.toml", "[credit]\nM = 0.6\n");
    const auto before = entries(dir.path());
    const auto r = olgsim({"--config", "ltv.toml", "--output-dir", "new/out", "--print-config"},
                          dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    Params expected;
    expected.M = 0.6;
    EXPECT_EQ(params_text(parse_config(r.out, "printed")), params_text(expected));
    EXPECT_EQ(entries(dir.path()), before);
}

// `olgsim keys` prints the parameter file at its defaults, which
// examples/default.toml holds, and `--markdown` the key reference page,
// which docs/parameters.md holds: a key's documentation is its declaration.
TEST(Cli, KeysPrintTheDefaultFileAndTheReferencePage) {
    TempDir dir("cli");
    const fs::path source = test::source_dir();
    auto r = olgsim({"keys"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(test::same_text(test::read_text(source / "examples" / "default.toml"), r.out))
        << "regenerate it: make keys";
    EXPECT_EQ(params_text(parse_config(r.out, "keys")), params_text(Params{}));

    r = olgsim({"keys", "--markdown"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(test::same_text(test::read_text(source / "docs" / "parameters.md"), r.out))
        << "regenerate it: make keys";
    // A row for every key of the four files.
    for (const ParameterField& f : parameter_fields())
        EXPECT_NE(r.out.find("| `" + std::string(f.key) + "` | "), std::string::npos) << f.key;
    for (const char* key : {"base", "input_dir", "[axes]", "[[points]]", "[iteration]", "[[free]]", "key",
                            "lower", "upper", "start", "[[target]]", "figure", "value", "weight",
                            "[search]", "sobol_points", "local_algorithm", "max_evaluations", "penalty",
                            "[[moment]]", "se", "[estimation]", "observations", "replications",
                            "weighting", "covariance", "noise_seeds", "jacobian_step"})
        EXPECT_NE(r.out.find("| `" + std::string(key) + "` | "), std::string::npos) << key;
    EXPECT_NE(r.out.find("| `M` | real | `0.75` | in (0, 1] | "), std::string::npos);

    r = olgsim({"keys", "--toml"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--toml"), std::string::npos) << r.err;
    EXPECT_TRUE(entries(dir.path()).empty());
}

// One run without options, shared by the tests that compare against it.
class CliRun : public ::testing::Test {
protected:
    struct Baseline {
        TempDir dir{"baseline"};
        std::map<std::string, std::string> files;
    };

    static void SetUpTestSuite() {
        baseline_ = std::make_unique<Baseline>();
        test::copy_bundled_inputs(baseline_->dir.path());
        const auto r = olgsim({}, baseline_->dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        baseline_->files = outputs(baseline_->dir.path());
    }
    static void TearDownTestSuite() { baseline_.reset(); }

    static const std::map<std::string, std::string>& baseline() { return baseline_->files; }

private:
    static std::unique_ptr<Baseline> baseline_;
};
std::unique_ptr<CliRun::Baseline> CliRun::baseline_;

// The default file and the record of a run give the run without options,
// whatever the folders; every output lands in the output folder.
TEST_F(CliRun, DefaultFileAndRecordReproduceTheRunInOtherFolders) {
    ASSERT_TRUE(baseline().count("config_used.toml"));
    EXPECT_EQ(baseline().at("config_used.toml"), params_text(Params{}));

    // Relative input folder, relative output folder created with parents.
    TempDir first("cli");
    fs::create_directory(first / "in");
    test::copy_bundled_inputs(first / "in");
    const fs::path defaults = test::source_dir() / "examples" / "default.toml";
    auto r = olgsim({"--config", defaults.string(), "--input-dir", "in", "--output-dir", "runs/a/b"},
                    first.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::last_line(r.out), " End of Program");
    EXPECT_EQ(entries(first.path()), (std::set<std::string>{"in", "runs"}));
    EXPECT_EQ(entries(first / "in"), kInputs);
    EXPECT_EQ(entries(first / "runs"), std::set<std::string>{"a"});
    EXPECT_EQ(entries(first / "runs/a"), std::set<std::string>{"b"});
    EXPECT_EQ(different_files(outputs(first / "runs/a/b"), baseline()), "");

    // The record fed back, absolute folders, run from an empty folder.
    TempDir second("cli");
    r = olgsim({"--config", (first / "runs/a/b/config_used.toml").string(), "--input-dir",
                (first / "in").string(), "--output-dir", (second / "out").string()},
               second.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(entries(second.path()), std::set<std::string>{"out"});
    EXPECT_EQ(entries(first / "in"), kInputs);
    EXPECT_EQ(different_files(outputs(second / "out"), baseline()), "");
}

// A tighter loan-to-value limit moves the debt grid and its own record and
// leaves what does not depend on it alone.
TEST_F(CliRun, LoanToValueLimitChangesOnlyTheFilesThatDependOnIt) {
    TempDir dir("cli");
    test::copy_bundled_inputs(dir.path());
    const fs::path tight = test::source_dir() / "examples" / "tight_ltv.toml";
    const auto r = olgsim({"--config", tight.string()}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const auto files = outputs(dir.path());
    ASSERT_EQ(files.size(), baseline().size());
    for (const char* name : {"M.txt", "b.txt", "config_used.toml"}) {
        ASSERT_TRUE(files.count(name)) << name;
        EXPECT_NE(files.at(name), baseline().at(name)) << name;
    }
    EXPECT_EQ(files.at("M.txt"), "          0.6000\n");
    for (const char* name : {"eta.txt", "pyy.txt", "pAA.txt", "pbzyy.txt", "totlabor.txt",
                             "beta.txt", "h.txt", "H_grid.txt", "tax.txt", "COSTH.txt", "N.txt",
                             "sim_beta.txt"}) {
        ASSERT_TRUE(files.count(name)) << name;
        EXPECT_EQ(files.at(name), baseline().at(name)) << name;
    }
}

}  // namespace
}  // namespace olg
