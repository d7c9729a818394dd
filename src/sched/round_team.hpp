// A team of threads that runs rounds of parallel work with one meeting per
// round, and whose size may change from one round to the next. Nothing here
// knows the model.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "sched/free_processors.hpp"

namespace olg::sched {

// How many threads a team may have, and whether the number that runs is
// chosen during the run from measured round times (otherwise every round
// runs with all of them).
struct TeamPolicy {
    int threads = 0;        // 0: omp_get_max_threads()
    bool measured = false;  // a size chosen by TeamSizer
};

// The policy a program gets from its environment: a fixed team when
// OMP_NUM_THREADS sets one, a measured one otherwise.
TeamPolicy team_policy_from_environment();

// Waits until `word` differs from `seen` and returns its new value: a short
// spin, then a sleep, so that a waiting thread gives its processor back
// when the machine is busy (a thread that sleeps briefly is also the first
// to run again when it is woken). `asleep`, if given, counts the thread
// while it sleeps.
unsigned wait_for_change(const std::atomic<unsigned>& word, unsigned seen, std::atomic<int>* asleep = nullptr);

// Threads 0..threads-1 each call run(); every round, the threads of the
// round (0..size-1) that join it do its work, and the thread that leaves it
// last, once the work is done, does the work between rounds, which names the
// size of the next round (0: no more rounds). A round does not wait for a
// thread of the round that has not joined it by then: a thread that wakes
// late, or that the machine stops for a while between rounds, finds the
// round closed and joins the next one, so that it holds up nobody. Threads
// outside a round sleep until a round needs them. Every write of a round is
// seen by the work between rounds, and every write of that by the next
// round.
class RoundTeam {
public:
    // The first round's size, 1..threads (0: no round at all).
    explicit RoundTeam(int first_size)
        : word_(static_cast<unsigned>(first_size)), members_(std::uint64_t{static_cast<unsigned>(first_size)} << 32) {}

    // The threads that sleep now, waiting for a round (the others work or
    // spin); a count that may lag a thread that is falling asleep.
    int asleep() const { return asleep_.load(std::memory_order_relaxed); }

    // work(me, size): thread me's share of a round of `size` threads, which
    // must leave no item of the round untaken when it returns (the items of
    // one round are taken only by the threads that joined it); or
    // work(me, size, first), where first is true for the first thread to
    // join the round. between(): the work between rounds; returns the next
    // round's size.
    template <class Work, class Between>
    void run(int me, Work&& work, Between&& between) {
        unsigned w = word_.load(std::memory_order_acquire);
        for (;;) {
            const int size = size_of(w);
            if (size == 0) return;
            if (me >= size) {
                w = sleep_until_needed(me, w);
                continue;
            }
            const int joined = join(w);
            if (joined > 0) {
                if constexpr (std::is_invocable_v<Work&, int, int, bool>) {
                    work(me, size, joined == 2);
                } else {
                    work(me, size);
                }
                if (leave(w)) {
                    const int next = between();
                    const unsigned nw = ((w >> kSizeBits) + 1) << kSizeBits | static_cast<unsigned>(next);
                    // The next round is open to those who see its word.
                    members_.store(std::uint64_t{nw} << 32, std::memory_order_relaxed);
                    word_.store(nw, std::memory_order_release);
                    word_.notify_all();
                    if (next == 0 || next > size) {
                        wake_.fetch_add(1, std::memory_order_release);
                        wake_.notify_all();
                    }
                    w = nw;
                    continue;
                }
            }
            w = wait_for_change(word_, w, &asleep_);
        }
    }

private:
    static constexpr unsigned kSizeBits = 10;  // teams of up to 1023 threads
    static int size_of(unsigned w) { return static_cast<int>(w & ((1u << kSizeBits) - 1)); }
    // members_: the word of the round that is open or closed (high 32
    // bits), whether it is closed, and the threads in it.
    static constexpr std::uint64_t kClosed = std::uint64_t{1} << 31;
    static constexpr std::uint64_t kInside = kClosed - 1;
    // Joins the round of word w unless it is closed (or over): 0 when not
    // joined, 1 when joined, 2 when joined as the first.
    int join(unsigned w) {
        std::uint64_t m = members_.load(std::memory_order_acquire);
        for (;;) {
            if ((m >> 32) != w || (m & kClosed) != 0) return 0;
            if (members_.compare_exchange_weak(m, m + 1, std::memory_order_acq_rel, std::memory_order_acquire))
                return (m & kInside) == 0 ? 2 : 1;
        }
    }
    // Leaves the round of word w, whose every item is taken; closes it
    // when this is the last thread in it (every item is then done), and
    // says whether it did.
    bool leave(unsigned w) {
        std::uint64_t m = members_.load(std::memory_order_relaxed);
        for (;;) {
            const bool last = (m & kInside) == 1;
            const std::uint64_t after = last ? (std::uint64_t{w} << 32 | kClosed) : m - 1;
            if (members_.compare_exchange_weak(m, after, std::memory_order_acq_rel, std::memory_order_relaxed))
                return last;
        }
    }
    // Sleeps until a round includes thread me or the rounds end; returns
    // the word of that round.
    unsigned sleep_until_needed(int me, unsigned w) {
        for (;;) {
            const unsigned k = wake_.load(std::memory_order_acquire);
            const unsigned now = word_.load(std::memory_order_acquire);
            if (now != w && (size_of(now) == 0 || me < size_of(now))) return now;
            w = now;
            asleep_.fetch_add(1, std::memory_order_relaxed);
            wake_.wait(k, std::memory_order_acquire);
            asleep_.fetch_sub(1, std::memory_order_relaxed);
        }
    }

    alignas(64) std::atomic<unsigned> word_;  // round number, then the round's size in the low bits
    alignas(64) std::atomic<std::uint64_t> members_;
    alignas(64) std::atomic<unsigned> wake_{0};  // counts the rounds that need sleeping threads
    alignas(64) std::atomic<int> asleep_{0};
};

// Chooses the size of each round from the measured length of the rounds
// before it, for work whose rounds are much alike. Sizes run 1, 2, 4, ...,
// threads (with 15 threads: 1, 2, 4, 8 and 15), none above the processors
// the rest of the machine leaves free. It starts in the middle, goes up
// while a larger team is faster and otherwise down while a smaller one is
// not clearly slower, keeps the fastest for a steady spell and then compares
// it with its neighbours again (the spell doubles once while the comparisons
// keep it). A spell whose rounds turn out much slower than the pace that
// chose its size ends early with a comparison, and so does one at the limit
// of free processors when more become free. The sizes it chooses change
// only the time a round takes, never what the round computes.
class TeamSizer {
public:
    using Clock = std::chrono::steady_clock;
    // A team of up to `threads`, limited by the free processors of `load`;
    // without it, by nothing.
    TeamSizer(int threads, FreeProcessors load);
    explicit TeamSizer(int threads) : TeamSizer(threads, FreeProcessors(threads, nullptr)) {}

    // The size of the first round.
    int first() const { return size_; }
    // Whether the round now running should sample the free processors: the
    // first round and every kSampleRounds-th after it. One of its threads
    // then calls sample(), while the others work: on a virtual machine the
    // first system call after a stretch of work takes tens of microseconds,
    // which between rounds every thread would wait for.
    bool samples_this_round() const { return load_.samples() && sampled_ % kSampleRounds == 0; }
    // A sample of the free processors with `ours_runnable` of the program's
    // threads runnable (working or spinning, the caller included); by one
    // thread of a round that samples_this_round(), and seen by the next().
    void sample(int ours_runnable) { load_.sample(ours_runnable); }
    // At the end of a round (the time since the previous call, or since
    // construction for the first): the size of the next round, within the
    // free processors of the samples so far.
    int next();
    // Given the length of the round in seconds, without sampling.
    int next(double seconds);
    // No round larger than max_size (at least 1) from the next on.
    void limit(int max_size);

    // Rounds measured per size in a trial, the shortest and longest steady
    // spells, the rounds between the checks of a spell's pace, how much
    // slower than the pace that chose it a spell may run, and the rounds
    // between samples of the free processors.
    static constexpr int kTrialRounds = 6;
    static constexpr int kSteadyRounds = 160;
    static constexpr int kLongestSpell = 2 * kSteadyRounds;
    static constexpr int kCheckRounds = 16;
    static constexpr double kSlowSpell = 1.5;
    static constexpr int kSampleRounds = 16;

private:
    void start_trial(int size);
    void compare();
    void settle();
    int down(int size) const { return (size + 1) / 2; }
    int up(int size) const {
        const int top = threads_ < limit_ ? threads_ : limit_;
        return size * 2 < top ? size * 2 : size > top ? size : top;
    }

    enum class Phase { first, steady, try_up, try_down };
    int threads_;
    int limit_;
    FreeProcessors load_;
    int size_ = 1;
    Phase phase_ = Phase::first;
    bool searching_ = true;    // before the first steady spell
    bool recheck_ = false;     // a spell at the limit, which has since risen
    int spell_ = kSteadyRounds;
    int rounds_ = 0;           // rounds of the current trial or steady spell
    double sum_ = 0;           // their total time, the first left out
    double check_sum_ = 0;     // the time of the spell's rounds since its last check
    double check_longest_ = 0; // the longest of those rounds
    double best_time_ = 0;     // mean round time of best_size_
    int best_size_ = 1;
    int centre_ = 1;           // the size whose neighbours are being tried
    long sampled_ = 0;         // rounds ended since construction
    Clock::time_point last_;
};

}  // namespace olg::sched
