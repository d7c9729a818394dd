#include "sched/round_team.hpp"

#include <omp.h>

#include <cstdlib>
#include <algorithm>

namespace olg::sched {

namespace {

void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// How long a waiting thread spins before it sleeps: long enough to catch
// the end of a round on an idle machine without a wake-up through the
// kernel (a sleeping thread of a virtual machine is woken hundreds of
// microseconds late, as its processor is halted in the host), short enough
// that a thread kept waiting by a descheduled one soon gives its processor
// back (well below the kernel's time slice).
constexpr std::chrono::microseconds kSpin{200};

// A smaller team at most this much slower than the best so far is tried
// further down; a size replaces the best only when it is this much faster
// (the few rounds of a trial on a busy machine are a noisy measure).
constexpr double kPlateau = 1.25;
constexpr double kMargin = 0.9;
constexpr double kUpMargin = 0.8;

}  // namespace

TeamPolicy team_policy_from_environment() {
    const char* n = std::getenv("OMP_NUM_THREADS");
    TeamPolicy t;
    t.threads = omp_get_max_threads();
    t.measured = n == nullptr || *n == '\0';
    return t;
}

unsigned wait_for_change(const std::atomic<unsigned>& word, unsigned seen, std::atomic<int>* asleep) {
    unsigned now = word.load(std::memory_order_acquire);
    if (now != seen) return now;
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            pause();
            now = word.load(std::memory_order_acquire);
            if (now != seen) return now;
        }
        if (std::chrono::steady_clock::now() >= until) break;
    }
    if (asleep != nullptr) asleep->fetch_add(1, std::memory_order_relaxed);
    for (;;) {
        word.wait(seen, std::memory_order_acquire);
        now = word.load(std::memory_order_acquire);
        if (now != seen) break;
    }
    if (asleep != nullptr) asleep->fetch_sub(1, std::memory_order_relaxed);
    return now;
}

TeamSizer::TeamSizer(int threads, FreeProcessors load)
    : threads_(threads > 1 ? threads : 1), limit_(threads_), load_(load), last_(Clock::now()) {
    // The middle of the sizes 1, 2, 4, ..., threads.
    int steps = 0;
    for (int n = 1; n < threads_; n = up(n)) ++steps;
    size_ = 1;
    for (int i = 0; i < (steps + 1) / 2; ++i) size_ = up(size_);
    best_size_ = size_;
}

void TeamSizer::start_trial(int size) {
    size_ = size;
    rounds_ = 0;
    sum_ = 0;
    check_sum_ = 0;
    check_longest_ = 0;
}

int TeamSizer::next() {
    const auto now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - last_).count();
    if (samples_this_round()) limit(load_.free());
    ++sampled_;
    const int size = next(seconds);
    last_ = Clock::now();
    return size;
}

void TeamSizer::limit(int max_size) {
    const int m = max_size > 1 ? max_size : 1;
    // A spell kept at the old limit compares again once a larger team fits.
    if (m > limit_ && phase_ == Phase::steady && size_ >= limit_ && size_ < threads_) recheck_ = true;
    limit_ = m;
}

// A comparison of best_size_ (its pace in best_time_) with its neighbours:
// a larger team first, then a smaller one.
void TeamSizer::compare() {
    centre_ = best_size_;
    if (up(centre_) != centre_) {
        phase_ = Phase::try_up;
        start_trial(up(centre_));
    } else if (down(centre_) != centre_) {
        phase_ = Phase::try_down;
        start_trial(down(centre_));
    } else {
        settle();
    }
}

// A steady spell at best_size_: longer after a comparison that kept it.
void TeamSizer::settle() {
    if (phase_ != Phase::first) spell_ = best_size_ == centre_ ? std::min(2 * spell_, kLongestSpell) : kSteadyRounds;
    phase_ = Phase::steady;
    searching_ = false;
    start_trial(best_size_);
}

int TeamSizer::next(double t) {
    ++rounds_;
    // The first round at a size pays for the change of team and is not counted.
    if (rounds_ > 1) {
        sum_ += t;
        check_sum_ += t;
        check_longest_ = t > check_longest_ ? t : check_longest_;
    }
    // Above the limit: the search starts again at the limit.
    if (size_ > limit_) {
        phase_ = Phase::first;
        searching_ = true;
        start_trial(limit_);
        best_size_ = size_;
        return size_;
    }
    if (phase_ == Phase::steady) {
        if (recheck_) {
            recheck_ = false;
            if (rounds_ > 1) best_time_ = sum_ / (rounds_ - 1);
            compare();
            return size_;
        }
        // Much slower than the pace that chose it (a lucky trial, or the
        // machine changed): compared again at once. The window's longest
        // round does not count: one round that waited for a thread the host
        // had stopped says nothing of the team's pace, and would end many a
        // spell of the best size.
        if (rounds_ > 1 && (rounds_ - 1) % kCheckRounds == 0) {
            const double recent = (check_sum_ - check_longest_) / (kCheckRounds - 1);
            check_sum_ = 0;
            check_longest_ = 0;
            if (recent > kSlowSpell * best_time_) {
                // A smaller team first: the likelier remedy.
                best_time_ = recent;
                centre_ = best_size_;
                if (down(centre_) != centre_) {
                    phase_ = Phase::try_down;
                    start_trial(down(centre_));
                } else {
                    compare();
                }
                return size_;
            }
        }
        if (rounds_ < spell_) return size_;
        best_time_ = sum_ / (spell_ - 1);
        compare();
        return size_;
    }
    if (rounds_ <= kTrialRounds) return size_;
    const double mean = sum_ / kTrialRounds;
    if (phase_ == Phase::first) {
        best_time_ = mean;
        compare();
        return size_;
    }
    // Once settled, a larger team must be clearly faster: on a busy machine
    // it is the costlier mistake.
    const double margin = phase_ == Phase::try_up && !searching_ ? kUpMargin : kMargin;
    const bool faster = mean < margin * best_time_;
    if (faster) {
        best_time_ = mean;
        best_size_ = size_;
    }
    if (phase_ == Phase::try_up && faster && up(size_) != size_) {
        start_trial(up(size_));
        return size_;
    }
    if (phase_ == Phase::try_up && best_size_ == centre_ && down(centre_) != centre_) {
        phase_ = Phase::try_down;
        start_trial(down(centre_));
        return size_;
    }
    // Going down goes on across a plateau (a busy machine can make
    // neighbouring teams equally slow).
    if (phase_ == Phase::try_down && mean <= kPlateau * best_time_ && size_ > 1) {
        start_trial(down(size_));
        return size_;
    }
    settle();
    return size_;
}

}  // namespace olg::sched
