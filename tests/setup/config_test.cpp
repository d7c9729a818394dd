// Parameter files: what is written reads back bit for bit, what is left out
// keeps its value, and every kind of bad entry is rejected with the file,
// the line and the key.
#include "setup/config.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/data_profiles.hpp"
#include "driver/validate_config.hpp"
#include "io/errors.hpp"
#include "test_support.hpp"

namespace olg {
namespace {

namespace fs = std::filesystem;

// The values of two configurations that differ, bit for bit.
std::vector<std::string> differences(Params a, Params b) {
    const auto va = config_values(a), vb = config_values(b);
    std::vector<std::string> out;
    for (size_t i = 0; i < va.size(); ++i) {
        const bool same = va[i].real ? std::bit_cast<std::uint64_t>(*va[i].real) ==
                                           std::bit_cast<std::uint64_t>(*vb[i].real)
                                     : *va[i].integer == *vb[i].integer;
        if (!same) out.push_back(va[i].name);
    }
    return out;
}

std::string join(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += x + " ";
    return s;
}

// Every value moved by the smallest step towards the inside of its range,
// so that a writer that drops a digit cannot read back the same number
// (0 becomes the smallest subnormal, 1 the double below it).
Params nudged() {
    Params p;
    for (auto& v : config_values(p)) {
        if (v.real)
            *v.real = std::nextafter(*v.real, *v.real < 0.5 ? 1.0 : 0.0);
        else
            ++*v.integer;
    }
    return p;
}

TEST(Config, WrittenConfigurationReadsBackBitForBit) {
    const Params nudge = nudged();
    Params defaults;
    ASSERT_EQ(differences(nudge, defaults).size(), config_values(defaults).size())
        << "every value must be moved";
    for (const Params& p : {Params{}, nudge}) {
        const std::string text = config_to_toml(p);
        const Params back = parse_config(text, "written.toml");
        EXPECT_TRUE(differences(p, back).empty()) << join(differences(p, back)) << "\n" << text;
    }
}

// The keys that take a name read and write like the numbers.
TEST(Config, ChoicesReadBackAndKeepTheirDefaults) {
    const Params d = parse_config("[iteration]\nmax_iter = 3\n", "plain.toml");
    EXPECT_EQ(d.criterion, StopCriterion::coefficients);
    EXPECT_EQ(d.gain, GainSchedule::constant);
    Params p = parse_config("[iteration]\ncriterion = \"forecast\"\ngain = \"decreasing\"\n", "c.toml");
    EXPECT_EQ(p.criterion, StopCriterion::forecast);
    EXPECT_EQ(p.gain, GainSchedule::decreasing);
    EXPECT_TRUE(differences(p, Params{}).empty()) << join(differences(p, Params{}));
    const std::string text = config_to_toml(p);
    EXPECT_NE(text.find("criterion = \"forecast\"\n"), std::string::npos) << text;
    const Params back = parse_config(text, "written.toml");
    EXPECT_EQ(back.criterion, StopCriterion::forecast);
    EXPECT_EQ(back.gain, GainSchedule::decreasing);
    // The other way round, over a base that holds the other names.
    const Params again = parse_config(config_to_toml(Params{}), "defaults.toml", back);
    EXPECT_EQ(again.criterion, StopCriterion::coefficients);
    EXPECT_EQ(again.gain, GainSchedule::constant);

    // A flag reads and writes as true or false, and a file without it
    // leaves it as it was.
    EXPECT_FALSE(d.distribution);
    const Params on = parse_config("[analysis]\ndistribution = true\n", "on.toml");
    EXPECT_TRUE(on.distribution);
    EXPECT_NE(config_to_toml(on).find("\ndistribution = true\n"), std::string::npos);
    EXPECT_TRUE(parse_config(config_to_toml(on), "written.toml").distribution);
    EXPECT_TRUE(parse_config("[iteration]\nmax_iter = 3\n", "plain.toml", on).distribution);
    EXPECT_FALSE(parse_config(config_to_toml(Params{}), "defaults.toml", on).distribution);
}

TEST(Config, KeysLeftOutKeepTheirValues) {
    Params base;
    base.M = 0.6;
    base.beta = {0.9, 0.95};
    base.max_iter = 2;
    EXPECT_TRUE(differences(parse_config("", "empty.toml", base), base).empty());

    // One key set; an integer is read as the real it names.
    Params p = parse_config("# only the limit\n[credit]\nM = 1\n", "one.toml", base);
    EXPECT_EQ(p.M, 1.0);
    p.M = base.M;
    EXPECT_TRUE(differences(p, base).empty()) << join(differences(p, base));

    // Dotted keys and inline tables are the same tables.
    p = parse_config("preferences.beta = [0.93, 1]\niteration = { max_iter = 7 }\n", "dotted.toml");
    EXPECT_EQ(p.beta[0], 0.93);
    EXPECT_EQ(p.beta[1], 1.0);
    EXPECT_EQ(p.max_iter, 7);
}

TEST(Config, RangeEndsThatAreAdmitted) {
    const char* cases[] = {
        "[credit]\nM = 1.0\nminco = 0.0\n",        "[technology]\nDELTAK = 0\nDELTAH = 0\n",
        "[iteration]\ndamping = 1\nmax_iter = 1\n", "[population]\nNPUP = 600\n",
        "[technology]\nCOSTH = 0.0\nFRACH = 1\n",  "[preferences]\nbeta = [1.02, 0.999]\n",
        "[simulation]\nbequest_pool = 1\nbequest_inherit = 0\n",
        // The limits of the grid sizes; 999 debt points of type 2 next to 3
        // keep the first type's single savings point.
        "[grids]\nNB = [999, 999]\nNH = [3, 63]\nNK = 2\n", "[grids]\nNB = [12, 3]\nMAX_S = [7, 60]\n",
        // The seeds' ends, the longest simulation and the shortest with the
        // fewest observations the regressions take.
        "[population]\nseed = 1000000\n[aggregate]\nseed = 0\n[accuracy]\nseed = 1000000\n",
        "[simulation]\nperiods = 7212\ndiscard = 1\n", "[simulation]\nperiods = 101\ndiscard = 86\n",
        "[accuracy]\nout_of_sample_periods = 1000000\n",
        // The histogram carries its mass on beyond the sample.
        "[simulation]\nmethod = \"histogram\"\n[accuracy]\nout_of_sample_periods = 10\n",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_NO_THROW(parse_config(text, "ok.toml"));
    }
}

struct Bad {
    const char* text;
    int line;           // expected in "bad.toml, line N:"
    const char* key;    // named in the message
    const char* piece;  // a piece of the message
};

TEST(Config, BadEntriesNameTheFileTheLineAndTheKey) {
    const Bad cases[] = {
        // Unknown or misplaced keys and tables.
        {"[credit]\nM = 0.7\n\nMM = 0.5\n", 4, "MM", "unknown key"},
        {"[technology]\nALPHA = 0.3\n[housing]\nsize = 1\n", 3, "housing", "unknown table"},
        {"[technology]\nM = 0.6\n", 2, "M", "belongs in table [credit]"},
        {"\nM = 0.6\n", 2, "M", "belongs in table [credit]"},
        {"credit = 0.6\n", 1, "credit", "is a table"},
        // Wrong types.
        {"[credit]\nM = \"0.6\"\n", 2, "M", "must be a real number, found a string"},
        {"[credit]\nM = [0.6]\n", 2, "M", "must be a real number, found an array"},
        {"[population]\nNPUP = 9000.0\n", 2, "NPUP", "must be an integer"},
        {"[iteration]\nmax_iter = true\n", 2, "max_iter", "must be an integer"},
        {"[preferences]\nbeta = 0.95\n", 2, "beta", "array of 2"},
        {"[preferences]\nbeta = [0.9,\n  \"x\"]\n", 3, "beta[2]", "found a string"},
        // Wrong lengths.
        {"[preferences]\nbeta = [0.9, 0.95, 0.99]\n", 2, "beta", "must hold 2 values, found 3"},
        {"[preferences]\nwbeta_coef = [1, 0, 0, 0]\n", 2, "wbeta_coef", "must hold 5"},
        {"[income]\neta_coef = [1, 0]\n", 2, "eta_coef", "must hold 3"},
        {"[rules]\ncoefK_init = [0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.8, 0.8, 0.8, 0.8, 0.8, 0.8]\n",
         2, "coefK_init", "must hold 14"},
        // One key out of its range.
        {"[credit]\nM = 1.2\n", 2, "M", "(0, 1]"},
        {"[credit]\nM = 0\n", 2, "M", "(0, 1]"},
        {"[credit]\nminco = -0.1\n", 2, "minco", "[0, 1]"},
        {"[technology]\nDELTAK = 1.0\n", 2, "DELTAK", "[0, 1)"},
        {"[technology]\nDELTAH = -0.01\n", 2, "DELTAH", "[0, 1)"},
        {"[technology]\nCOSTH = -0.01\n", 2, "COSTH", ">= 0"},
        {"[technology]\nALPHA = nan\n", 2, "ALPHA", "(0, 1)"},
        {"[preferences]\nsigma = [1, 0]\n", 2, "sigma[2]", "> 0"},
        {"[preferences]\nbeta = [0, 0.999]\n", 2, "beta[1]", "> 0"},
        {"[preferences]\nlbar = 0\n", 2, "lbar", "> 0"},
        {"[income]\nrho_z = 1\n", 2, "rho_z", "(-1, 1)"},
        {"[aggregate]\nsigma_a = 0\n", 2, "sigma_a", "> 0"},
        {"[population]\nNPUP = 599\n", 2, "NPUP", "[600, 999999]"},
        {"[population]\nNPUP = 10000000000\n", 2, "NPUP", "[600, 999999]"},
        {"[population]\npbetastat1 = 1\n", 2, "pbetastat1", "(0, 1)"},
        {"[grids]\nhdown = [0, 1]\n", 2, "hdown[2]", "< 1"},
        {"[initial]\niniK = 0\n", 2, "iniK", "> 0"},
        {"[iteration]\nmax_iter = 0\n", 2, "max_iter", ">= 1"},
        // Beyond what an integer key holds: out of range, with the ends it admits.
        {"[iteration]\nmax_iter = 2147483648\n", 2, "max_iter = 2147483648",
         "is out of range: it must be in [1, 2147483647]"},
        {"[grids]\nNB = [50, -2147483649]\n", 2, "NB[2] = -2147483649", "out of range: it must be in [3, 999]"},
        {"[iteration]\ntolerance = 0\n", 2, "tolerance", "> 0"},
        {"[iteration]\ndamping = 0\n", 2, "damping", "(0, 1]"},
        {"[iteration]\nbounds_weight = inf\n", 2, "bounds_weight", "[0, 1]"},
        {"[iteration]\nforecast_tolerance = 0\n", 2, "forecast_tolerance", "> 0"},
        {"[iteration]\ngain_start = 0\n", 2, "gain_start", ">= 1"},
        {"[population]\nseed = -1\n", 2, "seed", "[0, 1000000]"},
        {"[aggregate]\nseed = 1000001\n", 2, "seed", "[0, 1000000]"},
        {"[accuracy]\nseed = 1000001\n", 2, "seed", "[0, 1000000]"},
        {"[simulation]\nperiods = 7213\n", 2, "periods", "[101, 7212]"},
        {"[simulation]\nperiods = 100\n", 2, "periods", "2^31"},
        {"[simulation]\ndiscard = 0\n", 2, "discard", ">= 1"},
        {"[accuracy]\nout_of_sample_periods = -1\n", 2, "out_of_sample_periods", "[0, 1000000]"},
        {"[analysis]\nirf_horizon = 1001\n", 2, "irf_horizon", "[0, 1000]"},
        {"[analysis]\nirf_draws = 1\n", 2, "irf_draws", ">= 2"},
        {"[grids]\nNB = [50, 1000]\n", 2, "NB[2]", "[3, 999]"},
        {"[grids]\nNB = [2, 100]\n", 2, "NB[1]", "[3, 999]"},
        {"[grids]\nNH = [7, 64]\n", 2, "NH[2]", "6 bits"},
        {"[grids]\nNH = [2, 7]\n", 2, "NH[1]", "[3, 63]"},
        {"[grids]\nNK = 1\n", 2, "NK", ">= 2"},
        {"[grids]\nNB = [50.0, 100]\n", 2, "NB[1]", "must be an integer"},
        {"[grids]\nNB = 100\n", 2, "NB", "array of 2 integers"},
        {"[grids]\nNH = [7, 7, 7]\n", 2, "NH", "must hold 2 values"},
        // A name that is not among the choices, or not a name.
        {"[iteration]\n\ncriterion = \"forcast\"\n", 3, "criterion",
         "must be one of \"coefficients\", \"forecast\""},
        {"[iteration]\ncriterion = 1\n", 2, "criterion", "found an integer"},
        {"[iteration]\ngain = \"Decreasing\"\n", 2, "gain", "one of \"constant\", \"decreasing\""},
        {"[iteration]\ngain = [\"constant\"]\n", 2, "gain", "found an array"},
        {"[analysis]\ndistribution = 1\n", 2, "distribution", "must be true or false, found an integer"},
        {"[analysis]\ndistribution = \"true\"\n", 2, "distribution", "must be true or false, found a string"},
        // Keys that must fit together; the line is that of the first key
        // involved that the file sets.
        {"[technology]\nCOSTH = 0.95\n", 2, "COSTH", "1 - (DELTAH + COSTH)"},
        {"[technology]\nCOSTH = 0.5\n\nDELTAH = 0.5\n", 2, "COSTH", "must be positive"},
        {"[technology]\nDELTAH = 0.96\n", 2, "DELTAH", "1 - (DELTAH + COSTH)"},
        {"[grids]\nhup = [1.2, -0.1]\n", 2, "hup[2]", "does not rise"},
        {"[grids]\nHmin_factor = 1.2\n", 2, "Hmin_factor", "must not exceed Hmax_factor"},
        {"[grids]\nMAX_S = [0.1, 60]\n", 2, "MAX_S[1]", "no savings point"},
        {"[grids]\nNB = [4, 100]\n", 2, "MAX_S[1]", "no savings point on the 4-point debt grid"},
        {"[grids]\nNB = [999, 999]\nNH = [63, 63]\n\nNK = 6\n", 2, "1110208680 household states",
         "at most 1000000000 states"},
        {"[initial]\nbss_scale = 1.2\n", 2, "bss_scale", "steady state"},
        {"[simulation]\nfloor_l = 2.65\n", 2, "floor_l", "below the time endowment"},
        {"[rules]\nkgrid_halfwidth = 3.3\n", 2, "kgrid_halfwidth", "capital must be positive"},
        {"[rules]\ncoefL_init = [1.3, 1.3, 1.3, 1.3, 1.3, 1.3, 1.3,\n"
         "  -0.05, -0.05, -0.05, -0.05, -0.05, -0.05, -0.5]\n",
         2, "aggregate state 7", "positive labour"},
        {"[preferences]\nwbeta_coef = [1, 0, 0, 0, -1e-7]\n", 2, "age 57", "age weight"},
        {"[income]\neta_coef = [0.5, 0.04, -0.002]\n", 2, "age 29", "age-efficiency"},
        {"[population]\nNPUP = 600\npbetastat1 = 0.002\n", 3, "pbetastat1", "window"},
        {"[simulation]\nperiods = 101\ndiscard = 87\n", 3, "13 observations", "at least 14"},
        {"[simulation]\ndiscard = 1486\n", 2, "discard = 1486", "at least 14"},
        {"[simulation]\nmethod = \"histogram\"\n[analysis]\ndistribution = true\n", 2, "distribution",
         "method = \"panel\""},
        {"[analysis]\ndata_profiles = \"data.csv\"\n", 2, "data_profiles", "needs distribution = true"},
        {"[analysis]\ndistribution = true\ndata_profiles = \"\"\n", 3, "data_profiles", "empty"},
        {"[simulation]\nmethod = \"histogram\"\n[analysis]\nirf_horizon = 10\n", 2, "impulse responses",
         "method = \"panel\""},
        {"[simulation]\nperiods = 101\ndiscard = 50\n[analysis]\nirf_horizon = 10\nirf_draws = 53\n", 6,
         "irf_draws = 53", "52 periods 50..101"},
        {"[simulation]\nmethod = \"histogram\"\n[analysis]\nentry_values = true\n", 2, "entry values",
         "method = \"panel\""},
        // Not TOML at all.
        {"[credit\nM = 0.6\n", 1, "", "not a valid TOML file"},
        {"[credit]\nM = 0.6\nM = 0.7\n", 3, "", "not a valid TOML file"},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parse_config(c.text, "bad.toml");
            ADD_FAILURE() << "accepted";
        } catch (const InputError& e) {
            const std::string msg = e.what();
            EXPECT_EQ(msg.rfind("bad.toml, line " + std::to_string(c.line) + ": ", 0), 0u) << msg;
            EXPECT_NE(msg.find(c.key), std::string::npos) << msg;
            EXPECT_NE(msg.find(c.piece), std::string::npos) << msg;
        }
    }
}

// A file that is missing, a folder, or more than a parameter file can be
// (a device that never ends, a large file) is named and refused unread.
TEST(Config, FileThatCannotBeReadIsNamed) {
    test::TempDir dir("config");
    // One byte past the cap; a comment, so only the size refuses it.
    test::write_text(dir / "long.toml", "#" + std::string(kMaxParameterFileBytes, ' '));
    test::write_text(dir / "at_cap.toml", "#" + std::string(kMaxParameterFileBytes - 1, ' '));
    EXPECT_NO_THROW(read_config(dir / "at_cap.toml"));
    const struct {
        fs::path path;
        const char* piece;
    } cases[] = {{dir / "missing.toml", "cannot open the parameter file"},
                 {dir.path(), "is a folder"},
                 {"/dev/zero", "more than 1048576 bytes"},
                 {dir / "long.toml", "more than 1048576 bytes"}};
    for (const auto& c : cases) {
        try {
            read_config(c.path);
            ADD_FAILURE() << "accepted " << c.path;
        } catch (const InputError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.path.string() + ": ", 0), 0u) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.piece), std::string::npos) << e.what();
        }
    }
}

// The default example is the calibration exactly as the program writes it;
// each variation changes one value (the fine grids both types' debt grid
// sizes), the converging one only the loop's keys.
TEST(Config, ExamplesAreTheCalibrationAndItsVariations) {
    const auto examples = test::source_dir() / "examples";
    EXPECT_TRUE(test::same_text(test::read_text(examples / "default.toml"), config_to_toml(Params{})))
        << "regenerate examples/default.toml with: make keys";

    const Params tight = read_config(examples / "tight_ltv.toml");
    EXPECT_EQ(join(differences(tight, Params{})), "credit.M ");
    EXPECT_EQ(tight.M, 0.6);
    const Params moving = read_config(examples / "high_moving_cost.toml");
    EXPECT_EQ(join(differences(moving, Params{})), "technology.COSTH ");
    EXPECT_EQ(moving.COSTH, 0.10);

    const Params fine = read_config(examples / "fine_grids.toml");
    EXPECT_EQ(join(differences(fine, Params{})), "grids.NB[1] grids.NB[2] ");
    EXPECT_EQ(fine.NB[0], 2 * Params{}.NB[0]);
    EXPECT_EQ(fine.NB[1], 2 * Params{}.NB[1]);

    // The example that converges changes only keys of [iteration].
    const Params converge = read_config(examples / "converge.toml");
    for (const std::string& key : differences(converge, Params{}))
        EXPECT_EQ(key.rfind("iteration.", 0), 0u) << key;
    EXPECT_EQ(converge.criterion, StopCriterion::forecast);

    // The analyses example turns the analyses on and changes no key of the model.
    const Params analyses = read_config(examples / "analyses.toml");
    for (const std::string& key : differences(analyses, Params{}))
        EXPECT_EQ(key.rfind("analysis.", 0), 0u) << key;
    EXPECT_TRUE(analyses.distribution);
    EXPECT_GT(analyses.irf_horizon, 0);
    EXPECT_EQ(analyses.data_profiles, (examples / "ownership_by_age.csv").lexically_normal().string());
    EXPECT_NO_THROW(read_data_profiles(analyses.data_profiles));
}

}  // namespace
}  // namespace olg
