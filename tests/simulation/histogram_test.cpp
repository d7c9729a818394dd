#include "simulation/histogram.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <vector>

#include "simulation/sim_fixture.hpp"
#include "test_support.hpp"

namespace olg {
namespace {

namespace fs = std::filesystem;
using test::SimWorld;
using test::SimWorldOptions;

// The mass of age a in the histogram the next period starts with.
double mass_of_age(const HistogramSteps& h, const Grids& g, int a) {
    const HistogramLayout& L = h.layout();
    double s = 0.0;
    for (int type = 1; type <= NTYPE; ++type)
        for (int iy = 1; iy <= NY; ++iy)
            for (int jh = 1; jh <= g.nh(type); ++jh)
                for (int ib = 1; ib <= g.nb(type); ++ib) s += h.mass()[L.at(a, type, iy, jh, ib)];
    return s;
}

// The mass stays 1 in every period, and moves through the ages by the
// survival probabilities exactly: age a + 1 holds surv(a) of age a's mass,
// age 1 the mass of the dead.
TEST(Histogram, MassIsConservedEveryPeriodAndTheAgesFollowSurvival) {
    const auto w = test::make_world(SimWorldOptions{});
    test::TempDir dir("histogram-mass");
    std::ostringstream out;
    io::Console console(out, nullptr);
    const io::RunIo rio{dir.path(), console};
    SimulationResult res;
    HistogramSteps h(w->model(), w->kgrid, w->panel, *w->sol, rio, res, 3);
    h.start();
    std::vector<double> before(NAGE + 1, 0.0);
    for (int a = 1; a <= NAGE; ++a) before[a] = w->demo.p_age(a);
    for (int t = HistogramSteps::kFirst; t < w->panel.length.periods; ++t) {
        simulate_histogram_period(h, t);
        ASSERT_NEAR(h.total_mass(), 1.0, 1e-12) << "period " << t;
        if (t <= 12 || t % 250 == 0) {
            double dead = 0.0;
            for (int a = 1; a <= NAGE; ++a) dead += (1.0 - w->demo.surv(a)) * before[a];
            std::vector<double> now(NAGE + 1, 0.0);
            for (int a = 1; a <= NAGE; ++a) now[a] = mass_of_age(h, w->grids, a);
            EXPECT_NEAR(now[1], dead, 1e-13) << t;
            for (int a = 2; a <= NAGE; ++a) EXPECT_NEAR(now[a], w->demo.surv(a - 1) * before[a - 1], 1e-13) << t << " " << a;
            before = now;
        } else {
            for (int a = 1; a <= NAGE; ++a) before[a] = mass_of_age(h, w->grids, a);
        }
    }
}

// One period of the histogram against the average over a very large panel
// drawn from the histogram's own cross-section: the same prices, each drawn
// household stepped with the solved policies. The means agree within a few
// standard errors of the panel's; the debt split keeps the mean debt
// chosen exactly.
TEST(Histogram, OnePeriodEqualsTheMeanOfAVeryLargePanel) {
    SimWorldOptions opt;
    opt.NB = {12, 16};
    opt.NH = {4, 4};
    const auto w = test::make_world(opt);
    test::TempDir dir("histogram-panel");
    std::ostringstream out;
    io::Console console(out, nullptr);
    const io::RunIo rio{dir.path(), console};
    SimulationResult res;
    HistogramSteps h(w->model(), w->kgrid, w->panel, *w->sol, rio, res, 2);
    h.start();
    const int t0 = 40;
    for (int t = HistogramSteps::kFirst; t < t0; ++t) simulate_histogram_period(h, t);

    // The cross-section period t0 starts with, as points to draw from.
    struct Node {
        int a, type, iy, jh, ib;
    };
    std::vector<Node> nodes;
    std::vector<double> cum;
    double acc = 0.0;
    const HistogramLayout& L = h.layout();
    for (int a = 1; a <= NAGE; ++a)
        for (int type = 1; type <= NTYPE; ++type)
            for (int iy = 1; iy <= NY; ++iy)
                for (int jh = 1; jh <= w->grids.nh(type); ++jh)
                    for (int ib = 1; ib <= w->grids.nb(type); ++ib) {
                        const double m = h.mass()[L.at(a, type, iy, jh, ib)];
                        if (m <= 0.0) continue;
                        acc += m;
                        nodes.push_back({a, type, iy, jh, ib});
                        cum.push_back(acc);
                    }
    ASSERT_GT(nodes.size(), 200u) << "the mass has spread over many nodes";
    double mean_b_next_hist = 0.0;  // filled below from the next histogram
    const PeriodSeries& s = res.series;
    simulate_histogram_period(h, t0);
    for (int a = 1; a <= NAGE; ++a)
        for (int type = 1; type <= NTYPE; ++type)
            for (int iy = 1; iy <= NY; ++iy)
                for (int jh = 1; jh <= w->grids.nh(type); ++jh)
                    for (int ib = 1; ib <= w->grids.nb(type); ++ib)
                        mean_b_next_hist += h.mass()[L.at(a, type, iy, jh, ib)] * w->grids.b(ib, type);
    // The debt split keeps the mean: the next period's mean debt is the
    // mean debt chosen, -totS.
    EXPECT_NEAR(mean_b_next_hist, -s.totS(t0), 1e-12);

    // The panel: the period's prices at the capital the period starts with.
    const Bracket K = interpolation_bracket(w->kgrid.K_grid.data(), w->kgrid.NK(), s.totK(t0 - 1));
    const int A = w->ch.a_of_s(w->panel.state_sim(1, t0));
    const PeriodPrices pr = period_prices(w->p, w->ch, w->prices, A, K);
    ASSERT_EQ(pr.wage, s.wage(t0));
    const PolicyTable pol(*w->sol);
    const SimInputs in = w->inputs(pol);
    std::mt19937_64 gen(20100101);
    std::uniform_real_distribution<double> u(0.0, acc);
    const int N = 400000;
    struct Moment {
        double sum = 0, sq = 0;
        void add(double x) { sum += x; sq += x * x; }
        double mean(int n) const { return sum / n; }
        double se(int n) const { return std::sqrt((sq / n - mean(n) * mean(n)) / n); }
    } c, rh, h_next, b_next, labour;
    for (int k = 0; k < N; ++k) {
        const size_t j = static_cast<size_t>(std::upper_bound(cum.begin(), cum.end(), u(gen)) - cum.begin());
        const Node& q = nodes[std::min(j, nodes.size() - 1)];
        const HouseholdRecord r = household_step(in, pr, q.a, state_index(q.iy, A, q.type),
                                                 w->grids.b(q.ib, q.type), w->grids.h(q.jh, q.type), q.jh);
        c.add(r.c);
        rh.add(r.rh);
        h_next.add(r.h_next);
        b_next.add(r.b_next);
        labour.add(w->ch.zy(w->ch.zy_of_s(state_index(q.iy, A, q.type))) * w->ch.eta(q.a) * r.l);
    }
    const auto within = [&](const Moment& m, double hist, const char* what) {
        EXPECT_LT(std::fabs(m.mean(N) - hist), 4.5 * m.se(N) + 1e-12)
            << what << ": panel " << m.mean(N) << " +- " << m.se(N) << ", histogram " << hist;
        EXPECT_GT(m.se(N), 0.0) << what;
    };
    within(c, s.totC(t0), "consumption");
    within(rh, s.totRH(t0), "rented housing");
    within(h_next, s.totH(t0) - s.totRH(t0), "house chosen");
    within(b_next, -s.totS(t0), "debt chosen");
    within(labour, s.totL(t0), "effective labour");
}

// Every result and file is the same with one thread and with several; the
// files of single households are not written.
TEST(Histogram, TheSameResultsWithEveryThreadCount) {
    SimWorldOptions opt;
    opt.num_pop = 600;
    const auto w = test::make_world(opt);
    std::ostringstream out;
    io::Console console(out, nullptr);
    test::TempDir one("histogram-1"), many("histogram-4");
    const SimulationResult a = simulate_histogram(w->model(), w->kgrid, w->panel, *w->sol, io::RunIo{one.path(), console}, 1);
    const SimulationResult b = simulate_histogram(w->model(), w->kgrid, w->panel, *w->sol, io::RunIo{many.path(), console}, 4);
    EXPECT_EQ(a.nsample, w->panel.length.kept());
    const auto same_bits = [](const std::vector<double>& x, const std::vector<double>& y) {
        return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0;
    };
    for (const SeriesFile& f : series_files())
        EXPECT_TRUE(same_bits((a.series.*f.series).v, (b.series.*f.series).v)) << f.file;
    EXPECT_EQ(0, std::memcmp(a.mean.data(), b.mean.data(), sizeof(a.mean)));
    EXPECT_TRUE(same_bits(a.capital_formed.v, b.capital_formed.v));
    EXPECT_TRUE(same_bits(a.labour.v, b.labour.v));
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(one.path())) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(test::same_text(test::read_text(e.path()), test::read_text(many.path() / name))) << name;
        ++files;
    }
    EXPECT_EQ(files, 90u) << "27 series and 63 statistics files";
    EXPECT_FALSE(fs::exists(one.path() / "sim_y_1.txt"));
    // The series are means over the population: shares of the mass, with
    // capital formed from them as in the panel.
    for (int t = 2; t <= w->panel.length.periods; t += 137) {
        EXPECT_EQ(a.series.totK(t), (a.series.hprice(t) - 1.0) * a.series.totRH(t) + a.series.totS(t));
        EXPECT_GT(a.series.totC(t), 0.0);
    }
}

// The periods beyond a simulation carry it on exactly: a simulation that
// stops 60 periods early, continued through the aggregate states of the
// panel's last 60 periods, forms the capital and labour of the full
// simulation to the bit, with one thread or several. Half of the dead's
// net debt is pooled and half of their position inherited, so that the
// bequests of the early simulation's last period count.
TEST(Histogram, PeriodsBeyondTheSampleCarryTheSimulationOn) {
    SimWorldOptions opt;
    opt.num_pop = 600;
    const auto w = test::make_world(opt);
    w->p.bequest_pool = 0.5;
    w->p.bequest_inherit = 0.5;
    std::ostringstream out;
    io::Console console(out, nullptr);
    test::TempDir full_dir("histogram-full"), short_dir("histogram-short");
    const int P = w->panel.length.periods, N = 60;
    const SimulationResult full =
        simulate_histogram(w->model(), w->kgrid, w->panel, *w->sol, io::RunIo{full_dir.path(), console}, 2);
    Panel early = w->panel;
    early.length.periods = P - N;
    ASSERT_GT(early.length.kept(), NCOEF);
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        HistogramEnd end;
        const io::RunIo rio{short_dir.path(), console};
        const SimulationResult first =
            simulate_histogram(w->model(), w->kgrid, early, *w->sol, rio, threads, &end);
        ASSERT_EQ(end.mass.size(), HistogramLayout(w->grids).size());
        double mass = 0.0;
        for (double x : end.mass) mass += x;
        EXPECT_NEAR(mass, 1.0, 1e-12);
        EXPECT_EQ(end.K, full.series.totK(P - N));
        EXPECT_EQ(first.series.totK(P - N), full.series.totK(P - N));

        SimulationResult beyond;
        start_series(w->p, w->setup, 2, beyond.series);
        const PeriodSeries fresh = beyond.series;
        HistogramSteps steps(w->model(), w->kgrid, early, *w->sol, rio, beyond, threads);
        steps.start_beyond(end);
        for (int t = P - N + 1; t <= P; ++t) {
            beyond.series = fresh;
            steps.beyond_period(w->ch.a_of_s(w->panel.state_sim(1, t)));
            ASSERT_EQ(beyond.series.totK(2), full.series.totK(t)) << t;
            ASSERT_EQ(beyond.series.totL(2), full.series.totL(t)) << t;
            ASSERT_EQ(beyond.series.interest(2), full.series.interest(t)) << t;
            ASSERT_NEAR(steps.total_mass(), 1.0, 1e-12) << t;
        }
        EXPECT_EQ(beyond.nsample, 0);  // nothing enters the regression sample
    }
}

}  // namespace
}  // namespace olg
