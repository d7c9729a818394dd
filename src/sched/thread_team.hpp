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

// Items 0..n-1 of a round dealt out to the team like cards, in groups of
// consecutive items: thread j's share is groups j, j + team, j + 2 team,
// ..., their items taken in increasing order (the same ones every round of
// one size, so that their data stays in its cache); then it takes those of
// the others' shares they have not reached. The team thus finishes the
// items roughly in increasing order, which is what an OrderedFold over them
// needs to keep up; a group of several items keeps the data of neighbouring
// threads apart by more than what the processor fetches ahead.
class DealtShares {
public:
    // Room for a team of up to `threads`.
    explicit DealtShares(int threads) : shares_(static_cast<size_t>(threads)) {}
    // The shares of n items among `team` threads, in groups of `group` items.
    void assign(int n, int team, int group = 1) {
        team_ = team;
        group_ = group;
        const int groups = (n + group - 1) / group;
        for (int j = 0; j < team; ++j) {
            const int mine = groups > j ? (groups - j + team - 1) / team : 0;
            int items = mine * group;
            // The last group may be short: it is the last of its share.
            if (mine > 0 && (groups - 1) % team == j) items -= groups * group - n;
            shares_[static_cast<size_t>(j)].reset(0, items);
        }
    }
    // Thread `me` of the team: its own share, then the others' in turn.
    template <class F>
    void run(int me, int team, F&& f) {
        for (int k = 0; k < team; ++k) {
            const int j = (me + k) % team;
            shares_[static_cast<size_t>(j)].drain(
                [&](int i) { f((j + i / group_ * team_) * group_ + i % group_); });
        }
    }

private:
    std::vector<ItemQueue> shares_;
    int team_ = 1, group_ = 1;
};

// A fold over items 0..n-1 of a round in increasing order while the round
// finishes them in any order: once an item and every item before it are
// done, fold(item) runs for it, on whichever thread finds it can, one
// thread at a time, in increasing order. What a fold writes is seen by the
// next fold, whichever thread runs it.
class OrderedFold {
public:
    // Between rounds (a barrier orders it before the round): n items from
    // now on.
    void reset(int n) {
        if (static_cast<size_t>(n) > done_.size()) {
            std::vector<Slot> more(static_cast<size_t>(n));
            done_.swap(more);
            epoch_ = 0;
        }
        if (++epoch_ == 0) {
            for (auto& d : done_) d.epoch.store(0, std::memory_order_relaxed);
            epoch_ = 1;
        }
        n_ = n;
        next_.store(0, std::memory_order_relaxed);
    }
    // Item `item` is done (everything it wrote is written): folds the items
    // that are now ready, unless another thread is folding; that one then
    // folds this item too before it stops.
    template <class Fold>
    void done(int item, Fold&& fold) {
        done_[static_cast<size_t>(item)].epoch.store(epoch_, std::memory_order_seq_cst);
        for (;;) {
            // Nothing to fold yet, or another thread folding (which looks
            // at the items again before it stops): nothing to do here.
            const int k = next_.load(std::memory_order_seq_cst);
            if (k >= n_ || !is_done(k) || busy_.load(std::memory_order_seq_cst)) return;
            if (busy_.exchange(true, std::memory_order_seq_cst)) return;
            // next_ is this thread's while it holds busy_.
            int f = next_.load(std::memory_order_relaxed);
            while (f < n_ && is_done(f)) {
                fold(f);
                next_.store(++f, std::memory_order_relaxed);
            }
            // A thread that marked an item after the last look and found
            // busy_ taken has left it to this one: look again.
            busy_.store(false, std::memory_order_seq_cst);
        }
    }
    // Between rounds, every item done: folds those not folded yet.
    template <class Fold>
    void finish(Fold&& fold) {
        for (int f = next_.load(std::memory_order_relaxed); f < n_; ++f) fold(f);
        next_.store(n_, std::memory_order_relaxed);
    }

private:
    // The epoch of the round that did the item, each on a cache line of its
    // own: neighbouring items are done by different threads.
    struct alignas(64) Slot {
        std::atomic<unsigned> epoch{0};
    };
    bool is_done(int item) const {
        return done_[static_cast<size_t>(item)].epoch.load(std::memory_order_seq_cst) == epoch_;
    }

    std::vector<Slot> done_;
    unsigned epoch_ = 0;
    int n_ = 0;
    alignas(64) std::atomic<int> next_{0};  // the first item not folded
    alignas(64) std::atomic<bool> busy_{false};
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
