// A small run with the analyses on: the model's files are those of the same
// run without them, and the analyses agree with the run's own means.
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

const char* kSmall = "[population]\nNPUP = 1500\n[grids]\nNB = [12, 20]\nNH = [4, 5]\nNK = 4\n"
                     "[iteration]\nmax_iter = 1\n";

void run_in(const fs::path& dir, const std::string& config) {
    test::copy_bundled_inputs(dir);
    test::write_text(dir / "run.toml", config);
    const auto r = test::run_process({test::olgsim_binary().string(), "--config", "run.toml"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
}

TEST(AnalysesRun, TheDistributionAddsFilesAndChangesNoModelFile) {
    test::TempDir plain("analyses-off"), on("analyses-on");
    run_in(plain.path(), kSmall);
    // Data profiles beside the parameter file.
    test::write_text(on / "profiles.csv", "age,figure,value\n30,ownership,0.5\n40,ownership,0.7\n35,net_worth,3\n");
    run_in(on.path(), std::string(kSmall) +
                          "[analysis]\ndistribution = true\nirf_horizon = 30\nirf_draws = 40\n"
                          "data_profiles = \"profiles.csv\"\n");
    if (::testing::Test::HasFatalFailure()) return;

    for (const char* f : {"distribution.csv", "lorenz.csv", "age_profiles.csv", "irf.csv", "data_profiles.csv"}) {
        EXPECT_FALSE(fs::exists(plain / f)) << f;
        EXPECT_TRUE(fs::exists(on / f)) << f;
    }
    size_t compared = 0;
    for (const auto& [name, ref] : test::reference_digests()) {
        EXPECT_EQ(test::read_text(plain / name), test::read_text(on / name)) << name;
        ++compared;
    }
    EXPECT_GT(compared, 200u);

    // The mean consumption of the pooled household-periods is the mean of
    // the periods' mean consumption (each period has every household).
    const json s = json::parse(test::read_text(on / "summary.json"));
    const double pooled = s["distribution"]["consumption"]["mean"].get<double>();
    const double by_period = s["window_means"]["consumption"].get<double>();
    EXPECT_NEAR(pooled, by_period, 1e-12 * by_period);
    const double gini = s["distribution"]["net_worth"]["gini"].get<double>();
    EXPECT_GT(gini, 0.0);
    EXPECT_LT(gini, 1.0);
    EXPECT_FALSE(json::parse(test::read_text(plain / "summary.json")).contains("distribution"));
    const auto rows = test::read_lines(on / "distribution.csv");
    EXPECT_EQ(rows.size(), 1u + 10u * (4u * 11u + 7u + 1u));
    EXPECT_EQ(test::read_lines(on / "lorenz.csv").size(), 1u + 4u * 101u);

    // The data profiles: the model's values are those of age_profiles.csv.
    const auto profiles = test::read_lines(on / "data_profiles.csv");
    ASSERT_EQ(profiles.size(), 4u);
    EXPECT_EQ(profiles[0], "age,figure,model,data");
    const auto ages = test::read_lines(on / "age_profiles.csv");
    const std::string own30 = ages[1 + 5 * 70 + 10];  // "30,ownership,x"
    EXPECT_EQ(profiles[1], own30 + ",0.5");
    const json& pj = s["data_profiles"];
    EXPECT_EQ(pj["file"], (on.path() / "profiles.csv").lexically_normal().string());
    EXPECT_EQ(pj["figures"]["ownership"]["points"], 2);
    EXPECT_EQ(pj["figures"]["net_worth"]["points"], 1);
    EXPECT_GT(pj["distance"].get<double>(), 0.0);
    bool recorded = false;
    for (const json& in : s["inputs"]) recorded = recorded || in["file"].get<std::string>().find("profiles.csv") != std::string::npos;
    EXPECT_TRUE(recorded) << s["inputs"].dump();

    // The impulse responses: every variable, both shocks, 30 periods; the
    // paths from the last start dates run past the panel's end. Capital is
    // formed in the period before, so it does not move on impact.
    const auto irf = test::read_lines(on / "irf.csv");
    ASSERT_EQ(irf.size(), 1u + 12u * 2u * 30u);
    EXPECT_EQ(irf[0], "variable,shock,period,response,standard_error");
    EXPECT_EQ(irf[1].rfind("productivity,up,0,", 0), 0u) << irf[1];
    EXPECT_EQ(irf[31].rfind("productivity,down,0,", 0), 0u) << irf[31];
    EXPECT_EQ(irf.back().rfind("debt_type2,down,29,", 0), 0u) << irf.back();
    const json& ij = s["irf"];
    EXPECT_EQ(ij["horizon"], 30);
    EXPECT_EQ(ij["start_dates"], 40);
    EXPECT_GE(ij["draws"]["up"].get<int>(), 2);
    EXPECT_EQ(ij["response"]["up"]["K"].size(), 30u);
    EXPECT_EQ(ij["response"]["up"]["K"][0].get<double>(), 0.0);
    EXPECT_GT(ij["response"]["up"]["productivity"][0].get<double>(), 0.0);
    EXPECT_LT(ij["response"]["down"]["productivity"][0].get<double>(), 0.0);
    EXPECT_GT(ij["response"]["up"]["K"][1].get<double>(), 0.0);
}

TEST(AnalysesRun, ABadDataProfileFileIsRefusedBeforeAnythingIsWritten) {
    test::TempDir dir("bad-profiles");
    test::copy_bundled_inputs(dir.path());
    test::write_text(dir / "profiles.csv", "age,figure,value\n30,ownership,0.5\n30,wealth,1\n");
    test::write_text(dir / "run.toml", std::string(kSmall) + "[analysis]\ndistribution = true\ndata_profiles = \"profiles.csv\"\n");
    const auto r = test::run_process({test::olgsim_binary().string(), "--config", "run.toml", "--output-dir", "out"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("profiles.csv, line 3: unknown figure 'wealth'"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out"));
}

}  // namespace
}  // namespace olg
