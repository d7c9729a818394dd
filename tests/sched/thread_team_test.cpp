// The team's scheduling with real threads: every item of every round runs
// exactly once whatever the team and however its size changes from round to
// round, an ordered fold takes the items in order as they are done, a
// thread outside a round does none of its work, the work between
// rounds sees everything the round wrote, and the error of the lowest
// failing item is the one thrown. The sizer settles on the fastest size of
// a table of round lengths, and follows it when the machine changes; it
// stays within the free processors sampled during its rounds, keeps its
// size through single long rounds, and leaves a size whose trial was a
// lucky measure. The free processors come from the kernel's count of
// runnable threads.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sched/free_processors.hpp"
#include "sched/round_team.hpp"
#include "sched/thread_team.hpp"

namespace olg::sched {
namespace {

TEST(ThreadTeam, EveryItemOfEveryRoundRunsOnceWhateverTheSizes) {
    constexpr int kThreads = 8;
    struct Case {
        const char* name;
        std::vector<int> sizes;  // of the rounds, in turn
    } cases[] = {{"one thread", {1}},
                 {"always all", {kThreads}},
                 {"odd team", {3}},
                 {"growing and shrinking", {1, 8, 2, 8, 3, 1, 5, 8}}};
    for (const Case& c : cases) {
        for (int n : {0, 1, 7, 100}) {
            constexpr int kRounds = 60;
            auto size_of = [&](int round) { return c.sizes[static_cast<size_t>(round) % c.sizes.size()]; };
            SharedRanges ranges(kThreads);
            ItemQueue extra;
            std::vector<std::atomic<int>> runs(static_cast<size_t>(n) + 5);
            std::atomic<int> outside{0}, missed{0};
            int round = 0;
            ranges.assign(n, size_of(0));
            extra.reset(n, n + 5);
            RoundTeam team(size_of(0));
            const auto between = [&] {
                // Every item of the round has run once more.
                for (auto& r : runs) missed.fetch_add(r.load() == round + 1 ? 0 : 1);
                if (++round == kRounds) return 0;
                ranges.assign(n, size_of(round));
                extra.reset(n, n + 5);
                return size_of(round);
            };
            const auto thread = [&](int me) {
                team.run(
                    me,
                    [&](int who, int size) {
                        if (who >= size) outside.fetch_add(1);
                        const auto count = [&](int item) { runs[static_cast<size_t>(item)].fetch_add(1); };
                        extra.drain(count);
                        ranges.run(who, size, count);
                    },
                    between);
            };
            std::vector<std::thread> threads;
            for (int me = 0; me < kThreads; ++me) threads.emplace_back(thread, me);
            for (auto& t : threads) t.join();
            EXPECT_EQ(round, kRounds) << c.name << ", " << n << " items";
            EXPECT_EQ(missed.load(), 0) << c.name << ", " << n << " items";
            EXPECT_EQ(outside.load(), 0) << c.name << ", " << n << " items";
        }
    }
}

// Items dealt out to the team (one by one or in groups) and folded in order
// as they are done: every item of every round runs once, the fold takes
// every item once, in increasing order, after the item was done, and sees
// what it wrote, whatever the team and however its size changes from round
// to round.
TEST(ThreadTeam, TheFoldTakesEveryDealtItemOnceInOrderAfterItIsDone) {
    constexpr int kThreads = 8;
    const std::vector<std::vector<int>> size_lists = {{1}, {kThreads}, {3}, {1, 8, 2, 8, 3, 1, 5, 8}};
    for (const int group : {1, 3}) {  // items dealt one by one, and in groups (the last one short)
        for (const auto& sizes : size_lists) {
            for (int n : {0, 1, 7, 100, 1000}) {
                constexpr int kRounds = 40;
                auto size_of = [&](int round) { return sizes[static_cast<size_t>(round) % sizes.size()]; };
                DealtShares ranges(kThreads);
                OrderedFold fold;
                std::vector<long> written(static_cast<size_t>(n));
                std::vector<std::atomic<int>> runs(static_cast<size_t>(n));
                std::vector<long> folded;
                int round = 0, wrong = 0, missed = 0;
                const auto take = [&](int item) { folded.push_back(written[static_cast<size_t>(item)]); };
                ranges.assign(n, size_of(0), group);
                fold.reset(n);
                RoundTeam team(size_of(0));
                const auto between = [&] {
                    fold.finish(take);
                    for (int i = 0; i < n; ++i) {
                        if (runs[static_cast<size_t>(i)].load() != round + 1) ++missed;
                        if (folded.size() != static_cast<size_t>(n) ||
                            folded[static_cast<size_t>(i)] != static_cast<long>(round) * n + i)
                            ++wrong;
                    }
                    folded.clear();
                    if (++round == kRounds) return 0;
                    ranges.assign(n, size_of(round), group);
                    fold.reset(n);
                    return size_of(round);
                };
                const auto thread = [&](int me) {
                    team.run(
                        me,
                        [&](int who, int size) {
                            ranges.run(who, size, [&](int item) {
                                runs[static_cast<size_t>(item)].fetch_add(1);
                                written[static_cast<size_t>(item)] = static_cast<long>(round) * n + item;
                                fold.done(item, take);
                            });
                        },
                        between);
                };
                std::vector<std::thread> threads;
                for (int me = 0; me < kThreads; ++me) threads.emplace_back(thread, me);
                for (auto& t : threads) t.join();
                const std::string what = std::to_string(sizes.size()) + " sizes from " + std::to_string(sizes[0]) +
                                         ", " + std::to_string(n) + " items in groups of " + std::to_string(group);
                EXPECT_EQ(round, kRounds) << what;
                EXPECT_EQ(missed, 0) << what;
                EXPECT_EQ(wrong, 0) << what;
            }
        }
    }
}

// A thread of the round that has not joined it holds up nobody: the rounds
// run on with the threads that did, and the late thread joins a later round
// (or finds the rounds over). Every item still runs once per round, the
// first thread to join is told so once per round, and nothing of a round
// runs on a thread that joined it after it closed.
TEST(ThreadTeam, ARoundDoesNotWaitForAThreadThatHasNotJoinedIt) {
    constexpr int kThreads = 4, kRounds = 60;
    struct Case {
        const char* name;
        int late_from;  // the round after which the late thread calls run()
    } cases[] = {{"late thread joins in round 20", 20}, {"late thread starts after the last round", kRounds}};
    for (const Case& c : cases) {
        for (const int group : {1, 4}) {
            constexpr int n = 100;
            DealtShares ranges(kThreads);
            std::vector<std::atomic<int>> runs(n);
            std::atomic<int> firsts{0}, wrong_round{0}, late_items{0};
            std::atomic<int> released{0};
            int round = 0, missed = 0, missed_first = 0;
            ranges.assign(n, kThreads, group);
            RoundTeam team(kThreads);
            const auto between = [&] {
                for (auto& r : runs) missed += r.load() == round + 1 ? 0 : 1;
                missed_first += firsts.exchange(0) == 1 ? 0 : 1;
                ++round;
                if (round == c.late_from) {
                    released.store(1);
                    released.notify_all();
                }
                if (round == kRounds) return 0;
                ranges.assign(n, kThreads, group);
                return kThreads;
            };
            const auto work = [&](int me, int size, bool first) {
                const int seen = round;  // the round this thread joined
                if (first) firsts.fetch_add(1);
                ranges.run(me, size, [&](int item) {
                    runs[static_cast<size_t>(item)].fetch_add(1);
                    if (round != seen) wrong_round.fetch_add(1);
                    if (me == kThreads - 1) late_items.fetch_add(1);
                });
            };
            std::vector<std::thread> threads;
            for (int me = 0; me < kThreads - 1; ++me) threads.emplace_back([&, me] { team.run(me, work, between); });
            threads.emplace_back([&] {
                released.wait(0);
                team.run(kThreads - 1, work, between);
            });
            for (auto& t : threads) t.join();
            const std::string what = std::string(c.name) + ", groups of " + std::to_string(group);
            EXPECT_EQ(round, kRounds) << what;
            EXPECT_EQ(missed, 0) << what;
            EXPECT_EQ(missed_first, 0) << what;
            EXPECT_EQ(wrong_round.load(), 0) << what;
            if (c.late_from == kRounds) {
                EXPECT_EQ(late_items.load(), 0) << what;
            }
        }
    }
}

TEST(TeamSizer, SettlesOnTheFastestSizeAndFollowsAChange) {
    constexpr int kThreads = 15;
    // Round length by team size: a quiet machine, where every thread pays;
    // a busy one, where two threads are best; one where one thread is.
    const std::function<double(int)> quiet = [](int n) { return 1.0 / n + 0.01; };
    const std::function<double(int)> busy = [](int n) { return n == 2 ? 0.5 : n == 1 || n == 4 ? 0.7 : 1.0; };
    const std::function<double(int)> alone = [](int n) { return 0.2 + 0.1 * n; };
    struct Case {
        const char* name;
        const std::function<double(int)>* before;
        const std::function<double(int)>* after;  // from round 1500 on
        int best_before, best_after;
    } cases[] = {{"quiet", &quiet, &quiet, kThreads, kThreads},
                 {"busy", &busy, &busy, 2, 2},
                 {"one thread", &alone, &alone, 1, 1},
                 {"quiet, then busy", &quiet, &busy, kThreads, 2},
                 {"busy, then quiet", &busy, &quiet, 2, kThreads}};
    for (const Case& c : cases) {
        TeamSizer sizer(kThreads);
        int size = sizer.first();
        int at_best_before = 0, at_best_after = 0;
        for (int round = 0; round < 3000; ++round) {
            const bool late = round >= 1500;
            // The last 1000 rounds of each half: the sizer has had time to find the best.
            if (!late && round >= 500 && size == c.best_before) ++at_best_before;
            if (late && round >= 2000 && size == c.best_after) ++at_best_after;
            size = sizer.next((*(late ? c.after : c.before))(size));
            ASSERT_GE(size, 1) << c.name;
            ASSERT_LE(size, kThreads) << c.name;
        }
        // Away from the best only for the comparisons with its neighbours.
        EXPECT_GT(at_best_before, 900) << c.name;
        EXPECT_GT(at_best_after, 900) << c.name;
    }
}

TEST(TeamSizer, StaysWithinTheFreeProcessorsAndGrowsWhenMoreAreFree) {
    constexpr int kThreads = 15;
    const auto quiet = [](int n) { return 1.0 / n + 0.01; };  // every thread pays
    TeamSizer sizer(kThreads);
    int size = sizer.first();
    int above = 0, at_limit = 0, larger = 0;
    for (int round = 0; round < 3000; ++round) {
        if (round == 0) sizer.limit(3);
        if (round == 1500) sizer.limit(kThreads);
        if (round < 1500 && size > 3) ++above;
        if (round >= 200 && round < 1500 && size == 3) ++at_limit;
        // More free processors are used within a spell, not after it.
        if (round >= 1600 && size >= 8) ++larger;
        size = sizer.next(quiet(size));
    }
    EXPECT_LE(above, 1) << "only the round that was already running";
    EXPECT_GT(at_limit, 1100);
    EXPECT_GT(larger, 1300);
}

TEST(TeamSizer, KeepsItsSizeThroughSingleLongPeriods) {
    // Every thread pays (15 is best), but now and then one period takes 20
    // times as long, as when the host stops one thread of the team for a
    // while: a period at a time, whatever the team's size.
    constexpr int kThreads = 15;
    const auto quiet = [](int n) { return 1.0 / n + 0.01; };
    for (const int every : {23, 41}) {
        TeamSizer sizer(kThreads);
        int size = sizer.first(), at_best = 0;
        for (int round = 0; round < 3000; ++round) {
            if (round >= 500 && size == kThreads) ++at_best;
            const double t = quiet(size) * (round % every == every - 1 ? 20.0 : 1.0);
            size = sizer.next(t);
        }
        // Away from the best only for the comparisons with its neighbours.
        EXPECT_GT(at_best, 2300) << "a long period every " << every;
    }
}

TEST(TeamSizer, LeavesASizeWhoseTrialWasLucky) {
    // One thread is best (0.7); a larger team is fast for the few rounds
    // after it is chosen and slow afterwards, as on a busy machine where a
    // team is now and then scheduled together.
    constexpr int kThreads = 15;
    TeamSizer sizer(kThreads);
    int size = sizer.first(), prev = 0, run = 0;
    double total = 0;
    for (int round = 0; round < 3000; ++round) {
        run = size == prev ? run + 1 : 1;
        prev = size;
        const double t = size == 1 ? 0.7 : run <= 8 ? 0.3 : 3.0;
        if (round >= 200) total += t;
        size = sizer.next(t);
    }
    // Each lucky visit ends after one check of its pace: a spell of 160
    // rounds at a slow size would cost more than twice one thread's time.
    EXPECT_LT(total, 1.3 * 0.7 * 2800);
}

TEST(FreeProcessors, ReadsTheRunnableThreadsAndTakesTheMedianOfRecentSamples) {
    const struct {
        const char* text;
        int runnable;
    } texts[] = {{"0.52 0.58 0.59 3/231 4567\n", 3},
                 {"17.03 12.57 10.77 16/241 23359", 16},
                 {"0.00 0.01 0.05 0/1 1", 0},
                 {"0.52 0.58 0.59 x/231 4567", -1},
                 {"0.52 0.58 3/231 4567", -1},
                 {"0.52 0.58 0.59 3 4567", -1},
                 {"", -1}};
    for (const auto& t : texts) EXPECT_EQ(runnable_in_loadavg(t.text), t.runnable) << t.text;

    FreeProcessors none(15, nullptr);
    none.sample(1);
    EXPECT_EQ(none.free(), 15) << "nothing to sample: every processor";
    FreeProcessors missing(15, "/nonexistent/loadavg");
    missing.sample(1);
    EXPECT_EQ(missing.free(), 15);

    FreeProcessors load(15, nullptr);
    EXPECT_EQ(load.free(), 15);
    load.sample(4, 19);  // 15 other runnable threads: none free, but a team has one
    EXPECT_EQ(load.free(), 1);
    load.sample(4, 4);   // only ours
    load.sample(4, 6);   // two others
    EXPECT_EQ(load.free(), 13) << "the median of 1, 15 and 13";
    for (int i = 0; i < FreeProcessors::kSamples; ++i) load.sample(2, 2 + 3);
    EXPECT_EQ(load.free(), 12) << "older samples are forgotten";
    load.sample(8, 3);  // fewer runnable than ours (a thread falling asleep)
    EXPECT_EQ(load.free(), 12);

    FreeProcessors here(4);  // this machine's file, when it has one
    here.sample(1);
    EXPECT_GE(here.free(), 1);
    EXPECT_LE(here.free(), 4);
}

TEST(FreeProcessors, ATeamOpensWithOneThreadOnlyWhenNoProcessorIsFree) {
    EXPECT_GE(runnable_threads_of_this_program(), 1) << "the thread that counts runs";
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("olgsim-loadavg-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const struct {
        const char* loadavg;  // nullptr: not sampled
        int opening;
    } cases[] = {{"15.10 14.90 12.00 40/300 123\n", 1},  // far more runnable threads than processors
                 {"0.10 0.20 0.30 1/300 123\n", 8},      // only this one
                 {"broken\n", 8},                         // no sample: as if free
                 {nullptr, 8}};
    int k = 0;
    for (const auto& c : cases) {
        std::string path;
        if (c.loadavg != nullptr) {
            path = (dir / ("loadavg" + std::to_string(k++))).string();
            std::ofstream(path) << c.loadavg;
        }
        EXPECT_EQ(opening_team(8, FreeProcessors(15, c.loadavg != nullptr ? path.c_str() : nullptr)), c.opening)
            << (c.loadavg != nullptr ? c.loadavg : "not sampled");
    }
    EXPECT_EQ(opening_team(1, FreeProcessors(15, nullptr)), 1);
    std::filesystem::remove_all(dir);
}

TEST(TeamSizer, TheSampleOfARoundLimitsTheRoundsAfterIt) {
    // A machine where 10 threads run besides one of ours: 6 of 15
    // processors are free. The first round and every 16th after it sample;
    // the sample taken during a round limits the rounds from its end on.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("olgsim-sizer-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "loadavg").string();
    std::ofstream(path) << "9.90 9.80 9.70 11/300 123\n";
    TeamSizer sizer(15, FreeProcessors(15, path.c_str()));
    std::vector<int> sampling;
    int largest_after = 0;
    for (int round = 0; round < 40; ++round) {
        if (sizer.samples_this_round()) {
            sampling.push_back(round);
            sizer.sample(1);
        }
        const int size = sizer.next();
        if (round >= 1) largest_after = std::max(largest_after, size);
    }
    EXPECT_EQ(sampling, (std::vector<int>{0, 16, 32}));
    EXPECT_GE(largest_after, 1);
    EXPECT_LE(largest_after, 6);
    std::filesystem::remove_all(dir);

    TeamSizer unsampled(15, FreeProcessors(15, nullptr));
    EXPECT_FALSE(unsampled.samples_this_round()) << "nothing to sample";
}

TEST(FreeProcessors, AProgramConfinedToSomeProcessorsDoesNotSampleTheMachine) {
    if (sysconf(_SC_NPROCESSORS_ONLN) < 2) GTEST_SKIP() << "one processor";
    // Affinity belongs to a thread: a thread confined to processor 0 is a
    // program confined to one of the machine's processors.
    std::thread confined([] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(0, &one);
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        const FreeProcessors f = FreeProcessors::of_this_process();
        EXPECT_FALSE(f.samples());
        EXPECT_EQ(f.free(), 1);
    });
    confined.join();
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    if (CPU_COUNT(&set) == sysconf(_SC_NPROCESSORS_ONLN)) {
        EXPECT_TRUE(FreeProcessors::of_this_process().samples());
    }
}

TEST(ThreadTeam, TheLowestFailingItemsErrorIsThrown) {
    ItemErrors errors(6);
    std::vector<std::thread> threads;
    for (int item : {5, 4, 1, 3}) {
        threads.emplace_back([&errors, item] {
            errors.run(item, [item] {
                if (item != 3) throw std::runtime_error("item " + std::to_string(item));
            });
        });
    }
    for (auto& t : threads) t.join();
    try {
        errors.rethrow();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "item 1");
    }
    ItemErrors none(2);
    none.run(0, [] {});
    EXPECT_NO_THROW(none.rethrow());
}

}  // namespace
}  // namespace olg::sched
