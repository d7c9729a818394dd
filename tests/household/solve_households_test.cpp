#include "household/solve_households.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "household/policy_files.hpp"
#include "household_fixture.hpp"
#include "io/errors.hpp"
#include "test_support.hpp"

namespace olg {
namespace {

using test::ChoiceEvaluator;
using test::ChoiceValue;
using test::Economy;
using test::kRent;

// One full solve of the model economy through solve_households, shared by
// the tests that only read it.
struct Solved {
    std::unique_ptr<Economy> e;
    std::unique_ptr<HouseholdSolution> sol;
    std::unique_ptr<test::TempDir> dir;
    std::string console;
};

const Solved& solved() {
    static const Solved s = [] {
        Solved r;
        r.e = test::model_economy();
        r.sol = std::make_unique<HouseholdSolution>(r.e->grids.sizes);
        r.dir = std::make_unique<test::TempDir>("household");
        std::ostringstream out;
        io::Console console(out, nullptr);
        const io::RunIo rio{r.dir->path(), console};
        solve_households(r.e->p, r.e->setup, r.e->demo, r.e->grids, r.e->ch, r.e->prices, *r.sol, rio);
        r.console = out.str();
        return r;
    }();
    return s;
}

// Ages 70..1 without files or console.
void solve_all(const HouseholdInputs& in, HouseholdSolution& sol, HouseKernel kernel = HouseKernel::automatic) {
    clear_policies(sol);
    solve_last_age(in, sol, kernel);
    HouseholdWork work(in.grids.sizes);
    for (int age = NAGE - 1; age >= 1; --age) solve_age(in, age, sol, work, kernel);
}

TEST(HouseholdSolve, PoliciesInRangeRentersNeverBorrowUncomputedEntriesZero) {
    const Solved& S = solved();
    const HouseholdSolution& sol = *S.sol;
    const Grids& g = S.e->grids;
    long owners = 0, renters = 0;
    for (int age = 1; age <= NAGE; ++age)
        for (int iK = 1; iK <= sol.n.NK; ++iK)
            for (int s = 1; s <= NS; ++s) {
                const int t = S.e->ch.beta_of_s(s);
                for (int jh = 1; jh <= sol.n.NHMAX; ++jh)
                    for (int ib = 1; ib <= sol.n.NBMAX; ++ib) {
                        const int ph = sol.pol_h(age, jh, ib, s, iK), pb = sol.pol_b(age, jh, ib, s, iK);
                        if (ib > g.nb(t) || jh > g.nh(t)) {
                            ASSERT_EQ(ph, 0);
                            ASSERT_EQ(pb, 0);
                            ASSERT_EQ(sol.V(age, jh, ib, s, iK), 0.0);
                            continue;
                        }
                        ASSERT_TRUE(std::isfinite(sol.V(age, jh, ib, s, iK)));
                        ASSERT_GE(ph, 1);
                        ASSERT_LE(ph, g.nh(t));
                        ASSERT_GE(pb, 1);
                        ASSERT_LE(pb, g.nb(t));
                        if (ph == 1) {
                            ASSERT_LE(pb, g.izero(t)) << age << " " << jh << " " << ib << " " << s;
                            ++renters;
                        } else {
                            ++owners;
                        }
                    }
            }
    // Both kinds of choice occur, so the checks above bite.
    EXPECT_GT(owners, 1000);
    EXPECT_GT(renters, 1000);
}

TEST(HouseholdSolve, ConsoleHasSeventyAgeRecordsInSolvingOrder) {
    std::istringstream in(solved().console);
    std::string line;
    int expected = NAGE, records = 0;
    while (std::getline(in, line)) {
        const auto at = line.find("age=");
        if (at == std::string::npos) continue;
        int age = 0;
        ASSERT_EQ(std::sscanf(line.c_str() + at + 4, "%d", &age), 1) << line;
        EXPECT_EQ(age, expected) << line;
        const bool timed = line.find("Time (sec) between calls of cpu_time:") != std::string::npos;
        EXPECT_EQ(timed, age != NAGE) << line;
        --expected;
        ++records;
    }
    EXPECT_EQ(records, NAGE);
}

// A policy file that cannot be written ends the solve with OutputError
// naming the file (the files are written alongside the solve).
TEST(HouseholdSolve, UnwritablePolicyFileEndsTheSolveWithItsName) {
    const Solved& S = solved();
    test::TempDir dir("household-unwritable");
    const auto missing = dir.path() / "no-such-folder";
    std::ostringstream out;
    io::Console console(out, nullptr);
    const io::RunIo rio{missing, console};
    auto sol = std::make_unique<HouseholdSolution>(S.e->grids.sizes);
    try {
        solve_households(S.e->p, S.e->setup, S.e->demo, S.e->grids, S.e->ch, S.e->prices, *sol, rio);
        FAIL() << "no error";
    } catch (const OutputError& err) {
        EXPECT_NE(std::string(err.what()).find("pol_b_11.txt"), std::string::npos) << err.what();
    }
}

// The slices of the policy files: (suffix, aggregate state, type).
struct FileSlice {
    const char* suffix;
    int ia, t;
};
const FileSlice kFileSlices[] = {{"11", 1, 1}, {"21", 7, 1}, {"m1", 4, 1}, {"12", 1, 2}, {"22", 7, 2}, {"m2", 4, 2}};

TEST(HouseholdSolve, PolicyFilesHoldTheSlicesAgeByAge) {
    const Solved& S = solved();
    EXPECT_EQ(test::read_lines(S.dir->path() / "pol_b_11.txt").size(), 24500u);
    EXPECT_EQ(test::read_lines(S.dir->path() / "pol_b_12.txt").size(), 49000u);
    EXPECT_EQ(test::read_lines(S.dir->path() / "pol_l_11.txt").size(), 15750u);
    EXPECT_EQ(test::read_lines(S.dir->path() / "pol_l_12.txt").size(), 31500u);
    for (const FileSlice& f : kFileSlices) {
        const int s = state_index(2, f.ia, f.t);
        const int nb = S.e->grids.nb(f.t), nh = S.e->grids.nh(f.t);
        const auto pb = test::read_lines(S.dir->path() / (std::string("pol_b_") + f.suffix + ".txt"));
        const auto ph = test::read_lines(S.dir->path() / (std::string("pol_h_") + f.suffix + ".txt"));
        const auto pl = test::read_lines(S.dir->path() / (std::string("pol_l_") + f.suffix + ".txt"));
        ASSERT_EQ(pb.size(), static_cast<size_t>(NAGE * nh * nb)) << f.suffix;
        ASSERT_EQ(ph.size(), pb.size()) << f.suffix;
        ASSERT_EQ(pl.size(), static_cast<size_t>(NWORK * nh * nb)) << f.suffix;
        size_t line = 0, lline = 0;
        for (int age = NAGE; age >= 1; --age)
            for (int jh = 1; jh <= nh; ++jh)
                for (int ib = 1; ib <= nb; ++ib, ++line) {
                    char want[8];
                    std::snprintf(want, sizeof want, "%3d", S.sol->pol_b(age, jh, ib, s, 2));
                    ASSERT_EQ(pb[line], want) << f.suffix << " line " << line + 1;
                    std::snprintf(want, sizeof want, "%3d", S.sol->pol_h(age, jh, ib, s, 2));
                    ASSERT_EQ(ph[line], want) << f.suffix << " line " << line + 1;
                    if (age < ret_age) {
                        ASSERT_EQ(pl[lline].size(), 16u);
                        EXPECT_GE(std::stod(pl[lline]), Params{}.floor_l_policy);
                        ++lline;
                    }
                }
    }
}

// Every value stored equals the value of the stored policy recomputed
// from the pure utilities, the budgets and a continuation table summed
// over all next states (zero probabilities included), to the bit. A
// policy of house 1 is renting or owning the zero house, which look the
// same.
TEST(HouseholdSolve, ValueIsThatOfItsOwnPolicyToTheBit) {
    const Solved& S = solved();
    const Economy& e = *S.e;
    for (int age : {70, 69, 46, 45, 20, 1}) {
        for (int iK = 1; iK <= e.p.NK; ++iK)
            for (int s = 1; s <= NS; ++s) {
                const ChoiceEvaluator ev(e, *S.sol, age, s, iK);
                const int t = e.ch.beta_of_s(s);
                for (int jh = 1; jh <= e.grids.nh(t); ++jh)
                    for (int ib = 1; ib <= e.grids.nb(t); ++ib) {
                        const double V = S.sol->V(age, jh, ib, s, iK);
                        const int ph = S.sol->pol_h(age, jh, ib, s, iK), pb = S.sol->pol_b(age, jh, ib, s, iK);
                        const ChoiceValue own = ev(jh, ib, ph, pb);
                        if (ph == 1) {
                            const ChoiceValue rent = ev(jh, ib, kRent, pb);
                            ASSERT_TRUE(V == rent.value || V == own.value)
                                << "age " << age << " s " << s << " iK " << iK << " jh " << jh << " ib " << ib;
                        } else {
                            ASSERT_EQ(V, own.value)
                                << "age " << age << " s " << s << " iK " << iK << " jh " << jh << " ib " << ib;
                        }
                    }
            }
    }
}

// The labour reported for a working policy is lbar - tau c / wz at the
// consumption the search used (floored at the reporting floor).
TEST(HouseholdSolve, ReportedLabourMatchesTheSearchConsumption) {
    const Solved& S = solved();
    const Economy& e = *S.e;
    const HouseholdInputs in = e.inputs();
    long compared = 0;
    for (int age : {45, 30, 1})
        for (const FileSlice& f : kFileSlices) {
            const int s = state_index(2, f.ia, f.t);
            const ChoiceEvaluator ev(e, *S.sol, age, s, 2);
            const double wz = e.prices.W(f.ia, 2) * e.ch.zy(2) * e.ch.eta(age);
            for (int jh = 1; jh <= e.grids.nh(f.t); ++jh)
                for (int ib = 1; ib <= e.grids.nb(f.t); ++ib) {
                    const int ph = S.sol->pol_h(age, jh, ib, s, 2), pb = S.sol->pol_b(age, jh, ib, s, 2);
                    const ChoiceValue cv = ev(jh, ib, ph == 1 ? kRent : ph, pb);
                    if (cv.infeasible) continue;
                    double l = e.p.lbar - e.setup.tau(age) * cv.c / wz;
                    if (l < Params{}.floor_l_policy) l = Params{}.floor_l_policy;
                    EXPECT_NEAR(policy_labour(in, *S.sol, age, jh, ib, s, 2), l, 1e-12);
                    ++compared;
                }
        }
    EXPECT_GT(compared, 1000);
}

// The search against two plain references, on every next debt of every
// option of a state, valued by the independent evaluator:
//  - the scan rule as it reads (every visited candidate evaluated, starts
//    carried across the current-debt loop, owner over renter and the
//    smallest house on ties): the solution must equal it everywhere;
//  - brute force (the best candidate, the lowest debt index on ties):
//    wherever the scan's premises hold for an option - its value is
//    concave in debt over the feasible candidates, the best candidate is
//    feasible and the scan starts at or above it - the scan must find it.
//    An option with no feasible candidate walks to index 1.
struct SearchStats {
    long states = 0, scans = 0, concave = 0, below_optimum = 0;
};

void check_search(const Economy& e, const HouseholdSolution& sol, int age, int s, int iK, SearchStats& st) {
    const ChoiceEvaluator ev(e, sol, age, s, iK);
    const int t = e.ch.beta_of_s(s);
    const int nb = e.grids.nb(t), nh = e.grids.nh(t), iz = e.grids.izero(t);
    const double* b = e.grids.b.col(t);  // b[k - 1] = b(k, t)
    std::vector<int> start(static_cast<size_t>(nh) + 1);
    std::vector<double> scan_v(static_cast<size_t>(nh) + 1), f(static_cast<size_t>(nb));
    std::unique_ptr<bool[]> infeasible(new bool[static_cast<size_t>(nb)]);
    for (int jh = 1; jh <= nh; ++jh) {
        for (int o = 0; o <= nh; ++o) start[o] = o == kRent ? iz : nb;
        for (int ib = nb; ib >= 1; --ib) {
            const auto where = [&] {
                return "age " + std::to_string(age) + " s " + std::to_string(s) + " iK " + std::to_string(iK) +
                       " jh " + std::to_string(jh) + " ib " + std::to_string(ib);
            };
            for (int o = 0; o <= nh; ++o) {
                const int top = o == kRent ? iz : nb;
                const int from = start[o] == 1 ? top : start[o];
                int lo = 0, hi = 0, nfeas = 0, arg = 0;
                for (int k = 1; k <= top; ++k) {
                    const ChoiceValue cv = ev(jh, ib, o, k);
                    f[k - 1] = cv.value;
                    infeasible[k - 1] = cv.infeasible;
                    if (!cv.infeasible) {
                        if (lo == 0) lo = k;
                        hi = k;
                        ++nfeas;
                    }
                    if (arg == 0 || f[k - 1] > f[arg - 1]) arg = k;
                }
                scan_v[o] = test::plain_scan(start[o], top, f.data(), infeasible.get());
                ++st.scans;
                if (nfeas == 0) {
                    EXPECT_EQ(start[o], 1) << where();
                    continue;
                }
                bool ok = nfeas == hi - lo + 1 && !infeasible[arg - 1] && arg <= from;
                for (int k = lo + 1; ok && k < hi; ++k)
                    ok = (f[k] - f[k - 1]) / (b[k] - b[k - 1]) <= (f[k - 1] - f[k - 2]) / (b[k - 1] - b[k - 2]);
                if (scan_v[o] < f[arg - 1]) ++st.below_optimum;
                if (ok) {
                    ++st.concave;
                    EXPECT_EQ(start[o], arg) << "brute force differs where concave, option " << o << ": " << where();
                    EXPECT_EQ(scan_v[o], f[arg - 1]) << where();
                }
            }
            int jbest = 1;
            for (int jp = 2; jp <= nh; ++jp)
                if (scan_v[jp] > scan_v[jbest]) jbest = jp;
            const bool own = scan_v[jbest] >= scan_v[kRent];
            const double V = own ? scan_v[jbest] : scan_v[kRent];
            const int ph = own ? jbest : 1, pb = own ? start[jbest] : start[kRent];
            ASSERT_EQ(sol.V(age, jh, ib, s, iK), V) << where();
            ASSERT_EQ(sol.pol_h(age, jh, ib, s, iK), ph) << where();
            ASSERT_EQ(sol.pol_b(age, jh, ib, s, iK), pb) << where();
            ++st.states;
        }
    }
}

TEST(HouseholdSolve, SearchIsTheRuleAndFindsTheOptimumWhereConcave) {
    // At the last age a bequest motive gives interior optima.
    Params p;
    p.wbequest = 0.3;
    const auto e70 = test::model_economy(p);
    auto sol70 = std::make_unique<HouseholdSolution>(e70->grids.sizes);
    solve_last_age(e70->inputs(), *sol70);
    const Solved& S = solved();
    // The bequest moves last-age choices off the borrowing limit.
    long moved = 0;
    for (int s = 1; s <= NS; ++s)
        for (int jh = 1; jh <= S.e->grids.nh(S.e->ch.beta_of_s(s)); ++jh)
            for (int ib = 1; ib <= S.e->grids.nb(S.e->ch.beta_of_s(s)); ++ib)
                moved += sol70->pol_b(NAGE, jh, ib, s, 2) != S.sol->pol_b(NAGE, jh, ib, s, 2);
    EXPECT_GT(moved, 100);
    struct Run {
        const Economy& e;
        const HouseholdSolution& sol;
        int age;
        const char* label;
    } const runs[] = {{*e70, *sol70, 70, " (bequest weight 0.3)"},
                      {*S.e, *S.sol, 70, ""},
                      {*S.e, *S.sol, 69, ""},
                      {*S.e, *S.sol, 46, ""},
                      {*S.e, *S.sol, 45, ""},
                      {*S.e, *S.sol, 30, ""},
                      {*S.e, *S.sol, 1, ""}};
    for (const Run& r : runs) {
        SearchStats st;
        for (int s : {2, 11, 20, 23, 32, 41})
            for (int iK = 1; iK <= r.e.p.NK; iK += 2) check_search(r.e, r.sol, r.age, s, iK, st);
        std::printf("age %d%s: scan rule checked at %ld states; brute force at %ld of %ld option scans "
                    "(the concave ones); %ld scans end below the optimum elsewhere\n",
                    r.age, r.label, st.states, st.concave, st.scans, st.below_optimum);
        EXPECT_GT(st.concave, st.scans / 5) << "age " << r.age;
    }
}

// The whole problem on tiny grids, at every state of every age: the search
// is the scan rule everywhere and finds the brute-force optimum wherever
// the scan's premises hold, whatever the sizes (types of different debt
// and house grid lengths, the larger one first or second, an even and an
// odd capital grid, house grids that take the compact and the general
// search, the power form of the utility for one type). The compact and the
// general search, one thread or many, give the same solution to the bit.
TEST(HouseholdSolveTinyGrids, EveryStateIsTheRuleAndTheOptimumWhereConcave) {
    struct Sizes {
        std::array<int, NTYPE> NB, NH;
        int NK;
        std::array<double, NTYPE> sigma;  // 1: the logarithmic form
    } const cases[] = {{{6, 8}, {3, 3}, 3, {1.0, 1.0}}, {{7, 6}, {8, 3}, 2, {1.0, 1.0}}, {{6, 8}, {3, 3}, 3, {2.0, 1.0}}};
    for (const Sizes& c : cases) {
        Params p;
        p.NB = c.NB;
        p.NH = c.NH;
        p.NK = c.NK;
        p.sigma = c.sigma;
        const auto e = test::model_economy(p);
        SCOPED_TRACE("NB " + std::to_string(c.NB[0]) + "/" + std::to_string(c.NB[1]) + ", NH " +
                     std::to_string(c.NH[0]) + "/" + std::to_string(c.NH[1]) + ", NK " + std::to_string(c.NK) +
                     ", sigma " + std::to_string(c.sigma[0]) + "/" + std::to_string(c.sigma[1]));
        auto sol = std::make_unique<HouseholdSolution>(e->grids.sizes);
        solve_all(e->inputs(), *sol);
        SearchStats st;
        for (int age = NAGE; age >= 1; --age)
            for (int s = 1; s <= NS; ++s)
                for (int iK = 1; iK <= c.NK; ++iK) {
                    check_search(*e, *sol, age, s, iK, st);
                    if (testing::Test::HasFatalFailure()) return;
                }
        long want = 0;
        for (int t = 1; t <= NTYPE; ++t) want += static_cast<long>(NSA) * c.NH[t - 1] * c.NB[t - 1];
        EXPECT_EQ(st.states, want * NAGE * c.NK);
        EXPECT_GT(st.concave, st.scans / 5);
        std::printf("tiny grids: scan rule checked at %ld states; brute force at %ld of %ld option scans\n",
                    st.states, st.concave, st.scans);

        const int threads = omp_get_max_threads();
        omp_set_num_threads(1);
        auto one = std::make_unique<HouseholdSolution>(e->grids.sizes);
        const bool compact = e->grids.sizes.NHMAX <= kCompactHouses;
        solve_all(e->inputs(), *one, compact ? HouseKernel::general : HouseKernel::automatic);
        omp_set_num_threads(threads);
        if (!compact) {
            EXPECT_THROW(solve_last_age(e->inputs(), *one, HouseKernel::compact), std::invalid_argument);
        }
        EXPECT_EQ(std::memcmp(one->V_.data(), sol->V_.data(), sol->entries * sizeof(double)), 0);
        EXPECT_EQ(one->pol_b_, sol->pol_b_);
        EXPECT_EQ(one->pol_h_, sol->pol_h_);
    }
}

// The solution does not depend on the number of threads, nor on the build
// of the search: one thread with the compact search (the calibrated grids'
// own), many with the general one, and the shared solve (many threads,
// compact) agree to the bit.
TEST(HouseholdSolve, BitIdenticalWhateverTheThreadCountAndTheSearchBuild) {
    const Solved& S = solved();
    const HouseholdInputs in = S.e->inputs();
    const int max_threads = omp_get_max_threads();
    auto one = std::make_unique<HouseholdSolution>(in.grids.sizes);
    auto many = std::make_unique<HouseholdSolution>(in.grids.sizes);
    const int counts[] = {1, max_threads > 1 ? max_threads : 4};
    HouseholdSolution* out[] = {one.get(), many.get()};
    const HouseKernel kernels[] = {HouseKernel::compact, HouseKernel::general};
    for (int i = 0; i < 2; ++i) {
        omp_set_num_threads(counts[i]);
        const auto t0 = std::chrono::steady_clock::now();
        solve_all(in, *out[i], kernels[i]);
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("solve of ages 70..1 with %d thread(s), %s search: %.3f s wall\n", counts[i],
                    i == 0 ? "compact" : "general", secs);
    }
    omp_set_num_threads(max_threads);
    const size_t n = one->entries;
    EXPECT_EQ(std::memcmp(one->V_.data(), many->V_.data(), n * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(one->V_.data(), S.sol->V_.data(), n * sizeof(double)), 0);
    EXPECT_EQ(one->pol_h_, many->pol_h_);
    EXPECT_EQ(one->pol_b_, many->pol_b_);
    EXPECT_EQ(one->pol_h_, S.sol->pol_h_);
    EXPECT_EQ(one->pol_b_, S.sol->pol_b_);
}

// A block of next values that is not finite everywhere is summed even
// where its transition probability is zero: a non-number in a patient
// state reaches the impatient states too.
TEST(HouseholdSolve, NonFiniteNextValuesAreNeverSkipped) {
    const Solved& S = solved();
    const HouseholdInputs in = S.e->inputs();
    auto sol = std::make_unique<HouseholdSolution>(in.grids.sizes);
    solve_last_age(in, *sol);
    const int poisoned = state_index(2, 4, 2);
    for (int k = 1; k <= sol->n.NK; ++k)
        for (int jh = 1; jh <= sol->n.NHMAX; ++jh)
            for (int ib = 1; ib <= sol->n.NBMAX; ++ib)
                sol->V_[sol->at(NAGE, jh, ib, poisoned, k)] = std::numeric_limits<double>::quiet_NaN();
    HouseholdWork work(in.grids.sizes);
    solve_age(in, NAGE - 1, *sol, work);
    for (int iK = 1; iK <= sol->n.NK; ++iK)
        for (int s = 1; s <= NSA; ++s)
            for (int jh = 1; jh <= in.grids.nh(1); ++jh)
                for (int ib = 1; ib <= in.grids.nb(1); ++ib) {
                    ASSERT_TRUE(std::isnan(sol->V(NAGE - 1, jh, ib, s, iK))) << s << " " << jh << " " << ib;
                    // A non-number makes the household rent, and the scan
                    // accepts every candidate down to index 1.
                    ASSERT_EQ(sol->pol_h(NAGE - 1, jh, ib, s, iK), 1);
                    ASSERT_EQ(sol->pol_b(NAGE - 1, jh, ib, s, iK), 1);
                }
}

// The forecasting rule for capital reaches the households: another coefK
// moves the forecast capital bracket (prices and present values depend on
// coefL and the grid only), leaves the last age alone (no continuation
// value there) and changes the policies below it. Each solve also clears
// every policy first, so entries that are never computed read 0.
TEST(HouseholdSolve, CapitalRuleReachesThePoliciesAndEachSolveClears) {
    const Solved& S = solved();
    const Params p;
    Rules rules{p.coefK_init, p.coefL_init};
    for (int s = 1; s <= NAGG; ++s) rules.coefK[static_cast<size_t>(s - 1)] += 0.05;
    const auto e = test::model_economy(p, rules);
    EXPECT_NE(e->prices.wKp.v, S.e->prices.wKp.v);
    EXPECT_EQ(e->prices.R.v, S.e->prices.R.v);
    EXPECT_EQ(e->prices.exp_inc.v, S.e->prices.exp_inc.v);

    auto sol = std::make_unique<HouseholdSolution>(e->grids.sizes);
    std::fill(sol->pol_h_.begin(), sol->pol_h_.end(), std::uint8_t{9});
    std::fill(sol->pol_b_.begin(), sol->pol_b_.end(), std::uint16_t{9});
    solve_all(e->inputs(), *sol);
    long changed_below = 0, changed_last = 0;
    for (int age = 1; age <= NAGE; ++age)
        for (int iK = 1; iK <= sol->n.NK; ++iK)
            for (int s = 1; s <= NS; ++s)
                for (int jh = 1; jh <= sol->n.NHMAX; ++jh)
                    for (int ib = 1; ib <= sol->n.NBMAX; ++ib) {
                        const size_t i = sol->at(age, jh, ib, s, iK);
                        if (ib > e->grids.nb(e->ch.beta_of_s(s))) {
                            ASSERT_EQ(sol->pol_h_[i], 0);
                            ASSERT_EQ(sol->pol_b_[i], 0);
                        } else if (sol->pol_b_[i] != S.sol->pol_b_[i] || sol->pol_h_[i] != S.sol->pol_h_[i]) {
                            ++(age == NAGE ? changed_last : changed_below);
                        }
                    }
    EXPECT_EQ(changed_last, 0);
    EXPECT_GT(changed_below, 0);
    std::printf("policies changed by the other capital rule: %ld\n", changed_below);
}

}  // namespace
}  // namespace olg
