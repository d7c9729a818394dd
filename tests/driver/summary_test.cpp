// The run summary: checksums, the accuracy of the capital rule, the window
// means and the two files, on small constructed inputs.
#include "driver/summary.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "driver/run_record.hpp"
#include "equilibrium/iteration_output.hpp"
#include "io/errors.hpp"
#include "setup/config.hpp"
#include "test_support.hpp"

namespace olg {
namespace {

// The calibrated length of the simulation.
const SimLength kLen = sim_length(Params{});
const int kPeriods = kLen.periods;
const int NKEEP = kLen.kept();
const int kStatisticsFirst = kLen.discard;
const int kOneStepFirst = one_step_first(kLen);
const int kDynamicStart = dynamic_start(kLen);

namespace fs = std::filesystem;
using nlohmann::json;

TEST(Checksum, KnownDigests) {
    struct Case {
        std::string data;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) EXPECT_EQ(sha256_hex(c.data), c.digest) << c.data.size() << " bytes";
}

// Lengths around the padding boundaries (55/56 bytes fit one or need two
// final blocks) and around the pieces a file is read in agree with the
// system's sha256sum.
TEST(Checksum, FilesAgreeWithTheSystemTool) {
    test::TempDir dir("sum");
    for (size_t n : {1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u, 65535u, 65536u, 65537u, 200000u}) {
        std::string data;
        for (size_t i = 0; i < n; ++i) data.push_back(static_cast<char>((i * 37 + 11) % 256));
        const fs::path f = dir / (std::to_string(n) + ".bytes");
        test::write_text(f, data);
        const InputRecord r = record_input(f);
        EXPECT_EQ(r.bytes, n);
        EXPECT_EQ(r.file, f.filename().string());
        const auto tool = test::run_process({"/usr/bin/sha256sum", f.string()}, dir.path());
        ASSERT_EQ(tool.status, 0) << tool.err;
        EXPECT_EQ(r.sha256, tool.out.substr(0, 64)) << n << " bytes";
        EXPECT_EQ(sha256_of_file(f), r.sha256) << n << " bytes";
    }
    EXPECT_EQ(sha256_of_file(dir / "absent.text"), "");
    try {
        record_input(dir / "absent.text");
        ADD_FAILURE() << "no error";
    } catch (const InputError& e) {
        EXPECT_NE(std::string(e.what()).find("absent.text"), std::string::npos) << e.what();
    }
    EXPECT_THROW(record_input(dir.path()), InputError);
}

// A state path that visits every aggregate state, with a rule whose
// intercept and slope differ by state.
struct RulePath {
    std::array<double, NCOEF> coefK{};
    std::vector<int> states = std::vector<int>(kPeriods);
    std::vector<double> K = std::vector<double>(kPeriods);

    RulePath() {
        for (int s = 1; s <= NAGG; ++s) {
            coefK[static_cast<size_t>(s - 1)] = 0.4 + 0.05 * s;
            coefK[static_cast<size_t>(NAGG + s - 1)] = 0.88 - 0.01 * s;
        }
        for (int t = 1; t <= kPeriods; ++t) states[static_cast<size_t>(t - 1)] = 1 + (t * 5 + t / 11) % NAGG;
        K[0] = 3.3;
        for (int t = 2; t <= kPeriods; ++t) K[static_cast<size_t>(t - 1)] = rule(t, K[static_cast<size_t>(t - 2)]);
    }
    // The capital formed in period t from the capital it starts with.
    double rule(int t, double K_start) const {
        const int s = states[static_cast<size_t>(t - 1)];
        return coefK[static_cast<size_t>(s - 1)] + coefK[static_cast<size_t>(NAGG + s - 1)] * K_start;
    }
};

TEST(CapitalRuleAccuracy, APathThatFollowsTheRuleHasNoError) {
    const RulePath r;
    const ForecastAccuracy one = one_step_accuracy(r.coefK, r.K, r.states, kOneStepFirst, kPeriods);
    const ForecastAccuracy dyn = dynamic_accuracy(r.coefK, r.K, r.states, kDynamicStart, kPeriods);
    EXPECT_EQ(one.first_period, 502);
    EXPECT_EQ(dyn.first_period, 501);
    EXPECT_EQ(dyn.last_period, 1500);
    EXPECT_LT(one.max_abs_pct_error, 1e-12);
    EXPECT_LT(dyn.max_abs_pct_error, 1e-12);

    // Reading the state of the period before instead of the period's own
    // would show here.
    std::vector<int> lagged(r.states);
    for (int t = kPeriods; t >= 2; --t) lagged[static_cast<size_t>(t - 1)] = r.states[static_cast<size_t>(t - 2)];
    EXPECT_GT(one_step_accuracy(r.coefK, r.K, lagged, kOneStepFirst, kPeriods).mean_abs_pct_error, 0.1);
}

// The same shocked path handed period by period to the check beyond the
// sample: its dynamic capital forecast is the summary's (which also counts
// its start period, with no error), and its labour errors are those of the
// labour rule on the same series, whose labour misses in one period only.
TEST(CapitalRuleAccuracy, PeriodByPeriodErrorsEqualThoseOfTheWholePath) {
    std::array<double, NCOEF> c{}, cL{};
    for (int s = 1; s <= NAGG; ++s) {
        c[static_cast<size_t>(s - 1)] = 1.0 + 0.01 * s;
        c[static_cast<size_t>(NAGG + s - 1)] = 0.5;
        cL[static_cast<size_t>(s - 1)] = 1.3;
        cL[static_cast<size_t>(NAGG + s - 1)] = -0.05 - 0.001 * s;
    }
    std::vector<int> states(kPeriods);
    for (int t = 1; t <= kPeriods; ++t) states[static_cast<size_t>(t - 1)] = 1 + (t * 3 + t / 7) % NAGG;
    std::vector<double> K(kPeriods, 2.0), L(kPeriods, 1.0);
    const int shock = 800, miss_L = 1200;
    for (int t = 2; t <= kPeriods; ++t) {
        const int s = states[static_cast<size_t>(t - 1)];
        const double K_start = K[static_cast<size_t>(t - 2)];
        K[static_cast<size_t>(t - 1)] = c[static_cast<size_t>(s - 1)] + c[static_cast<size_t>(NAGG + s - 1)] * K_start +
                                        (t == shock ? 0.2 : 0.0);
        L[static_cast<size_t>(t - 1)] = cL[static_cast<size_t>(s - 1)] + cL[static_cast<size_t>(NAGG + s - 1)] * K_start +
                                        (t == miss_L ? 0.03 : 0.0);
    }
    BeyondErrors beyond(c, cL, K[static_cast<size_t>(kDynamicStart - 1)]);
    for (int t = kDynamicStart + 1; t <= kPeriods; ++t)
        beyond.add(t, states[static_cast<size_t>(t - 1)], K[static_cast<size_t>(t - 2)], K[static_cast<size_t>(t - 1)],
                   L[static_cast<size_t>(t - 1)]);
    const int n = kPeriods - kDynamicStart;
    ASSERT_EQ(beyond.periods(), n);

    const ForecastAccuracy dyn = dynamic_accuracy(c, K, states, kDynamicStart, kPeriods);
    const ForecastAccuracy cap = beyond.capital();
    EXPECT_EQ(cap.first_period, kDynamicStart + 1);
    EXPECT_EQ(cap.last_period, kPeriods);
    EXPECT_EQ(cap.max_abs_pct_error, dyn.max_abs_pct_error);
    EXPECT_EQ(cap.max_at_period, shock);
    EXPECT_NEAR(cap.mean_abs_pct_error * n, dyn.mean_abs_pct_error * (n + 1), 1e-9);
    EXPECT_GT(cap.mean_abs_pct_error, 0.0);

    const ForecastAccuracy lab = beyond.labour();
    const ForecastAccuracy in = labour_accuracy(cL, K, L, states, kDynamicStart + 1, kPeriods);
    EXPECT_EQ(in.first_period, lab.first_period);
    EXPECT_EQ(lab.max_at_period, miss_L);
    EXPECT_EQ(in.max_at_period, miss_L);
    const double expected = 100 * 0.03 / L[static_cast<size_t>(miss_L - 1)];
    EXPECT_NEAR(lab.max_abs_pct_error, expected, 1e-9);
    EXPECT_NEAR(lab.mean_abs_pct_error, expected / n, 1e-9);
    EXPECT_NEAR(in.mean_abs_pct_error, lab.mean_abs_pct_error, 1e-12);
}

// One shock of +0.2 in period 800 on a path at the rule's fixed point 2: the
// one-step forecast misses only period 800; the dynamic forecast never sees
// the shock and misses by 0.2 * 0.5^k in period 800 + k.
TEST(CapitalRuleAccuracy, AShockTheDynamicForecastNeverSees) {
    std::array<double, NCOEF> c{};
    c[2] = 1.0;          // intercept of state 3
    c[NAGG + 2] = 0.5;   // slope of state 3
    const std::vector<int> states(kPeriods, 3);
    std::vector<double> K(kPeriods, 2.0);
    const int shock = 800;
    for (int t = shock; t <= kPeriods; ++t)
        K[static_cast<size_t>(t - 1)] = 2.0 + 0.2 * std::pow(0.5, t - shock);

    const ForecastAccuracy one = one_step_accuracy(c, K, states, kOneStepFirst, kPeriods);
    EXPECT_NEAR(one.max_abs_pct_error, 100 * 0.2 / 2.2, 1e-9);
    EXPECT_EQ(one.max_at_period, shock);
    EXPECT_NEAR(one.mean_abs_pct_error, 100 * 0.2 / 2.2 / 999, 1e-9);

    double sum = 0;
    for (int k = 0; shock + k <= kPeriods; ++k) {
        const double miss = 0.2 * std::pow(0.5, k);
        sum += 100 * miss / (2.0 + miss);
    }
    const ForecastAccuracy dyn = dynamic_accuracy(c, K, states, kDynamicStart, kPeriods);
    EXPECT_NEAR(dyn.max_abs_pct_error, 100 * 0.2 / 2.2, 1e-9);
    EXPECT_EQ(dyn.max_at_period, shock);
    EXPECT_NEAR(dyn.mean_abs_pct_error, sum / 1000, 1e-9);
    const std::vector<double> path = dynamic_forecast(c, K, states, kDynamicStart, kPeriods);
    EXPECT_EQ(path[kDynamicStart - 2], 0.0);  // nothing before the start
    for (int t = kDynamicStart; t <= kPeriods; ++t) EXPECT_DOUBLE_EQ(path[static_cast<size_t>(t - 1)], 2.0);
}

// Capital alternates 4 (odd periods) and 16 (even periods); with ALPHA = 0.5,
// labour 1 and Ags = 1.5 the output of period t is 1.5 sqrt(K(t - 1)).
TEST(WindowMeans, OutputUsesTheCapitalThePeriodStartsWith) {
    Params p;
    p.ALPHA = 0.5;
    Vec1<double, NAGG> Ags;
    for (int s = 1; s <= NAGG; ++s) Ags(s) = 1.0;
    Ags(2) = 1.5;
    const std::vector<int> states(kPeriods, 2);
    SummarySeries s;
    s.totK.resize(kPeriods);
    for (int t = 1; t <= kPeriods; ++t) s.totK[static_cast<size_t>(t - 1)] = t % 2 ? 4.0 : 16.0;
    // Values before the window must not count.
    auto series = [](double inside) {
        std::vector<double> v(kPeriods, inside);
        for (int t = 1; t < kStatisticsFirst; ++t) v[static_cast<size_t>(t - 1)] = 1000.0;
        return v;
    };
    s.totL = std::vector<double>(kPeriods, 1.0);
    s.totC = series(0.7);
    s.interest = series(1.02);
    s.wage = series(0.95);
    s.hprice = series(0.075);

    const WindowMeans m = window_means(p, Ags, s, states, kStatisticsFirst, kPeriods);
    EXPECT_EQ(m.first_period, 500);
    EXPECT_EQ(m.last_period, 1500);
    // Periods 500..1500: 501 even periods (start capital 4), 500 odd (16).
    EXPECT_NEAR(m.capital, (501 * 16.0 + 500 * 4.0) / 1001, 1e-12);
    EXPECT_NEAR(m.labour, 1.0, 1e-12);
    EXPECT_NEAR(m.output, 1.5 * (501 * 2.0 + 500 * 4.0) / 1001, 1e-12);
    EXPECT_NEAR(m.K_over_Y, (501 * 2.0 + 500 * 4.0) / 1001 / 1.5, 1e-12);
    EXPECT_NEAR(m.consumption, 0.7, 1e-12);
    EXPECT_NEAR(m.interest, 1.02, 1e-12);
    EXPECT_NEAR(m.wage, 0.95, 1e-12);
    EXPECT_NEAR(m.hprice, 0.075, 1e-12);
}

TEST(WindowMeans, ShortSeriesAndBadStatesAreRefused) {
    const Params p;
    Vec1<double, NAGG> Ags;
    SummarySeries s;
    for (auto* v : {&s.totK, &s.totL, &s.totC, &s.interest, &s.wage, &s.hprice}) v->assign(kPeriods, 1.0);
    std::vector<int> states(kPeriods, 1);
    s.wage.resize(kPeriods - 1);
    EXPECT_THROW(window_means(p, Ags, s, states, kStatisticsFirst, kPeriods), std::invalid_argument);
    s.wage.resize(kPeriods, 1.0);
    states[999] = 8;
    EXPECT_THROW(window_means(p, Ags, s, states, kStatisticsFirst, kPeriods), std::invalid_argument);
    states[999] = 1;
    EXPECT_THROW(window_means(p, Ags, s, states, 1, kPeriods), std::invalid_argument);
    EXPECT_NO_THROW(window_means(p, Ags, s, states, kStatisticsFirst, kPeriods));
}

TEST(AggregateStates, ReadFromHouseholdOne) {
    std::ostringstream quiet;
    io::Console con(quiet, nullptr);
    const Chains ch = build_chains(Params{}, test::bundled_demography(), con);
    Panel panel;
    panel.num_pop = 2;
    panel.length = kLen;
    panel.state_sim_.resize(2 * static_cast<size_t>(kPeriods));
    for (int t = 1; t <= kPeriods; ++t) {
        const int ia = 1 + t % NAGG;
        panel.state_sim_[panel.at(1, t)] = static_cast<std::uint8_t>(state_index(2, ia, 1));
        panel.state_sim_[panel.at(2, t)] = static_cast<std::uint8_t>(state_index(3, ia, 2));
    }
    const std::vector<int> s = aggregate_states(panel, ch);
    ASSERT_EQ(s.size(), static_cast<size_t>(kPeriods));
    for (int t = 1; t <= kPeriods; ++t) EXPECT_EQ(s[static_cast<size_t>(t - 1)], 1 + t % NAGG) << t;
}

TEST(StageClock, LapsAreConsecutive) {
    StageClock clock;
    volatile double x = 0;
    for (int i = 0; i < 20000000; ++i) x = x + 1e-9 * i;
    const StageTiming a = clock.lap("busy");
    const StageTiming b = clock.lap("idle");
    EXPECT_EQ(a.name, "busy");
    EXPECT_GT(a.wall_seconds, 0.0);
    EXPECT_GT(a.cpu_seconds, 0.0);
    EXPECT_GE(b.wall_seconds, 0.0);
    EXPECT_LT(b.wall_seconds, a.wall_seconds);
}

// A real equilibrium loop on a stand-in simulation whose capital follows a
// rule plus a small deterministic wobble: the summary's rules, fit and
// history are those of the loop's files.
class SummaryOfALoop : public ::testing::Test {
protected:
    void SetUp() override {
        std::ostringstream quiet;
        io::Console qc(quiet, nullptr);
        ch = build_chains(p, test::bundled_demography(), qc);
        p.max_iter = 2;
        for (int t = 1; t <= kPeriods; ++t) path.states[static_cast<size_t>(t - 1)] = 1 + (t * 3 + t / 7) % NAGG;
        totK.assign(kPeriods, 3.3);
        totL.assign(kPeriods, 1.0);
        for (int t = 2; t <= kPeriods; ++t) {
            const double wobble = 0.01 * std::sin(0.37 * t);
            totK[static_cast<size_t>(t - 1)] = path.rule(t, totK[static_cast<size_t>(t - 2)]) + wobble;
            totL[static_cast<size_t>(t - 1)] = 1.1 - 0.02 * totK[static_cast<size_t>(t - 2)] + wobble;
        }
        for (int n = 1; n <= NKEEP; ++n) {
            const int period = n < NKEEP ? 501 + n : kPeriods;  // row 1000 repeats period 1500
            const int s = path.states[static_cast<size_t>(period - 1)];
            for (int j = 1; j <= NAGG; ++j) exxe_states(n, j) = j == s ? 1.0 : 0.0;
        }
        simulate = [this](int, const KGrid&, const PriceTables&) {
            // Half of the households at the lowest debt point, none at the highest.
            SimulatedSample smp;
            const RegressionSample rows = zero_sample(kLen);
            smp.capital = rows.capital;
            smp.labour = rows.labour;
            smp.state_times_capital = rows.state_times_capital;
            for (int n = 1; n <= NKEEP; ++n) {
                smp.capital(n) = totK[static_cast<size_t>(500 + n - 1)];
                smp.labour(n) = totL[static_cast<size_t>(500 + n - 1)];
                for (int j = 1; j <= NAGG; ++j)
                    smp.state_times_capital(n, j) = exxe_states(n, j) * smp.capital(n);
            }
            smp.share_at_lowest_debt = 0.5;
            return smp;
        };
        run_loop();
    }

    void run_loop() {
        std::ostringstream quiet;
        io::Console lc(quiet, nullptr);
        eq = solve_equilibrium(p, test::bundled_demography(), ch, exxe_states, simulate,
                               io::RunIo{dir.path(), lc});
    }

    SummaryInputs inputs() const {
        SummaryInputs in{.p = p, .Ags = ch.Ags, .inputs = {}, .num_pop = 9001,
                         .agg_state = path.states, .eq = eq, .series = {}, .stages = {},
                         .period_series = {"totK", "totL"}};
        in.series.totK = totK;
        in.series.totL = totL;
        for (auto* v : {&in.series.totC, &in.series.interest, &in.series.wage, &in.series.hprice})
            v->assign(kPeriods, 0.5);
        in.series.mean_b_o = {0.61, 0.89};
        in.series.mean_b_d = {0.80, 0.03};
        in.series.mean_b_b = {0.65, -11.98};
        in.stages = {{"chains", 0.01, 0.02}, {"equilibrium", 2.5, 30.0}};
        return in;
    }

    Params p;
    test::TempDir dir{"summary"};
    Chains ch;
    RulePath path;
    std::vector<double> totK, totL;
    StateDummies exxe_states = zero_sample(kLen).state_dummies;
    SolveAndSimulate simulate;
    EquilibriumResult eq;
};

TEST_F(SummaryOfALoop, TheFilesHoldTheLastEstimatesAndTheFit) {
    test::write_text(dir / "survival_probability.text", "abc");
    SummaryInputs in = inputs();
    in.inputs = {record_input(dir / "survival_probability.text")};
    // 100 household-periods at every age; a floor raised consumption at the
    // last age of the first group, the first of the second and the last age.
    in.floors.households.fill(100);
    in.floors.floored[9] = 5;
    in.floors.floored[10] = 2;
    in.floors.floored[NAGE - 1] = 1;
    std::ostringstream out;
    io::Console con(out, nullptr);
    write_summary(in, io::RunIo{dir.path(), con});
    EXPECT_EQ(out.str(), "");  // no console line

    const json j = json::parse(test::read_text(dir / "summary.json"));
    EXPECT_EQ(j["households"], 9001);
    EXPECT_EQ(j["inputs"][0]["sha256"],
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(j["inputs"][0]["bytes"], 3);
    const json& e = j["equilibrium"];
    EXPECT_EQ(e["iterations_run"], 2);
    EXPECT_EQ(e["converged"], eq.converged);
    EXPECT_EQ(e["final_distance"].get<double>(), eq.history.back().step.distance);
    ASSERT_EQ(e["iterations"].size(), 2u);
    // The record of each iteration is the list; what its entries hold is
    // told with every other definition.
    EXPECT_TRUE(e["iterations"].is_array());
    EXPECT_NE(j["definitions"]["iterations"].get<std::string>().find("coefK_used"), std::string::npos);

    // The last block of the coefficient file, not the damped rules.
    const auto lines = test::read_lines(dir / "intermediate_coeffKs.txt");
    ASSERT_EQ(lines.size(), 32u);
    const auto coefK = j["rules"]["capital"]["coefK"].get<std::vector<double>>();
    ASSERT_EQ(coefK.size(), static_cast<size_t>(NCOEF));
    for (int i = 0; i < NCOEF; ++i)
        EXPECT_NEAR(coefK[static_cast<size_t>(i)], std::stod(lines[static_cast<size_t>(17 + i)]), 5e-5) << i;
    if (!eq.converged) {
        EXPECT_NE(coefK[0], eq.rules.coefK[0]);
    }

    // The wobble is the only misfit: the standard error is of its size.
    const json& cap = j["rules"]["capital"];
    const double se = cap["standard_error"];
    EXPECT_DOUBLE_EQ(se, std::sqrt(cap["SSE"].get<double>() / (999 - 14)));
    EXPECT_GT(se, 0.001);
    EXPECT_LT(se, 0.01);
    EXPECT_DOUBLE_EQ(cap["Rsquared"].get<double>(), eq.history.back().step.estimate.capital.Rsquared());
    for (const char* rule : {"capital", "labour"}) {
        const RegressionFit& fit = rule == std::string("capital") ? eq.history.back().step.estimate.capital
                                                                  : eq.history.back().step.estimate.labour;
        EXPECT_DOUBLE_EQ(j["rules"][rule]["rsquared_centred"].get<double>(), fit.Rsquared_centred()) << rule;
        EXPECT_LT(fit.Rsquared_centred(), fit.Rsquared()) << rule;
    }
    const auto acc = j["capital_rule_accuracy"];
    EXPECT_GT(acc["dynamic"]["mean_abs_pct_error"].get<double>(), 0.0);
    EXPECT_EQ(acc["dynamic"]["start_period"], 501);
    EXPECT_EQ(acc["one_step"]["first_period"], 502);
    EXPECT_EQ(j["by_patience_type"]["chosen_debt"][1], -11.98);
    EXPECT_EQ(j["window_means"]["first_period"], 500);
    EXPECT_EQ(j["stages"][1]["cpu_seconds"], 30.0);
    EXPECT_EQ(j["consumption_floor_share"], 8.0 / (100.0 * NAGE));
    const json& floors = j["consumption_floor_share_by_age_group"];
    ASSERT_EQ(floors.size(), 7u);
    const char* groups[] = {"age_20_29", "age_30_39", "age_40_49", "age_50_59", "age_60_69", "age_70_79", "age_80_89"};
    const double shares[] = {0.005, 0.002, 0, 0, 0, 0, 0.001};
    for (size_t g = 0; g < 7; ++g) EXPECT_EQ(floors[groups[g]], shares[g]) << groups[g];

    // The history: one entry per iteration with the columns of
    // iterations.csv; the last entry's dynamic forecast is the summary's.
    EXPECT_EQ(e["criterion"], "coefficients");
    EXPECT_EQ(e["tolerance"].get<double>(), p.tolerance);
    const json& h = e["history"];
    ASSERT_EQ(h.size(), 2u);
    for (size_t i = 0; i < h.size(); ++i) {
        EXPECT_EQ(h[i].size(), history_columns().size());
        for (const HistoryColumn& c : history_columns())
            EXPECT_EQ(h[i][c.name].get<double>(), c.value(eq.history[i])) << c.name;
        EXPECT_EQ(h[i]["share_at_lowest_debt"], 0.5);
        EXPECT_EQ(e["iterations"][i]["coefK"].get<std::vector<double>>().size(), size_t{NCOEF});
    }
    EXPECT_EQ(h[1]["iteration"], 2);
    EXPECT_EQ(h[1]["den_haan_mean_capital"], acc["dynamic"]["mean_abs_pct_error"]);
    EXPECT_EQ(h[1]["den_haan_max_capital"], acc["dynamic"]["max_abs_pct_error"]);
    EXPECT_EQ(e["iterations"][1]["coefK_used"].get<std::vector<double>>(),
              std::vector<double>(eq.history[1].rules.coefK.begin(), eq.history[1].rules.coefK.end()));

    const std::string txt = test::read_text(dir / "summary.txt");
    for (const char* piece : {"households: 9001", "iterations: 2 of at most 2", "criterion coefficients",
                              "ownership rate", "consumption raised by a floor: 0.1143%", "80-89 0.1000%",
                              "dynamic from period 501", "equilibrium", "survival_probability.text"})
        EXPECT_NE(txt.find(piece), std::string::npos) << piece << "\n" << txt;
}

// Under the forecast criterion the summary's distance and tolerance are the
// criterion's, and converged is its test on the last estimate.
TEST_F(SummaryOfALoop, TheForecastCriterionReportsItsOwnDistanceAndTolerance) {
    p.criterion = StopCriterion::forecast;
    p.forecast_tolerance = 1e-9;
    p.damping = 1.0;  // the second iteration starts from the first estimate of the same sample
    run_loop();
    ASSERT_TRUE(eq.converged);
    ASSERT_EQ(eq.history.size(), 2u);
    EXPECT_GT(eq.history[0].step.forecasts.larger(), 0.01);
    const Summary s = make_summary(inputs());
    EXPECT_EQ(s.tolerance, 1e-9);
    EXPECT_EQ(s.final_distance, eq.history.back().step.forecasts.larger());
    const json e = json::parse(summary_json(s))["equilibrium"];
    EXPECT_EQ(e["criterion"], "forecast");
    EXPECT_TRUE(e["converged"].get<bool>());
    EXPECT_EQ(e["history"].size(), eq.history.size());
    EXPECT_LT(e["final_distance"].get<double>(), e["tolerance"].get<double>());
}

TEST_F(SummaryOfALoop, ANonFiniteNumberIsRefusedAndNothingIsWritten) {
    SummaryInputs in = inputs();
    in.series.mean_b_o[1] = std::nan("");
    std::ostringstream out;
    io::Console con(out, nullptr);
    try {
        write_summary(in, io::RunIo{dir.path(), con});
        ADD_FAILURE() << "no error";
    } catch (const ModelError& e) {
        EXPECT_NE(std::string(e.what()).find("/by_patience_type/ownership_rate/1"), std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(fs::exists(dir / "summary.json"));
    EXPECT_FALSE(fs::exists(dir / "summary.txt"));

    EquilibriumResult none;
    SummaryInputs empty{.p = p, .Ags = ch.Ags, .inputs = {}, .num_pop = 1, .agg_state = path.states,
                        .eq = none, .series = in.series, .stages = {}, .period_series = {}};
    EXPECT_THROW(make_summary(empty), std::invalid_argument);
}

// A run started in the folder of an earlier one first removes that run's
// summary, so that until the new run ends the folder holds none: a summary
// beside the files always belongs to the run that wrote them.
TEST(RunRecord, StartingARunRemovesTheSummaryOfAnEarlierOne) {
    test::TempDir dir("record");
    for (const char* name : {"summary.json", "summary.txt", "totK.txt"}) test::write_text(dir / name, "earlier\n");
    std::ostringstream out;
    io::Console con(out, nullptr);
    Params p;
    p.M = 0.7;
    start_run_record(p, io::RunIo{dir.path(), con});
    EXPECT_FALSE(fs::exists(dir / "summary.json"));
    EXPECT_FALSE(fs::exists(dir / "summary.txt"));
    EXPECT_TRUE(fs::exists(dir / "totK.txt"));  // the model's files are rewritten as the run goes
    EXPECT_EQ(test::read_text(dir / "config_used.toml"), config_to_toml(p));
}

}  // namespace
}  // namespace olg
