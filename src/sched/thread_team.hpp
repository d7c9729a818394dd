// Scheduling of the independent work items of a round (see RoundTeam):
// queues that hand out the items, and the errors of the items. Nothing here
// knows the model.
#pragma once

#include <atomic>
#include <exception>
#include <vector>

namespace olg::sched {

// Items begin..end-1 of a round, handed out one at a time to whichever
// thread asks. reset() is for the time between rounds (a barrier orders it
// before the round).
class ItemQueue {
public:
    void reset(int begin, int end) {
        next_.store(begin, std::memory_order_relaxed);
        end_ = end;
    }
    // Runs f(item) for every item this thread takes until none is left.
    template <class F>
    void drain(F&& f) {
        for (int i = next_.fetch_add(1, std::memory_order_relaxed); i < end_;
             i = next_.fetch_add(1, std::memory_order_relaxed))
            f(i);
    }

private:
    alignas(64) std::atomic<int> next_{0};
    int end_ = 0;
};

// Items 0..n-1 of a round split into one contiguous share per thread of the
// team: a thread takes the items of its own share first (the same ones
// every round, so that their data stays in its cache), then those another
// thread has not reached.
class SharedRanges {
public:
    // Room for a team of up to `threads`.
    explicit SharedRanges(int threads) : shares_(static_cast<size_t>(threads)) {}
    // The shares of n items among `team` threads.
    void assign(int n, int team) {
        for (int j = 0; j < team; ++j) {
            shares_[static_cast<size_t>(j)].reset(static_cast<int>(static_cast<long>(n) * j / team),
                                                  static_cast<int>(static_cast<long>(n) * (j + 1) / team));
        }
    }
    // Thread `me` of the team: its own share, then the others' in turn.
    template <class F>
    void run(int me, int team, F&& f) {
        shares_[static_cast<size_t>(me)].drain(f);
        for (int k = 1; k < team; ++k) shares_[static_cast<size_t>((me + k) % team)].drain(f);
    }

private:
    std::vector<ItemQueue> shares_;
};

// The errors of items 0..n-1 run side by side: an exception of an item is
// kept, and the one of the lowest item is thrown once all have run.
class ItemErrors {
public:
    explicit ItemErrors(int n) : errors_(static_cast<size_t>(n)) {}
    template <class F>
    void run(int item, F&& f) noexcept {
        try {
            f();
        } catch (...) {
            errors_[static_cast<size_t>(item)] = std::current_exception();
        }
    }
    void rethrow() {
        for (auto& e : errors_) {
            if (e) std::rethrow_exception(e);
        }
    }

private:
    std::vector<std::exception_ptr> errors_;
};

}  // namespace olg::sched
