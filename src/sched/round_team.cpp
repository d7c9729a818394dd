#include "sched/round_team.hpp"

#include <omp.h>

#include <cstdlib>
#include <limits>

namespace olg::sched {

namespace {

void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// How long a waiting thread spins before it sleeps: long enough to catch
// the end of a short round on an idle machine without a wake-up through the
// kernel, short enough that a thread kept waiting by a descheduled one soon
// gives its processor back.
constexpr std::chrono::microseconds kSpin{50};

// A smaller team at most this much slower than the best so far is tried
// further down.
constexpr double kPlateau = 1.25;

}  // namespace

TeamPolicy team_policy_from_environment() {
    const char* n = std::getenv("OMP_NUM_THREADS");
    TeamPolicy t;
    t.threads = omp_get_max_threads();
    t.measured = n == nullptr || *n == '\0';
    return t;
}

unsigned wait_for_change(const std::atomic<unsigned>& word, unsigned seen) {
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
    for (;;) {
        word.wait(seen, std::memory_order_acquire);
        now = word.load(std::memory_order_acquire);
        if (now != seen) return now;
    }
}

TeamSizer::TeamSizer(int threads)
    : threads_(threads > 1 ? threads : 1), size_(threads_), best_time_(std::numeric_limits<double>::infinity()),
      last_(Clock::now()) {}

void TeamSizer::start_trial(int size) {
    size_ = size;
    rounds_ = 0;
    sum_ = 0;
}

int TeamSizer::next() {
    const auto now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - last_).count();
    last_ = now;
    return next(seconds);
}

int TeamSizer::next(double t) {
    ++rounds_;
    if (phase_ == Phase::steady) {
        if (rounds_ > kSteadyRounds - kTrialRounds) sum_ += t;
        if (rounds_ < kSteadyRounds) return size_;
        // The current size's recent pace, then its neighbours'.
        best_time_ = sum_ / kTrialRounds;
        centre_ = best_size_;
        if (up(centre_) != centre_) {
            phase_ = Phase::try_up;
            start_trial(up(centre_));
        } else if (down(centre_) != centre_) {
            phase_ = Phase::try_down;
            start_trial(down(centre_));
        } else {
            start_trial(centre_);
        }
        return size_;
    }
    // A trial: its first round pays for the change of team and is not counted.
    if (rounds_ > 1) sum_ += t;
    if (rounds_ <= kTrialRounds) return size_;
    const double mean = sum_ / kTrialRounds;
    const bool faster = mean < best_time_;
    if (faster) {
        best_time_ = mean;
        best_size_ = size_;
    }
    // Going down goes on across a plateau (a busy machine can make
    // neighbouring large teams equally slow), going up while it pays.
    const bool going_down = phase_ == Phase::descend || phase_ == Phase::try_down;
    if (going_down && mean <= kPlateau * best_time_ && size_ > 1) {
        start_trial(down(size_));
        return size_;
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
    phase_ = Phase::steady;
    start_trial(best_size_);
    return size_;
}

}  // namespace olg::sched
