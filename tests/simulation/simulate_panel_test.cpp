#include "simulation/simulate_panel.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/fixed_format.hpp"
#include "simulation/sim_fixture.hpp"
#include "test_support.hpp"

namespace olg {
namespace {

// The calibrated length of the simulation.
const SimLength kLen = sim_length(Params{});
const int kPeriods = kLen.periods;
const int NKEEP = kLen.kept();
const int kStatisticsFirst = kLen.discard;

namespace fs = std::filesystem;
using test::SimWorld;
using test::SimWorldOptions;

struct SimRun {
    std::unique_ptr<SimWorld> world;
    std::unique_ptr<test::TempDir> dir;
    std::unique_ptr<SimulationResult> res;
};

// threads > 0: the pipelined team of that many threads; 0: of every thread;
// -1: the periods' steps in turn on this thread. measured: the team's size
// chosen from the measured rounds.
constexpr int kInTurn = -1;
SimRun simulate(const SimWorldOptions& opt, int threads = 0, bool measured = false) {
    SimRun r;
    r.world = test::make_world(opt);
    r.dir = std::make_unique<test::TempDir>("simulate-panel");
    std::ostringstream out;
    io::Console console(out, nullptr);
    const io::RunIo rio{r.dir->path(), console};
    const int saved = omp_get_max_threads();
    if (threads > 0) omp_set_num_threads(threads);
    const SimWorld& w = *r.world;
    r.res = std::make_unique<SimulationResult>(
        threads == kInTurn ? simulate_panel_in_turn(w.model(), w.kgrid, w.panel, *w.sol, rio)
                           : simulate_panel(w.model(), w.kgrid, w.panel, *w.sol, rio,
                                            sched::TeamPolicy{threads > 0 ? threads : 0, measured}));
    omp_set_num_threads(saved);
    EXPECT_TRUE(out.str().empty()) << "the simulation prints nothing";
    return r;
}

// One default run shared by the tests that only read it.
class SimulatePanel : public ::testing::Test {
protected:
    static void SetUpTestSuite() { run_ = new SimRun(simulate(SimWorldOptions{})); }
    static void TearDownTestSuite() {
        delete run_;
        run_ = nullptr;
    }
    static const SimWorld& w() { return *run_->world; }
    static const SimulationResult& res() { return *run_->res; }
    static std::vector<std::string> lines(const std::string& name) {
        return test::read_lines(run_->dir->path() / name);
    }
    static SimRun* run_;
};
SimRun* SimulatePanel::run_ = nullptr;

std::string F164(double x) { return io::format_F(x, 16, 4); }

TEST_F(SimulatePanel, FirstLineOfTheSeriesFiles) {
    struct Case {
        const char* file;
        double line1;
    } const cases[] = {
        {"totK.txt", 3.3},         {"totS.txt", 3.3},           {"totH.txt", 2.2},
        {"totZeta.txt", 1.0},      {"totV.txt", 0.0},           {"totRH.txt", 0.0},
        {"wage.txt", 0.0},         {"interest.txt", 0.0},       {"hprice.txt", 0.0},
        {"totNFA.txt", 0.0},       {"totD_lowbeta.txt", 1.0},   {"totD_highbeta.txt", 1.0},
        {"totH_lowbeta.txt", 1.0}, {"totH_highbeta.txt", 1.0},  {"totC_lowbeta.txt", 1.0},
        {"totC_highbeta.txt", 1.0}, {"totL_lowbeta.txt", 1.0},  {"totL_highbeta.txt", 1.0},
        {"totZeta_lowbeta.txt", 1.0}, {"totZeta_highbeta.txt", 1.0},
        {"totL.txt", w().setup.ini.iniL}, {"totC.txt", w().setup.ini.iniC},
        {"totKoverL.txt", 3.3 / w().setup.ini.iniL},
    };
    for (const Case& c : cases) {
        const auto l = lines(c.file);
        ASSERT_EQ(l.size(), 1500u) << c.file;
        EXPECT_EQ(l[0], F164(c.line1)) << c.file;
    }
    for (const std::string& l : lines("totNFA.txt")) ASSERT_EQ(l, "          0.0000");
    for (const char* f : {"totAC.txt", "totD.txt", "totZ.txt", "totETA.txt"}) EXPECT_EQ(lines(f).size(), 1500u);
}

// The 1.0-start series exceed the plain means by 1/(num_pop x share): the
// efficiency series depend only on the panel, so they can be formed here.
TEST_F(SimulatePanel, OneStartSeriesCarryTheirOffsets) {
    const SimWorld& W = w();
    const PeriodSeries& s = res().series;
    const int np = W.panel.num_pop;
    const double share1 = W.ch.pbetastat(1);
    for (int t : {2, 3, 499, 500, 1000, 1500}) {
        double ze = 0, ze1 = 0, ze2 = 0, z = 0;
        for (int i = 1; i <= np; ++i) {
            const int st = W.panel.state_sim(i, t);
            const double x = W.ch.zy(W.ch.zy_of_s(st)) * W.ch.eta(W.panel.age_sim(i, t));
            ze += x;
            z += W.ch.zy(W.ch.zy_of_s(st));
            (W.ch.beta_of_s(st) == 1 ? ze1 : ze2) += x;
        }
        EXPECT_NEAR(s.totZeta(t), (1.0 + ze) / np, 1e-12) << t;
        EXPECT_NEAR(s.totZeta_lowbeta(t), (1.0 + ze1) / (np * share1), 1e-12) << t;
        EXPECT_NEAR(s.totZeta_highbeta(t), (1.0 + ze2) / ((1.0 - share1) * np), 1e-12) << t;
        EXPECT_NEAR(s.totZ(t), z / np, 1e-12) << t;
        // The type series of consumption, debt, houses and labour, with
        // their offsets removed, add up to the plain series.
        const auto parts = [&](const PeriodSeries::S& lo, const PeriodSeries::S& hi) {
            return (lo(t) * (np * share1) - 1.0) + (hi(t) * ((1.0 - share1) * np) - 1.0);
        };
        EXPECT_NEAR(parts(s.totC_lowbeta, s.totC_highbeta), s.totC(t) * np, 1e-9) << t;
        EXPECT_NEAR(parts(s.totD_lowbeta, s.totD_highbeta), s.totD(t) * np, 1e-9) << t;
        EXPECT_NEAR(parts(s.totL_lowbeta, s.totL_highbeta), s.totL(t) * np, 1e-9) << t;
        // Housing demand: houses chosen plus rented housing.
        EXPECT_NEAR(parts(s.totH_lowbeta, s.totH_highbeta) / np + s.totRH(t), s.totH(t), 1e-12) << t;
        EXPECT_EQ(s.totK(t), (s.hprice(t) - 1.0) * s.totRH(t) + s.totS(t)) << t;
    }
}

// The regression sample: capital and labour of periods 501..1500 and the
// state indicators times capital in columns 8..14.
TEST_F(SimulatePanel, RegressionSampleAndCapitalColumns) {
    const SimulationResult& r = res();
    ASSERT_EQ(r.nsample, NKEEP);
    for (int n = 1; n <= NKEEP; ++n) {
        EXPECT_EQ(r.capital_formed(n), r.series.totK(500 + n));
        EXPECT_EQ(r.labour(n), r.series.totL(500 + n));
        int nonzero = 0;
        for (int j = 1; j <= NAGG; ++j) {
            const double ind = w().panel.state_dummies(n, j);
            EXPECT_EQ(r.state_times_capital(n, j), ind * r.capital_formed(n));
            nonzero += r.state_times_capital(n, j) != 0.0 ? 1 : 0;
        }
        ASSERT_EQ(nonzero, 1) << n;
    }
}

// Every statistics file and every panel extract, with its length.
TEST_F(SimulatePanel, LineCountsOfTheStatisticsAndExtractFiles) {
    const std::pair<const char*, size_t> groups[] = {{"abs", 980}, {"as", 490}, {"ab", 140}, {"bs", 14},
                                                     {"a", 70},    {"s", 7},    {"b", 2}};
    for (const auto& [g, n] : groups)
        for (std::string_view v : stat_var_name) {
            const std::string f = std::string("mean_") + g + "_" + std::string(v) + ".txt";
            EXPECT_EQ(lines(f).size(), n) << f;
        }
    for (const char* v : {"y", "b", "c", "h", "l", "adj", "d", "age", "rh"}) {
        EXPECT_EQ(lines(std::string("sim_") + v + "_1.txt").size(), 1499u) << v;
        EXPECT_EQ(lines(std::string("sim_") + v + "_2.txt").size(), 1499u) << v;
        EXPECT_EQ(lines(std::string("sim_") + v + ".txt").size(), 30000u) << v;
    }
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(run_->dir->path())) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 27u + 63u + 27u);
}

// The extracts follow household 1, household guy2 and the window, period by
// period; ages in two columns.
TEST_F(SimulatePanel, ExtractsFollowTheirHouseholds) {
    const Panel& pn = w().panel;
    const auto age1 = lines("sim_age_1.txt"), age2 = lines("sim_age_2.txt"), agew = lines("sim_age.txt");
    for (int t = 2; t <= kPeriods; ++t) {
        ASSERT_EQ(age1[t - 2], io::format_I(pn.age_sim(1, t), 2));
        ASSERT_EQ(age2[t - 2], io::format_I(pn.age_sim(pn.guy2, t), 2));
    }
    const int s0 = window_first(pn.num_pop, w().ch.pbetastat(1));
    for (int k = 0; k < 30000; k += 299) {
        const int t = 1401 + k / 300, i = s0 + k % 300;
        ASSERT_EQ(agew[static_cast<size_t>(k)], io::format_I(pn.age_sim(i, t), 2)) << k;
    }
    // Income of household 1: the period's wage at its efficiency, or the
    // pension.
    const auto y1 = lines("sim_y_1.txt");
    for (int t = 2; t <= kPeriods; t += 97) {
        const int a = pn.age_sim(1, t);
        const double y = res().series.wage(t) * w().ch.zy(2) * w().ch.eta(a) + w().ch.pension_age(a);
        EXPECT_EQ(y1[t - 2], F164(y)) << t;
    }
}

// A household that dies is replaced by a newborn that carries on from its
// position: the newborn's debt outstanding is the debt its predecessor
// chose.
TEST_F(SimulatePanel, NewbornInheritsTheDeadHouseholdsPosition) {
    const Panel& pn = w().panel;
    const auto b1 = lines("sim_b_1.txt"), d1 = lines("sim_d_1.txt");
    int deaths = 0;
    for (int t = 2; t < kPeriods; ++t) {
        if (pn.age_sim(1, t + 1) > pn.age_sim(1, t)) continue;
        ++deaths;
        ASSERT_EQ(pn.age_sim(1, t + 1), 1);
        const double b_next = std::stod(b1[t - 2]);
        ASSERT_GT(b_next, 0.0) << "the last age borrows in this economy";
        EXPECT_EQ(d1[t - 1], b1[t - 2]) << t;
    }
    EXPECT_GT(deaths, 10);
}

// Statistics: each cell is divided by its head count and each state by its
// periods, so a retiree's income (the pension) averages to the pension in
// every cell and margin; owners' cells have ownership 1 and no rented
// housing.
TEST_F(SimulatePanel, CellMeansDivideByTheirCounts) {
    const auto& m = res().mean;
    const double pension = w().p.pension;
    for (int A = 1; A <= NAGG; ++A) {
        ASSERT_GT(w().panel.count_s(A), 0);
        for (int type = 1; type <= NTYPE; ++type) {
            for (int a = ret_age; a <= NAGE; ++a) {
                EXPECT_NEAR(m[v_y].abs(a, type, A), pension, 1e-12) << a << " " << type << " " << A;
            }
            for (int a = 10; a < NAGE; ++a) {
                EXPECT_EQ(m[v_o].abs(a, type, A), 1.0) << a;
                EXPECT_EQ(m[v_rh].abs(a, type, A), 0.0) << a;
            }
            EXPECT_EQ(m[v_o].abs(1, type, A), 0.0);  // newborns rent
            EXPECT_GT(m[v_rh].abs(1, type, A), 0.0);
        }
        for (int a = ret_age; a <= NAGE; ++a) EXPECT_NEAR(m[v_y].as(a, A), pension, 1e-12) << a;
    }
    for (int type = 1; type <= NTYPE; ++type)
        for (int a = ret_age; a <= NAGE; ++a) EXPECT_NEAR(m[v_y].ab(a, type), pension, 1e-12) << a;
    for (int a = ret_age; a <= NAGE; ++a) EXPECT_NEAR(m[v_y].a(a), pension, 1e-12) << a;
    // mean_abs_o.txt line a + 70 (type - 1) + 140 (A - 1) is that cell.
    const auto o = lines("mean_abs_o.txt");
    EXPECT_EQ(o[static_cast<size_t>(30 + 70 * 1 + 140 * 3 - 1)], F164(m[v_o].abs(30, 2, 4)));
    EXPECT_EQ(o[static_cast<size_t>(1 + 70 * 0 + 140 * 6 - 1)], F164(m[v_o].abs(1, 1, 7)));
}

// The margins weight the types by their household counts and the ages by
// the period's age counts (the debt chosen differs by type here).
TEST_F(SimulatePanel, MarginsWeightTypesByTheirCounts) {
    const GroupMeans& m = res().mean[v_b];
    const Panel& pn = w().panel;
    const double np = pn.num_pop, n1 = pn.count_b(1), n2 = pn.count_b(2);
    ASSERT_NE(m.ab(30, 1), m.ab(30, 2));
    for (int A = 1; A <= NAGG; ++A) {
        for (int a : {1, 30, 60}) EXPECT_NEAR(m.as(a, A), n1 * m.abs(a, 1, A) / np + n2 * m.abs(a, 2, A) / np, 1e-12);
        EXPECT_NEAR(m.s(A), n1 * m.bs(1, A) / np + n2 * m.bs(2, A) / np, 1e-12);
    }
    for (int a : {1, 30, 60}) EXPECT_NEAR(m.a(a), n1 * m.ab(a, 1) / np + n2 * m.ab(a, 2) / np, 1e-12);
    double b1 = 0;
    for (int A = 1; A <= NAGG; ++A) b1 += m.bs(1, A) * pn.count_s(A) / 1001.0;
    EXPECT_NEAR(m.b(1), b1, 1e-12);
}

// The series equal the period sums formed the plain way: every household
// stepped in turn and added to the sums as it goes.
TEST(SimulatePanelPlain, SeriesAreThePlainSumsOverTheHouseholds) {
    SimWorldOptions opt;
    opt.num_pop = 300;
    const SimRun r = simulate(opt);
    const SimWorld& W = *r.world;
    const PeriodSeries& s = r.res->series;
    const PolicyTable pol(*W.sol);
    const SimInputs in = W.inputs(pol);
    const int np = W.panel.num_pop;
    const double share1 = W.ch.pbetastat(1);
    std::vector<double> b_now(np, -W.p.iniK), h_now(np, W.p.iniH);
    FloorCounts floors;  // of the statistics window
    Bracket K = W.kgrid.ini;
    for (int t = 2; t <= kPeriods; ++t) {
        const PeriodPrices pr = period_prices(W.p, W.ch, W.prices, W.ch.a_of_s(W.panel.state_sim(1, t)), K);
        ASSERT_EQ(s.wage(t), pr.wage);
        ASSERT_EQ(s.interest(t), pr.interest);
        ASSERT_EQ(s.hprice(t), pr.hprice);
        double RH = 0, L = 0, C = 0, V = 0, AC = 0, D = 0, Z = 0, E = 0, ZE = 1, H = 0, S = 0;
        double lo[5] = {1, 1, 1, 1, 1}, hi[5] = {1, 1, 1, 1, 1};
        for (int i = 1; i <= np; ++i) {
            const int a = W.panel.age_sim(i, t), st = W.panel.state_sim(i, t);
            const HouseholdRecord x = household_step(in, pr, a, st, b_now[i - 1], h_now[i - 1]);
            const double zy = W.ch.zy(W.ch.zy_of_s(st)), eta = W.ch.eta(a);
            RH += x.rh;
            L += zy * eta * x.l;
            C += x.c;
            V += x.adjuster ? 1 : 0;
            AC += x.adj;
            D += x.d;
            Z += zy;
            E += eta;
            ZE += zy * eta;
            H += x.h_next;
            S += -x.b_next;
            double* g = W.ch.beta_of_s(st) == 1 ? lo : hi;
            g[0] += x.d;
            g[1] += x.h_next;
            g[2] += x.c;
            g[3] += zy * eta * x.l;
            g[4] += zy * eta;
            b_now[i - 1] = x.b_next;
            h_now[i - 1] = x.h_next;
            if (t >= kStatisticsFirst) {
                ++floors.households[static_cast<size_t>(a - 1)];
                floors.floored[static_cast<size_t>(a - 1)] += x.c_floored ? 1 : 0;
            }
        }
        ASSERT_EQ(s.totRH(t), RH / np) << t;
        ASSERT_EQ(s.totH(t), H / np + s.totRH(t)) << t;
        ASSERT_EQ(s.totS(t), S / np) << t;
        ASSERT_EQ(s.totL(t), L / np) << t;
        ASSERT_EQ(s.totC(t), C / np) << t;
        ASSERT_EQ(s.totV(t), V / np) << t;
        ASSERT_EQ(s.totAC(t), AC / np) << t;
        ASSERT_EQ(s.totD(t), D / np) << t;
        ASSERT_EQ(s.totZ(t), Z / np) << t;
        ASSERT_EQ(s.totETA(t), E / np) << t;
        ASSERT_EQ(s.totZeta(t), ZE / np) << t;
        const PeriodSeries::S* const low[5] = {&s.totD_lowbeta, &s.totH_lowbeta, &s.totC_lowbeta,
                                               &s.totL_lowbeta, &s.totZeta_lowbeta};
        const PeriodSeries::S* const high[5] = {&s.totD_highbeta, &s.totH_highbeta, &s.totC_highbeta,
                                                &s.totL_highbeta, &s.totZeta_highbeta};
        for (int k = 0; k < 5; ++k) {
            ASSERT_EQ((*low[k])(t), lo[k] / (np * share1)) << t;
            ASSERT_EQ((*high[k])(t), hi[k] / (1.0 - share1) / np) << t;
        }
        ASSERT_EQ(s.totK(t), (s.hprice(t) - 1.0) * s.totRH(t) + s.totS(t)) << t;
        ASSERT_GT(V, 0.0);
        K = interpolation_bracket(W.kgrid.K_grid.data(), W.kgrid.NK(), s.totK(t));
    }
    EXPECT_EQ(r.res->floors.households, floors.households);
    EXPECT_EQ(r.res->floors.floored, floors.floored);
    long long floored = 0;
    for (long long n : floors.floored) floored += n;
    EXPECT_GT(floored, 0) << "the panel's households never met a floor on consumption";
}

// Type 1 always chooses the lowest point of its debt grid (savings 7),
// type 2 the second point of its own (just short of savings 60): only the
// type-1 household-periods are at an end, whichever grid type 2 would be
// measured against if the types were mixed up.
TEST(SimulatePanelDebtEnds, TheLowestDebtPointOfEachTypesGrid) {
    auto world = test::make_world(SimWorldOptions{});
    HouseholdSolution& sol = *world->sol;
    for (int age = 1; age <= NAGE; ++age)
        for (int s = 1; s <= NS; ++s)
            for (int iK = 1; iK <= sol.n.NK; ++iK)
                std::fill_n(sol.pol_b_.begin() + static_cast<std::ptrdiff_t>(sol.block(age, s, iK)), sol.block_entries,
                            static_cast<std::uint16_t>(world->ch.beta_of_s(s)));
    test::TempDir dir("debt-ends");
    std::ostringstream out;
    io::Console console(out, nullptr);
    const SimWorld& w = *world;
    const auto res = std::make_unique<SimulationResult>(
        simulate_panel(w.model(), w.kgrid, w.panel, *w.sol, io::RunIo{dir.path(), console}));
    const double type1 = static_cast<double>(w.panel.count_b(1)) / w.panel.num_pop;
    ASSERT_GT(type1, 0.2);
    ASSERT_LT(type1, 0.8);
    EXPECT_DOUBLE_EQ(res->share_at_lowest_debt, type1);
    EXPECT_EQ(res->share_at_highest_debt, 0.0);
}

// An empty cell (no type-2 household ever reaches age 70) and a state that
// never occurs in the window give 0, not a division by zero.
TEST(SimulatePanelEmpty, EmptyCellsAndAbsentStatesGiveZero) {
    SimWorldOptions opt;
    opt.type2_last_age = NAGE - 1;
    opt.states_visited = NAGG - 1;
    const SimRun r = simulate(opt);
    ASSERT_EQ(r.world->panel.count_s(NAGG), 0);
    ASSERT_EQ(r.world->panel.count_ab(NAGE, 2, 1000), 0);
    for (int v = 0; v < NSTATVAR; ++v) {
        const GroupMeans& m = r.res->mean[static_cast<size_t>(v)];
        for (int A = 1; A < NAGG; ++A) EXPECT_EQ(m.abs(NAGE, 2, A), 0.0) << v;
        EXPECT_EQ(m.ab(NAGE, 2), 0.0) << v;
        for (int a = 1; a <= NAGE; ++a) {
            for (int type = 1; type <= NTYPE; ++type) EXPECT_EQ(m.abs(a, type, NAGG), 0.0) << v;
            EXPECT_EQ(m.as(a, NAGG), 0.0) << v;
        }
        for (int type = 1; type <= NTYPE; ++type) EXPECT_EQ(m.bs(type, NAGG), 0.0) << v;
        EXPECT_EQ(m.s(NAGG), 0.0) << v;
    }
    // The cells that have households still average properly.
    EXPECT_NEAR(r.res->mean[v_y].abs(NAGE, 1, 1), r.world->p.pension, 1e-12);
    const auto lines = test::read_lines(r.dir->path() / "mean_abs_y.txt");
    EXPECT_EQ(lines[static_cast<size_t>(NAGE + NAGE - 1)], "          0.0000");
}

// Every file and every number of two simulations are the same bits.
void expect_same_simulation(const SimRun& one, const SimRun& other, const std::string& what) {
    SCOPED_TRACE(what);
    size_t compared = 0;
    for (const auto& e : fs::directory_iterator(one.dir->path())) {
        const std::string name = e.path().filename().string();
        ASSERT_TRUE(test::same_text(test::read_text(e.path()), test::read_text(other.dir->path() / name))) << name;
        ++compared;
    }
    EXPECT_EQ(compared, 117u);
    const SimulationResult &a = *one.res, &b = *other.res;
    EXPECT_EQ(a.nsample, b.nsample);
    const auto same_bits = [](const std::vector<double>& x, const std::vector<double>& y) {
        return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0;
    };
    using S = PeriodSeries::S PeriodSeries::*;
    for (const S m : {&PeriodSeries::totK, &PeriodSeries::totS, &PeriodSeries::totH, &PeriodSeries::totRH,
                      &PeriodSeries::totL, &PeriodSeries::totC, &PeriodSeries::totV, &PeriodSeries::totAC,
                      &PeriodSeries::totD, &PeriodSeries::totZeta, &PeriodSeries::totZ, &PeriodSeries::totETA,
                      &PeriodSeries::totD_lowbeta, &PeriodSeries::totD_highbeta, &PeriodSeries::totH_lowbeta,
                      &PeriodSeries::totH_highbeta, &PeriodSeries::totC_lowbeta, &PeriodSeries::totC_highbeta,
                      &PeriodSeries::totL_lowbeta, &PeriodSeries::totL_highbeta, &PeriodSeries::totZeta_lowbeta,
                      &PeriodSeries::totZeta_highbeta, &PeriodSeries::interest, &PeriodSeries::wage,
                      &PeriodSeries::hprice, &PeriodSeries::totNFA, &PeriodSeries::totKoverL})
        EXPECT_TRUE(same_bits((a.series.*m).v, (b.series.*m).v));
    EXPECT_EQ(0, std::memcmp(a.mean.data(), b.mean.data(), sizeof(a.mean)));
    EXPECT_TRUE(same_bits(a.capital_formed.v, b.capital_formed.v));
    EXPECT_TRUE(same_bits(a.labour.v, b.labour.v));
    EXPECT_TRUE(same_bits(a.state_times_capital.v, b.state_times_capital.v));
    EXPECT_EQ(0, std::memcmp(&a.share_at_lowest_debt, &b.share_at_lowest_debt, sizeof(double)));
    EXPECT_EQ(0, std::memcmp(&a.share_at_highest_debt, &b.share_at_highest_debt, sizeof(double)));
}

// The periods' steps in turn on one thread and the pipelined team of one,
// three, five and a measured number of threads give the same results and
// files: the team only schedules the steps.
TEST(SimulatePanelExecutors, StepsInTurnAndThePipelinedTeamAgreeBitForBit) {
    SimWorldOptions opt;
    opt.num_pop = 2003;  // blocks and thread shares that do not divide evenly
    const SimRun in_turn = simulate(opt, kInTurn);
    ASSERT_EQ(in_turn.res->nsample, NKEEP);
    expect_same_simulation(in_turn, simulate(opt, 1), "1 thread");
    expect_same_simulation(in_turn, simulate(opt, 3), "3 threads");
    expect_same_simulation(in_turn, simulate(opt, 5), "5 threads");
    expect_same_simulation(in_turn, simulate(opt, 6, true), "a measured team of up to 6");
}

}  // namespace
}  // namespace olg
