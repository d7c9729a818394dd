// The team's scheduling with real threads: every item of a round runs
// exactly once whatever the team, rounds are kept apart by the barrier, and
// the error of the lowest failing item is the one thrown.
#include "sched/thread_team.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace olg::sched {
namespace {

TEST(ThreadTeam, EveryItemOfEveryRoundRunsOnceWhateverTheTeam) {
    constexpr int kRounds = 50;
    for (int team : {1, 3, 8}) {
        for (int n : {0, 1, 7, 100}) {
            SharedRanges ranges(team);
            ItemQueue extra;
            TeamBarrier barrier;
            barrier.reset(team);
            std::vector<std::atomic<int>> runs(static_cast<size_t>(n) + 5);
            std::atomic<int> wrong_round{0};
            std::atomic<int> round{0};
            const auto thread = [&](int me) {
                for (int r = 0; r < kRounds; ++r) {
                    if (me == 0) {
                        ranges.assign(n, team);
                        extra.reset(n, n + 5);
                        round.store(r);
                    }
                    barrier.wait();
                    const auto count = [&](int item) {
                        runs[static_cast<size_t>(item)].fetch_add(1);
                        if (round.load() != r) wrong_round.fetch_add(1);
                    };
                    extra.drain(count);
                    ranges.run(me, team, count);
                    barrier.wait();
                }
            };
            std::vector<std::thread> threads;
            for (int me = 0; me < team; ++me) threads.emplace_back(thread, me);
            for (auto& t : threads) t.join();
            for (int i = 0; i < n + 5; ++i)
                EXPECT_EQ(runs[static_cast<size_t>(i)].load(), kRounds)
                    << "team " << team << " n " << n << " item " << i;
            EXPECT_EQ(wrong_round.load(), 0) << "team " << team << " n " << n;
        }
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
