// The report: scripts/report.py run on the outputs of a complete run draws
// every figure, and the summary it shows agrees with the files it summarises.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "driver/summary.hpp"
#include "driver/validate_config.hpp"
#include "equilibrium/solve_equilibrium.hpp"
#include "setup/config.hpp"
#include "simulation/aggregates.hpp"
#include "test_support.hpp"

namespace olg {
namespace {

// The calibrated length of the simulation.
const SimLength kLen = sim_length(Params{});
// The three constants initialise in the order they are declared, so kLen must stay above the two
// derived from it.
const int kPeriods = kLen.periods;
// Also the column height of exxe.txt: states_from_exxe steps from one state's column to the next
// by NKEEP values.
const int NKEEP = kLen.kept();

namespace fs = std::filesystem;
using nlohmann::json;

const char* kPython = "/usr/bin/python3";
constexpr double kF4 = 5e-5;  // rounding of a value written with 4 decimals

// Blank lines are dropped, so an index counts the numbers, not the lines of the file. Text that is
// no number makes std::stod throw, which fails the test instead of shifting the later values.
std::vector<double> numbers(const fs::path& p) {
    std::vector<double> v;
    for (const std::string& line : test::read_lines(p))
        if (line.find_first_not_of(' ') != std::string::npos) v.push_back(std::stod(line));
    return v;
}

// Element t - 1 is period t.
double period(const std::vector<double>& v, int t) { return v.at(static_cast<size_t>(t - 1)); }

// One iteration's record in a coefficient file: the iteration number, NCOEF coefficients and the
// R-squared, one value per line.
struct Block {
    int iteration = 0;
    std::array<double, NCOEF> coef{};
    double Rsquared = 0;
};

// Cuts the flat list of numbers into blocks of NCOEF + 2 values, in file order, so back() is the
// last iteration's rule.
std::vector<Block> coefficient_blocks(const fs::path& p) {
    const std::vector<double> v = numbers(p);
    std::vector<Block> out;
    // The bound asks for a whole block, so an incomplete record at the end of the file is left out
    // rather than read past the end.
    for (size_t k = 0; k + NCOEF + 2 <= v.size(); k += NCOEF + 2) {
        Block b;
        b.iteration = static_cast<int>(v[k]);
        for (size_t i = 0; i < static_cast<size_t>(NCOEF); ++i) b.coef[i] = v[k + 1 + i];
        // The R-squared follows the iteration number at k and the coefficients at k + 1 to k +
        // NCOEF.
        b.Rsquared = v[k + NCOEF + 1];
        out.push_back(b);
    }
    return out;
}

// State indicators of exxe.txt: element t - 1 is the state of period t, for
// t = 502..1500 (row k marks period 501 + k); 0 elsewhere.
std::vector<int> states_from_exxe(const fs::path& p) {
    // The file holds one column after another, NKEEP values each. Only the first NAGG columns, the
    // state indicators, are read here.
    const std::vector<double> ex = numbers(p);
    std::vector<int> s(static_cast<size_t>(kPeriods), 0);
    // Row k of state j is element (j - 1) * NKEEP + k - 1. With k = 1 and j = 2 that is element
    // NKEEP, and a 1 there sets s[501], which is period 502. The loop stops before row NKEEP,
    // which would mark a period after the last one.
    for (int k = 1; k < NKEEP; ++k)
        for (int j = 1; j <= NAGG; ++j)
            if (ex.at(static_cast<size_t>((j - 1) * NKEEP + k - 1)) == 1.0)
                s[static_cast<size_t>(500 + k)] = j;
    return s;
}

// What the checks need of a picture. Width and height stay 0 and valid stays false when the header
// is not that of a PNG.
struct Png {
    bool valid = false;
    std::uint32_t width = 0, height = 0;
    std::uintmax_t bytes = 0;
};

// Reads the header by its fixed offsets and decodes no pixels: 8 bytes of signature, then the IHDR
// chunk with its type at byte 12, width at 16 and height at 20. The 33 bytes asked for are the
// signature and the complete IHDR chunk (4 length, 4 type, 13 data, 4 checksum).
Png read_png(const fs::path& p) {
    Png png;
    const std::string s = test::read_text(p);
    png.bytes = s.size();
    const std::string signature("\x89PNG\r\n\x1a\n", 8);
    if (s.size() < 33 || s.compare(0, 8, signature) != 0 || s.compare(12, 4, "IHDR") != 0) return png;
    auto be32 = [&](size_t at) {
        std::uint32_t v = 0;
        // PNG stores its integers with the high byte first: 00 00 03 20 gives 3 * 256 + 32 = 800.
        // The cast keeps a byte above 0x7f from being sign-extended into the higher bits.
        for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
        return v;
    };
    png.width = be32(16);
    png.height = be32(20);
    // The closing chunk has no data, so its type is followed only by a 4-byte checksum and starts
    // 8 bytes before the end. A picture cut short fails here.
    png.valid = s.compare(s.size() - 8, 4, "IEND") == 0;
    return png;
}

// Tries the import itself in a child process, so a package that is installed but broken counts as
// absent. The path is tested first, so a machine without this interpreter also gives false.
bool python_has_matplotlib() {
    if (!fs::exists(kPython)) return false;
    test::TempDir dir("py");
    const auto r = test::run_process({kPython, "-c", "import matplotlib, numpy"}, dir.path());
    return r.status == 0;
}

// The outputs of a complete run of the program on the bundled inputs, as
// `make run` leaves run/.
class Report : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the complete program runs once per TEST_F,
    // in a folder of its own. A skip or a fatal failure here returns at once and the test body
    // does not run.
    void SetUp() override {
        if (!python_has_matplotlib())
            GTEST_SKIP() << kPython << " cannot import matplotlib and numpy: the report is not "
                         << "tested (install them with: bash scripts/install-deps.sh --report)";
        fs::create_directories(run);
        test::copy_bundled_inputs(run);
        const auto r = test::run_process({test::olgsim_binary().string()}, run);
        ASSERT_EQ(r.status, 0) << r.err;
        summary = json::parse(test::read_text(run / "summary.json"));
    }

    test::TempDir dir{"report"};
    // Initialised from dir, so it must stay declared after it.
    fs::path run = dir / "run";
    json summary;
};

TEST_F(Report, EveryFigureOfTheReportIsAPictureOfSensibleSize) {
    test::TempDir mpl("mpl");
    // MPLCONFIGDIR gives matplotlib an empty folder for its settings and cache, so the figures do
    // not depend on what the user keeps in the home folder. A warning on standard error fails the
    // test as well as a non-zero status.
    const auto r = test::run_process(
        {kPython, (test::source_dir() / "scripts" / "report.py").string(), run.string()},
        dir.path(), {"MPLCONFIGDIR=" + mpl.path().string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const std::string html = test::read_text(run / "report.html");
    EXPECT_EQ(html.find("not drawn"), std::string::npos);
    EXPECT_NE(html.find("Run summary"), std::string::npos);

    std::set<std::string> named;
    const std::string img = "<img src=\"figures/";
    // Collects the name between the img prefix and the next quote. The set folds a picture shown
    // twice into one name; the caption count below then differs if both showings carry a caption.
    for (size_t at = html.find(img); at != std::string::npos; at = html.find(img, at + 1)) {
        const size_t from = at + img.size();
        named.insert(html.substr(from, html.find('"', from) - from));
    }
    // Compared as a whole set: a figure added to the report must be added here too, and one that
    // is dropped shows as a difference.
    const std::set<std::string> expected = {
        "capital_forecasts.png", "forecast_errors.png", "rule_coefficients.png",
        "grid_bounds.png", "convergence.png", "prices.png", "policy_debt_type1.png",
        "policy_debt_type2.png", "policy_house_type1.png", "policy_house_type2.png",
        "policy_labour_type1.png", "policy_labour_type2.png", "lifecycle.png",
        "age_distribution.png"};
    EXPECT_EQ(named, expected);
    size_t captions = 0;
    for (size_t at = html.find("<figcaption>"); at != std::string::npos;
         at = html.find("<figcaption>", at + 1))
        ++captions;
    EXPECT_EQ(captions, named.size());
    for (const std::string& name : named) {
        SCOPED_TRACE(name);
        const Png png = read_png(run / "figures" / name);
        EXPECT_TRUE(png.valid);
        EXPECT_GE(png.width, 600u);
        EXPECT_LE(png.width, 2000u);
        EXPECT_GE(png.height, 350u);
        EXPECT_LE(png.height, 2000u);
        // An empty set of axes is about 10 kB; every figure draws lines.
        EXPECT_GT(png.bytes, 25000u);
    }
}

// Recomputes the summary's numbers from the text files of the same run. Those files are rounded,
// so the comparisons allow for the rounding, with wider limits where several rounded values
// combine.
TEST_F(Report, TheSummaryAgreesWithTheFilesItSummarises) {
    EXPECT_EQ(summary["households"].get<double>(), numbers(run / "N.txt").at(0));
    for (const json& in : summary["inputs"]) {
        const fs::path f = run / in["file"].get<std::string>();
        ASSERT_TRUE(fs::exists(f)) << f;
        // Hashes the input again after the run, so the recorded digest must be that of the file as
        // it still lies on disk.
        EXPECT_EQ(in["sha256"], record_input(f).sha256) << f;
    }

    // Rules and fit: the last blocks of the coefficient files.
    const auto K = coefficient_blocks(run / "intermediate_coeffKs.txt");
    const auto L = coefficient_blocks(run / "intermediate_coeffLs.txt");
    const json& eq = summary["equilibrium"];
    // Fatal, because the loop below indexes the summary's iterations by the blocks of the file.
    // The other files are read with at(), which throws if one of them is shorter.
    ASSERT_EQ(eq["iterations_run"].get<size_t>(), K.size());
    ASSERT_EQ(eq["iterations"].size(), K.size());
    const auto lo = numbers(run / "intermediate_minK.txt"), hi = numbers(run / "intermediate_maxK.txt");
    for (size_t i = 0; i < K.size(); ++i) {
        const json& it = eq["iterations"][i];
        EXPECT_EQ(it["iteration"], K[i].iteration);
        EXPECT_NEAR(it["minK"].get<double>(), lo.at(i), kF4);
        EXPECT_NEAR(it["maxK"].get<double>(), hi.at(i), kF4);
        EXPECT_NEAR(it["RsquaredK"].get<double>(), K[i].Rsquared, kF4);
        EXPECT_NEAR(it["RsquaredL"].get<double>(), L.at(i).Rsquared, kF4);
    }
    // Holds whether the run converged or stopped at its iteration limit. The comparison is strict:
    // a distance equal to the tolerance is not convergence.
    EXPECT_EQ(eq["converged"].get<bool>(),
              eq["final_distance"].get<double>() < eq["tolerance"].get<double>());
    const json& cap = summary["rules"]["capital"];
    const json& lab = summary["rules"]["labour"];
    const auto coefK = cap["coefK"].get<std::vector<double>>();
    const auto coefL = lab["coefL"].get<std::vector<double>>();
    // The sizes are fatal checks because the coefficients are indexed without bounds checks below,
    // in the loop and in the rule lambda.
    ASSERT_EQ(coefK.size(), static_cast<size_t>(NCOEF));
    ASSERT_EQ(coefL.size(), static_cast<size_t>(NCOEF));
    for (size_t i = 0; i < static_cast<size_t>(NCOEF); ++i) {
        EXPECT_NEAR(coefK[i], K.back().coef[i], kF4) << i;
        EXPECT_NEAR(coefL[i], L.back().coef[i], kF4) << i;
    }
    EXPECT_NEAR(cap["Rsquared"].get<double>(), K.back().Rsquared, kF4);
    EXPECT_NEAR(lab["Rsquared"].get<double>(), L.back().Rsquared, kF4);

    // By patience type: the type statistics.
    const json& bt = summary["by_patience_type"];
    for (auto [key, file] : {std::pair{"ownership_rate", "mean_b_o.txt"},
                             std::pair{"debt_outstanding", "mean_b_d.txt"},
                             std::pair{"chosen_debt", "mean_b_b.txt"}}) {
        const auto v = numbers(run / file);
        for (size_t b = 0; b < 2; ++b) EXPECT_NEAR(bt[key][b].get<double>(), v.at(b), kF4) << key;
    }

    // Means over the statistics window of the series files.
    const json& wm = summary["window_means"];
    const int first = wm["first_period"], last = wm["last_period"];
    EXPECT_EQ(first, 500);
    EXPECT_EQ(last, 1500);
    // Both ends of the window count: periods 500 to 1500 are 1001 values, hence the + 1 in the
    // divisor.
    auto mean = [&](const char* file) {
        const auto v = numbers(run / file);
        double s = 0;
        for (int t = first; t <= last; ++t) s += period(v, t);
        return s / (last - first + 1);
    };
    for (auto [key, file] : {std::pair{"capital", "totK.txt"}, std::pair{"labour", "totL.txt"},
                             std::pair{"consumption", "totC.txt"}, std::pair{"interest", "interest.txt"},
                             std::pair{"wage", "wage.txt"}, std::pair{"hprice", "hprice.txt"}})
        EXPECT_NEAR(wm[key].get<double>(), mean(file), kF4) << key;
    // Output from the capital the period starts with, the period's labour and
    // productivity level (sim_a.txt).
    const auto totK = numbers(run / "totK.txt"), totL = numbers(run / "totL.txt");
    const auto Ags = numbers(run / "sim_a.txt");
    const double alpha = numbers(run / "ALPHA.txt").at(0);
    double Y = 0, KY = 0;
    for (int t = first; t <= last; ++t) {
        // The capital of period t - 1 is what period t starts with, so the first term, t = 500,
        // reads totK at 499. Labour and productivity are those of period t itself.
        const double y = period(Ags, t) * std::pow(period(totK, t - 1), alpha) *
                         std::pow(period(totL, t), 1 - alpha);
        Y += y;
        // Sums the ratios period by period, which is not the ratio of the means: capital 2 and 6
        // with output 1 and 2 gives (2 + 3) / 2 = 2.5, not 8 / 3.
        KY += period(totK, t - 1) / y;
    }
    const double n = last - first + 1;
    // The limit is relative because output is built from several rounded series, whose errors grow
    // with its size.
    EXPECT_NEAR(wm["output"].get<double>(), Y / n, 2e-4 * Y / n);
    EXPECT_NEAR(wm["K_over_Y"].get<double>(), KY / n, 2e-4 * KY / n);

    // The capital rule's forecasts, recomputed from totK.txt with the states
    // of exxe.txt and the summary's coefficients.
    const auto states = states_from_exxe(run / "exxe.txt");
    // Each state has its own line: the intercept is at s - 1 and the slope NAGG places later, so
    // state 3 uses coefK[2] and coefK[NAGG + 2]. Valid only for t from 502 on, since earlier
    // periods hold state 0 and have no coefficients.
    auto rule = [&](int t, double K_start) {
        const int s = states[static_cast<size_t>(t - 1)];
        return coefK[static_cast<size_t>(s - 1)] + coefK[static_cast<size_t>(NAGG + s - 1)] * K_start;
    };
    // The dynamic path starts from the actual capital of period 501 and from then on feeds on its
    // own forecasts, so its errors can build up.
    double one_sum = 0, one_max = 0, dyn_sum = 0, dyn_max = 0, sse = 0, dyn = period(totK, 501);
    for (int t = 502; t <= kPeriods; ++t) {
        // The one-step forecast starts from the actual capital of the period before, so each miss
        // stands alone.
        const double miss = rule(t, period(totK, t - 1)) - period(totK, t);
        sse += miss * miss;
        const double e1 = 100 * std::fabs(miss) / period(totK, t);
        // Advance the path before measuring it: dyn must be the forecast for period t when it is
        // compared with the capital of t.
        dyn = rule(t, dyn);
        const double ed = 100 * std::fabs(dyn - period(totK, t)) / period(totK, t);
        one_sum += e1;
        dyn_sum += ed;
        one_max = std::max(one_max, e1);
        dyn_max = std::max(dyn_max, ed);
    }
    const json& acc = summary["capital_rule_accuracy"];
    // Periods 502 to 1500 are 999 forecasts. The dynamic mean below divides by 1000 because it
    // also counts the starting period 501, where path and capital coincide and the error is 0.
    EXPECT_NEAR(acc["one_step"]["mean_abs_pct_error"].get<double>(), one_sum / 999, 2e-3);
    EXPECT_NEAR(acc["one_step"]["max_abs_pct_error"].get<double>(), one_max, 2e-3);
    EXPECT_NEAR(acc["dynamic"]["mean_abs_pct_error"].get<double>(), dyn_sum / 1000, 2e-3);
    EXPECT_NEAR(acc["dynamic"]["max_abs_pct_error"].get<double>(), dyn_max, 2e-3);
    // The standard error of the capital rule is that of its one-step misses.
    const double se = std::sqrt(sse / (999 - NCOEF));
    // The divisor is the 999 observations less the NCOEF fitted coefficients. The limit is 2
    // percent because the misses are differences of rounded capitals, in which rounding weighs
    // more.
    EXPECT_NEAR(cap["standard_error"].get<double>(), se, 0.02 * se);
}

// A run on other grid sizes than the calibration's (examples/fine_grids.toml,
// one iteration): the report takes the sizes from the run's own files, so it
// draws every policy figure, and the loader reads each policy file in the
// shape of its patience type's grids.
TEST(ReportOfOtherGrids, EveryPolicyFigureIsDrawnAndThePoliciesHaveTheRunsShapes) {
    if (!python_has_matplotlib())
        GTEST_SKIP() << kPython << " cannot import matplotlib and numpy: the report is not tested";
    test::TempDir dir("finegrids");
    const fs::path run = dir / "run", cfg = dir / "fine_grids.toml";
    fs::create_directories(run);
    test::copy_bundled_inputs(run);
    // TOML allows a table to be defined only once, so this works as long as the example has no
    // [iteration] section of its own. The leading newline keeps the header off the example's last
    // line.
    test::write_text(cfg, test::read_text(test::source_dir() / "examples" / "fine_grids.toml") +
                              "\n[iteration]\nmax_iter = 1\n");
    // The expected sizes come from the same file the program is given, so the example's grids can
    // change without an edit here.
    const Params p = read_config(cfg);
    ASSERT_NE(p.NB, Params{}.NB) << "the example no longer changes the debt grids";
    const auto r = test::run_process({test::olgsim_binary().string(), "--config", cfg.string()}, run);
    ASSERT_EQ(r.status, 0) << r.err;

    test::TempDir mpl("mpl");
    const auto rep = test::run_process(
        {kPython, (test::source_dir() / "scripts" / "report.py").string(), run.string()}, dir.path(),
        {"MPLCONFIGDIR=" + mpl.path().string()});
    ASSERT_EQ(rep.status, 0) << rep.out << rep.err;
    EXPECT_EQ(rep.err, "");
    const std::string html = test::read_text(run / "report.html");
    EXPECT_EQ(html.find("not drawn"), std::string::npos);
    for (const char* kind : {"debt", "house", "labour"})
        for (int t = 1; t <= NTYPE; ++t) {
            const std::string name = std::string("policy_") + kind + "_type" + std::to_string(t) + ".png";
            EXPECT_NE(html.find("<img src=\"figures/" + name + "\""), std::string::npos) << name;
            EXPECT_TRUE(read_png(run / "figures" / name).valid) << name;
        }

    // The loader's shapes: kind, slice, then the array's three sizes.
    const std::string script =
        "import sys; sys.path.insert(0, sys.argv[1]); import olgsim_results as o\n"
        "r = o.load_run(sys.argv[2])\n"
        "for k in o.POLICY_KINDS:\n"
        "    for s in o.POLICY_SLICES:\n"
        "        print(k, o.POLICY_SLICES[s][1], *r.policy(k, s).shape)\n"
        "for t in (1, 2):\n"
        "    print('grids', t, *(len(g) for g in r.grids(t)))\n"
        "print('series', int(r.complete), *r.series.shape)\n";
    // After -c, sys.argv[1] is the scripts folder, from which the loader is imported, and
    // sys.argv[2] is the run.
    const auto py = test::run_process(
        {kPython, "-c", script, (test::source_dir() / "scripts").string(), run.string()}, dir.path());
    ASSERT_EQ(py.status, 0) << py.err;
    std::istringstream lines(py.out);
    std::string kind;
    int type = 0, rows = 0;
    // Each row starts with a word and an integer, and each branch must read exactly the numbers
    // left in its row, or the following rows are read out of step. Malformed output ends the loop
    // early, which the row count at the end catches.
    while (lines >> kind >> type) {
        SCOPED_TRACE(kind + " of type " + std::to_string(type));
        const int nb = p.NB[static_cast<size_t>(type - 1)], nh = p.NH[static_cast<size_t>(type - 1)];
        if (kind == "series") {  // complete, then periods and series
            size_t periods = 0, series = 0;
            lines >> periods >> series;
            EXPECT_EQ(type, 1);
            EXPECT_EQ(periods, static_cast<size_t>(kPeriods));
            // Ties the Python loader to the program's own list of series: a series added to one
            // side only fails here.
            EXPECT_EQ(series, series_files().size());
        } else if (kind == "grids") {
            int b = 0, h = 0;
            lines >> b >> h;
            EXPECT_EQ(b, nb);
            EXPECT_EQ(h, nh);
        } else {
            int ages = 0, houses = 0, debts = 0;
            lines >> ages >> houses >> debts;
            // Labour policies cover the working ages only; debt and house policies cover all ages.
            EXPECT_EQ(ages, kind == "l" ? NWORK : NAGE);
            EXPECT_EQ(houses, nh);
            EXPECT_EQ(debts, nb);
        }
        ++rows;
    }
    // Three policy kinds with six slices each, two rows of grids and one of series: 21 rows.
    EXPECT_EQ(rows, 3 * 6 + 2 + 1) << py.out;
}

}  // namespace
}  // namespace olg
