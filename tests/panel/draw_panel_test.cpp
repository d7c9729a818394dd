// The random panel drawn once on the bundled inputs: its files against the
// reference run, and the exact head counts it is built to hold.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "panel/continuation.hpp"
#include "panel/panel.hpp"
#include "panel/stages.hpp"
#include "processes/chains.hpp"
#include "test_support.hpp"

namespace olg {
namespace {

// The calibrated length of the simulation.
const SimLength kLen = sim_length(Params{});
const int kPeriods = kLen.periods;
const int NKEEP = kLen.kept();
const int T_DISCARD = kLen.discard;

class Panel_ : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir("panel");
        console_ = new io::Console(out_, nullptr);
        const io::RunIo rio{dir_->path(), *console_};
        demo_ = new Demography(test::bundled_demography());
        chains_ = new Chains(build_chains(Params{}, *demo_, *console_));
        chain_lines_ = out_.str().size();
        panel_ = new Panel(draw_panel(Params{}, *demo_, *chains_, *console_));
        write_panel_files(Params{}, *chains_, *panel_, rio);
        write_sim_beta(Params{}, *chains_, *panel_, rio);
    }
    static void TearDownTestSuite() {
        delete panel_;
        delete chains_;
        delete demo_;
        delete console_;
        delete dir_;
    }
    // What the panel generation printed.
    static std::string panel_console() { return out_.str().substr(chain_lines_); }

    static test::TempDir* dir_;
    static io::Console* console_;
    static std::ostringstream out_;
    static size_t chain_lines_;
    static Demography* demo_;
    static Chains* chains_;
    static Panel* panel_;
};
test::TempDir* Panel_::dir_ = nullptr;
io::Console* Panel_::console_ = nullptr;
std::ostringstream Panel_::out_;
size_t Panel_::chain_lines_ = 0;
Demography* Panel_::demo_ = nullptr;
Chains* Panel_::chains_ = nullptr;
Panel* Panel_::panel_ = nullptr;

TEST_F(Panel_, FilesEqualTheReferenceRun) {
    const char* files[] = {"N.txt",          "N1.txt",          "check_age_distr1.txt", "check_age_distr.txt",
                           "count_a_people.txt", "count_ab_people.txt", "count_b_people.txt", "count_s.txt",
                           "sim_a.txt",      "sim_z.txt",       "sim_z_1.txt",          "sim_z_2.txt",
                           "sim_beta_1.txt", "sim_beta_2.txt",  "sim_Ags_1.txt",        "sim_Ags_2.txt",
                           "sim_beta.txt"};
    for (const char* f : files) EXPECT_TRUE(test::matches_reference(*dir_ / f));
}

TEST_F(Panel_, FileLengths) {
    const struct {
        const char* file;
        size_t lines;
    } cases[] = {{"count_a_people.txt", 70070}, {"count_ab_people.txt", 140140}, {"count_s.txt", 7},
                 {"count_b_people.txt", 2},     {"sim_z.txt", 30000},           {"sim_beta.txt", 30000},
                 {"sim_a.txt", 1500},           {"sim_Ags_2.txt", 1500},        {"check_age_distr.txt", 70}};
    for (const auto& c : cases) EXPECT_EQ(test::read_lines(*dir_ / c.file).size(), c.lines) << c.file;
}

TEST_F(Panel_, ConsoleShowsThePopulationAndNoFailedCheck) {
    const std::string out = panel_console();
    EXPECT_NE(out.find(" num_pop=        9001\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" guy2=        5942\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("mistake"), std::string::npos) << out;
    EXPECT_EQ(out.find("error in generation"), std::string::npos) << out;
}

TEST_F(Panel_, EveryAgeLosesExactlyItsTargetInEveryPeriod) {
    const Panel& pn = *panel_;
    const panel::Population pop = panel::population_size(Params{}, *demo_);
    const Vec1<int, NAGE> target = panel::death_targets(*demo_, pop);
    ASSERT_EQ(pop.num_pop, pn.num_pop);
    for (int t = 2; t <= kPeriods; ++t) {
        std::vector<int> deaths(NAGE + 1, 0), at_age(NAGE + 1, 0);
        int newborns = 0;
        for (int i = 1; i <= pn.num_pop; ++i) {
            const int a = pn.age_sim(i, t - 1), next = pn.age_sim(i, t);
            ++at_age[static_cast<size_t>(a)];
            if (next == 1) {
                ++deaths[static_cast<size_t>(a)];
            } else {
                ASSERT_EQ(next, a + 1) << "household " << i << " period " << t;
            }
            newborns += next == 1 ? 1 : 0;
        }
        int total = 0;
        for (int a = 1; a < NAGE; ++a) {
            ASSERT_EQ(deaths[static_cast<size_t>(a)], target(a)) << "age " << a << " period " << t;
            total += deaths[static_cast<size_t>(a)];
        }
        ASSERT_EQ(deaths[NAGE], at_age[NAGE]) << "period " << t;  // nobody outlives age 70
        ASSERT_EQ(newborns, total + at_age[NAGE]);
    }
}

TEST_F(Panel_, EachTypeHoldsTheStationaryIncomeCountsInEveryPeriod) {
    // The histories before households 1 and guy2 are fixed.
    const Panel& pn = *panel_;
    const int np = pn.num_pop, n1 = pn.guy2 - 1;
    std::vector<std::uint8_t> state(static_cast<size_t>(np) * kPeriods);
    std::ostringstream out;
    io::Console console(out, nullptr);
    panel::Draws d;
    panel::Selector sel;
    panel::draw_histories(*chains_, np, n1, kPeriods, 0, state.data(), d, sel, console);
    EXPECT_EQ(out.str(), "");
    const Mat1<int, NY, NTYPE> target = panel::income_targets(*chains_, np);
    for (int t = 1; t <= kPeriods; ++t) {
        int count[NTYPE + 1][NY + 1] = {};
        for (int i = 1; i <= np; ++i) {
            const int s = state[pn.at(i, t)];
            const int ib = i <= n1 ? 1 : 2;
            ASSERT_EQ(chains_->beta_of_s(s), ib);
            ++count[ib][chains_->y_of_s(s)];
            if (i != 1 && i != pn.guy2) {
                ASSERT_EQ(s, pn.state_sim(i, t)) << i << " " << t;
            }
        }
        // States 3 and 2 are corrected to their targets; state 1 takes the
        // rest of the type, within the tolerance of the check.
        for (int ib = 1; ib <= NTYPE; ++ib) {
            const int size = ib == 1 ? n1 : np - n1;
            ASSERT_EQ(count[ib][3], target(3, ib)) << "type " << ib << " period " << t;
            ASSERT_EQ(count[ib][2], target(2, ib)) << "type " << ib << " period " << t;
            ASSERT_EQ(count[ib][1], size - target(2, ib) - target(3, ib)) << "type " << ib << " period " << t;
            ASSERT_LE(std::abs(count[ib][1] - target(1, ib)), 2) << "type " << ib << " period " << t;
        }
    }
}

TEST_F(Panel_, TrackedHouseholdsAndTypesAndTheCommonAggregateState) {
    const Panel& pn = *panel_;
    const Chains& ch = *chains_;
    for (int t = 1; t <= kPeriods; ++t) {
        const int ia = ch.a_of_s(pn.state_sim(2, t));
        if (t == 1) {
            EXPECT_EQ(ia, 1);
        }
        EXPECT_EQ(pn.state_sim(1, t), state_index(2, ia, 1)) << t;
        EXPECT_EQ(pn.state_sim(pn.guy2, t), state_index(2, ia, 2)) << t;
        for (int i = 1; i <= pn.num_pop; ++i) {
            const int ib = i < pn.guy2 ? 1 : 2;
            ASSERT_EQ(ch.a_of_s(pn.state_sim(i, t)), ia);
            ASSERT_EQ(pn.lowbeta_sim(i, t), ib == 1 ? 1 : 0);
            ASSERT_EQ(pn.highbeta_sim(i, t), ib == 2 ? 1 : 0);
        }
    }
}

TEST_F(Panel_, AggregateDummiesLookOnePeriodAhead) {
    const Panel& pn = *panel_;
    const Chains& ch = *chains_;
    const auto ia_of = [&](int t) { return ch.a_of_s(pn.state_sim(1, t)); };
    for (int k = 1; k <= NKEEP; ++k) {
        const int t = k < NKEEP ? T_DISCARD + 1 + k : kPeriods;
        for (int ia = 1; ia <= NAGG; ++ia)
            ASSERT_EQ(pn.state_dummies(k, ia), ia == ia_of(t) ? 1.0 : 0.0) << "row " << k << " state " << ia;
    }
    // count_s covers 1001 periods: 500, 501, and the 999 of rows 1..999.
    int total = 0;
    for (int ia = 1; ia <= NAGG; ++ia) {
        int rows = (ia == ia_of(T_DISCARD)) + (ia == ia_of(T_DISCARD + 1));
        for (int k = 1; k < NKEEP; ++k) rows += pn.state_dummies(k, ia) == 1.0;
        EXPECT_EQ(pn.count_s(ia), rows) << ia;
        total += pn.count_s(ia);
    }
    EXPECT_EQ(total, kPeriods - T_DISCARD + 1);
}

// A panel drawn with the files of the panel into `dir`; what the drawing
// printed into `console`.
Panel draw_into(const Params& p, const Demography& demo, const Chains& ch, const test::TempDir& dir,
                std::string& console) {
    std::ostringstream out;
    io::Console con(out, nullptr);
    const io::RunIo rio{dir.path(), con};
    Panel pn = draw_panel(p, demo, ch, con);
    write_panel_files(p, ch, pn, rio);
    write_sim_beta(p, ch, pn, rio);
    console = out.str();
    return pn;
}

TEST_F(Panel_, APopulationSeedRedrawsTheHouseholdsReproduciblyAndKeepsTheAggregateHistory) {
    Params p;
    p.population_seed = 7;
    test::TempDir a("seed-a"), b("seed-b");
    std::string out_a, out_b;
    const Panel pa = draw_into(p, *demo_, *chains_, a, out_a);
    const Panel pb = draw_into(p, *demo_, *chains_, b, out_b);
    EXPECT_EQ(out_a, out_b);
    EXPECT_EQ(out_a.find("mistake"), std::string::npos) << out_a;
    EXPECT_EQ(pa.age_sim_, pb.age_sim_);
    EXPECT_EQ(pa.state_sim_, pb.state_sim_);
    for (const auto& entry : std::filesystem::directory_iterator(a.path())) {
        const auto name = entry.path().filename();
        EXPECT_EQ(test::read_text(entry.path()), test::read_text(b / name.string())) << name;
    }
    // Other households die and other incomes are drawn; the exact counts by
    // age and the aggregate history stay.
    const Panel& calibrated = *panel_;
    EXPECT_NE(pa.age_sim_, calibrated.age_sim_);
    for (const char* f : {"sim_z.txt", "count_ab_people.txt"})
        EXPECT_NE(test::read_text(a / f), test::read_text(*dir_ / f)) << f;
    for (const char* f : {"sim_a.txt", "count_a_people.txt", "count_s.txt", "N.txt"})
        EXPECT_EQ(test::read_text(a / f), test::read_text(*dir_ / f)) << f;
}

TEST_F(Panel_, AnAggregateSeedRedrawsTheHistoryAndNothingElse) {
    Params p;
    p.aggregate_seed = 7;
    test::TempDir a("agg-seed");
    std::string out;
    const Panel pa = draw_into(p, *demo_, *chains_, a, out);
    EXPECT_EQ(out.find("mistake"), std::string::npos) << out;
    const Panel& calibrated = *panel_;
    const Chains& ch = *chains_;
    EXPECT_EQ(pa.age_sim_, calibrated.age_sim_);
    int other_state = 0;
    for (int t = 1; t <= kPeriods; ++t) {
        other_state += ch.a_of_s(pa.state_sim(1, t)) != ch.a_of_s(calibrated.state_sim(1, t));
        for (int i = 1; i <= pa.num_pop; ++i)
            ASSERT_EQ(ch.y_of_s(pa.state_sim(i, t)), ch.y_of_s(calibrated.state_sim(i, t))) << i << " " << t;
    }
    EXPECT_GT(other_state, kPeriods / 4);
    EXPECT_NE(test::read_text(a / "sim_a.txt"), test::read_text(*dir_ / "sim_a.txt"));

    // Each history is aggregate state 1 carried on by its stream's uniforms;
    // a longer draw of them carries it on past the panel's end.
    const panel::AggregateChain chain(ch);
    for (const auto& [panel, seed] : {std::pair{&calibrated, 0}, std::pair{&pa, 7}}) {
        const std::vector<double> u = panel::aggregate_uniforms(kPeriods + 50, seed);
        EXPECT_EQ(std::vector<double>(u.begin(), u.begin() + kPeriods + 1), panel::aggregate_uniforms(kPeriods, seed));
        int ia = 1;
        for (int t = 2; t <= kPeriods; ++t) {
            ia = chain.next(ia, u[static_cast<size_t>(t)]);
            ASSERT_EQ(ia, ch.a_of_s(panel->state_sim(1, t))) << "seed " << seed << ", period " << t;
        }
    }
}

// The team's panel is the one of drawing the ages and then the histories
// on one thread with one generator, bit for bit and line for line: for
// the calibrated draws of a larger population (more corrections per
// period), for other seeds, and for lengths that end a batch of periods
// early or fill none.
TEST(PanelTeam, EveryTeamDrawsTheSequentialPanelForEverySeedAndLength) {
    struct Case {
        int npup, population_seed, aggregate_seed, periods, discard;
    };
    const Demography demo = test::bundled_demography();
    const int before = omp_get_max_threads();
    for (const Case& c : {Case{13000, 0, 0, kPeriods, T_DISCARD}, Case{Params{}.NPUP, 7, 3, 700, 100},
                          Case{Params{}.NPUP, 2, 0, 45, 10}, Case{Params{}.NPUP, 0, 5, 20, 5}}) {
        Params p;
        p.NPUP = c.npup;
        p.population_seed = c.population_seed;
        p.aggregate_seed = c.aggregate_seed;
        p.periods = c.periods;
        p.discard = c.discard;
        const std::string name = "NPUP " + std::to_string(c.npup) + ", seeds " + std::to_string(c.population_seed) +
                                 "/" + std::to_string(c.aggregate_seed) + ", " + std::to_string(c.periods) +
                                 " periods";
        std::ostringstream chain_out;
        io::Console chain_console(chain_out, nullptr);
        const Chains ch = build_chains(p, demo, chain_console);
        const panel::Population pop = panel::population_size(p, demo);
        const size_t np = static_cast<size_t>(pop.num_pop);
        const int n_type1 = panel::nint(pop.num_pop * ch.pbetastat(1));
        std::vector<std::uint8_t> first_ages;
        for (int a = 1; a <= NAGE; ++a) first_ages.insert(first_ages.end(), static_cast<size_t>(pop.N(a)), a);
        ASSERT_EQ(first_ages.size(), np);
        const size_t cells = np * static_cast<size_t>(c.periods);

        std::vector<std::uint8_t> ages(cells, 0), states(cells, 0);
        std::copy(first_ages.begin(), first_ages.end(), ages.begin());
        std::ostringstream age_out, history_out;
        io::Console age_console(age_out, nullptr), history_console(history_out, nullptr);
        panel::Draws d(c.population_seed);
        panel::Selector sel;
        panel::draw_ages(demo, pop, c.periods, ages.data(), d, sel, age_console);
        panel::draw_histories(ch, pop.num_pop, n_type1, c.periods, c.aggregate_seed, states.data(), d, sel,
                              history_console);

        // Teams of the machine's free processors (one chunk a thread; the
        // larger population is enough for a team of 7, the calibrated one
        // for 6), and chunkings of their own: one thread stepping five
        // chunks in turn, and a team with more chunks than threads.
        for (const auto& [threads, parts] : {std::pair{1, 0}, std::pair{2, 0}, std::pair{7, 0}, std::pair{1, 5},
                                            std::pair{3, 23}}) {
            omp_set_num_threads(threads);
            std::vector<std::uint8_t> team_ages(cells, 0), team_states(cells, 0);
            std::copy(first_ages.begin(), first_ages.end(), team_ages.begin());
            const panel::PeriodLines lines = panel::draw_periods(demo, pop, c.periods, team_ages.data(), ch, n_type1,
                                                                 c.population_seed, c.aggregate_seed,
                                                                 team_states.data(), parts);
            const std::string how = name + ", " + std::to_string(threads) + " threads, " + std::to_string(parts) +
                                    " chunks";
            EXPECT_TRUE(team_ages == ages) << how;
            EXPECT_TRUE(team_states == states) << how;
            EXPECT_EQ(lines.ages, age_out.str()) << how;
            EXPECT_EQ(lines.histories, history_out.str()) << how;
        }
    }
    omp_set_num_threads(before);
}

// The team that steps the panel: the threads asked for, unless the
// households are too few for each of them to hold kHouseholdsPerTeamMate
// times the team, never fewer than one thread (the calibrated panel of
// 9,001 households is drawn with 6 of 15 threads, 36,000 with 12, 72,000
// with all of them, 2,000 with 2).
TEST(PanelTeam, TheTeamIsTheLargestWhoseEveryThreadHoldsEnoughHouseholds) {
    struct Case {
        int threads, households, team;
    };
    for (const Case& c : {Case{15, 9001, 6}, Case{15, 8999, 5}, Case{15, 72000, 15}, Case{15, 36000, 12},
                          Case{15, 2000, 2}, Case{4, 9001, 4}, Case{15, 1000, 2}, Case{15, 999, 1},
                          Case{1, 72000, 1}, Case{0, 72000, 1}, Case{15, 0, 1}, Case{5000, 2147483647, 2930}}) {
        EXPECT_EQ(panel::panel_team(c.threads, c.households), c.team) << c.threads << " threads, " << c.households
                                                                       << " households";
        // Each thread of the team holds enough households, and one more
        // thread would not.
        const int t = c.team;
        if (t > 1) {
            EXPECT_GE(c.households / t, panel::kHouseholdsPerTeamMate * t);
        }
        if (t < c.threads) {
            EXPECT_LT(static_cast<long long>(c.households),
                      static_cast<long long>(panel::kHouseholdsPerTeamMate) * (t + 1) * (t + 1));
        }
    }
}

// The panel carried on beyond its last period keeps what the panel's own
// periods keep: the deaths of each age, the income counts of each type, the
// tracked households and one aggregate state for all; the same seed gives
// the same periods, another seed others. Its aggregate history is the one
// the histogram's check walks for the same seed.
TEST_F(Panel_, TheContinuationKeepsTheCountsOfThePanelsOwnPeriods) {
    const Panel& pn = *panel_;
    const Chains& ch = *chains_;
    const Params p;
    std::ostringstream out;
    io::Console con(out, nullptr);
    panel::PanelContinuation a(p, *demo_, ch, pn, 0, con), b(p, *demo_, ch, pn, 0, con), c(p, *demo_, ch, pn, 1, con);
    const panel::Population pop = panel::population_size(p, *demo_);
    const Vec1<int, NAGE> deaths = panel::death_targets(*demo_, pop);
    const Mat1<int, NY, NTYPE> incomes = panel::income_targets(ch, pn.num_pop);
    const size_t np = static_cast<size_t>(pn.num_pop);
    std::vector<std::uint8_t> prev(pn.ages(kPeriods), pn.ages(kPeriods) + np);
    panel::AggregateBeyond history(ch, ch.a_of_s(pn.state_sim(1, kPeriods)), 0);
    int other_state = 0, other_ages = 0;
    for (int k = 1; k <= 60; ++k) {
        ASSERT_EQ(a.period(), kPeriods + k);
        ASSERT_EQ(history.next(), a.aggregate_state()) << k;
        const std::uint8_t* ages = a.ages();
        const std::uint8_t* states = a.states();
        int died[NAGE + 1] = {}, newborns = 0;
        int count[NY + 1][NTYPE + 1] = {};
        for (size_t i = 0; i < np; ++i) {
            if (ages[i] == 1) {
                ++died[prev[i]];
                ++newborns;
            } else {
                ASSERT_EQ(ages[i], prev[i] + 1);
            }
            ASSERT_EQ(ch.a_of_s(states[i]), a.aggregate_state());
            if (i != 0 && i + 1 != static_cast<size_t>(pn.guy2)) ++count[ch.y_of_s(states[i])][ch.beta_of_s(states[i])];
        }
        for (int age = 1; age < NAGE; ++age) ASSERT_EQ(died[age], deaths(age)) << "age " << age << " period " << k;
        for (int iy = 1; iy <= NY; ++iy)
            for (int ib = 1; ib <= NTYPE; ++ib)  // the tracked households stand outside the counts
                ASSERT_LE(std::abs(count[iy][ib] + (iy == 2 ? 1 : 0) - incomes(iy, ib)), 2) << iy << " " << ib;
        ASSERT_EQ(states[0], state_index(2, a.aggregate_state(), 1));
        ASSERT_EQ(states[pn.guy2 - 1], state_index(2, a.aggregate_state(), 2));
        ASSERT_TRUE(std::equal(ages, ages + np, b.ages()));
        ASSERT_TRUE(std::equal(states, states + np, b.states()));
        other_state += c.aggregate_state() != a.aggregate_state();
        other_ages += !std::equal(ages, ages + np, c.ages());
        prev.assign(ages, ages + np);
        a.advance();
        b.advance();
        c.advance();
    }
    EXPECT_GT(other_state, 10);
    EXPECT_GT(other_ages, 50);
    EXPECT_EQ(out.str().find("mistake"), std::string::npos) << out.str();
}

TEST_F(Panel_, HeadCountsFromPeriod500On) {
    const Panel& pn = *panel_;
    EXPECT_EQ(pn.count_b(1), pn.guy2 - 1);
    EXPECT_EQ(pn.count_b(2), pn.num_pop - pn.guy2 + 1);
    for (int t = 1; t <= kPeriods; ++t) {
        int all = 0, of_type[NTYPE + 1] = {};
        for (int a = 1; a <= NAGE; ++a) {
            all += pn.count_a(a, t);
            for (int b = 1; b <= NTYPE; ++b) of_type[b] += pn.count_ab(a, b, t);
            ASSERT_EQ(pn.count_ab(a, 1, t) + pn.count_ab(a, 2, t), pn.count_a(a, t));
        }
        if (t < T_DISCARD) {
            ASSERT_EQ(all, 0) << t;
        } else {
            ASSERT_EQ(all, pn.num_pop) << t;
            ASSERT_EQ(of_type[1], pn.count_b(1)) << t;
        }
    }
}

}  // namespace
}  // namespace olg
