#include "simulation/period_team.hpp"

#include <omp.h>

#include <algorithm>

#include "sched/free_processors.hpp"

namespace olg {

namespace {

// No more threads than one per this many households: a small panel is not
// spread thinner than it pays.
constexpr int kHouseholdsPerThread = 256;

// Households stepped by one work item of a period: 256, so that the data of
// neighbouring threads lie further apart than what the processor fetches
// ahead of a thread's reads and writes, and few enough items that handing
// them out and marking them done for the capital sums costs little (at
// 72,000 households on 15 threads, chunks of 256 took 7-10 % less time than
// four consecutive chunks of 64 dealt together; at 9,000 and 36,000 the same
// within 3 %). A chunk starts a cache line of every household array (the
// bytes of a chunk fill lines of their own): threads that step neighbouring
// chunks at the same time never write the same line.
constexpr int kChunk = 16 * kStepBlock;
static_assert(kChunk % sched::kCacheLine == 0, "a chunk's bytes fill whole cache lines");

// Chunks dealt out together to one thread; dealt one at a time, the team
// finishes them roughly in household order for the capital sums.
constexpr int kChunksDealt = 1;

}  // namespace

PeriodTeam::PeriodTeam(PeriodSteps& steps, const sched::TeamPolicy& team)
    : steps_(steps),
      threads_(std::max(1, std::min(team.threads > 0 ? team.threads : omp_get_max_threads(),
                                    steps.num_pop() / kHouseholdsPerThread))),
      measured_(team.measured),
      ranges_(threads_),
      errors_(PeriodSteps::kLaterItems) {}

// Sets up the parallel work of period t: the households of t (while t is a
// simulated period, after its prices) and the later sums of t - 1 (from the
// second simulated period on).
void PeriodTeam::prepare(int t, int team) {
    cur_t_ = t <= steps_.last_period() ? t : 0;
    later_t_ = t > PeriodSteps::kFirst ? t - 1 : 0;
    if (cur_t_ > 0) {
        steps_.prices(cur_t_);
        steps_.capital_start(cur_t_);
    }
    const int np = steps_.num_pop();
    const int chunks = cur_t_ > 0 ? (np + kChunk - 1) / kChunk : 0;
    ranges_.assign(chunks, team, kChunksDealt);
    capital_.reset(chunks);
    later_items_.reset(0, later_t_ > 0 ? PeriodSteps::kLaterItems : 0);
}

void PeriodTeam::add_capital(int chunk) {
    const int first = chunk * kChunk;
    steps_.capital_add(cur_t_, first, std::min(steps_.num_pop(), first + kChunk) - first);
}

// The later items come first: each is one pass over all households that no
// other thread can share, so taken last it would keep the team waiting at
// the end of the period; taken first, the others step the households of the
// thread that runs it. A chunk's households are stepped and succeeded in
// one go, while their records are in the thread's cache; then they join
// the capital sums as soon as every chunk before them has (the chunks are
// dealt out so that the team finishes them roughly in order), so that the
// sums are nearly complete when the last chunk is stepped.
void PeriodTeam::parallel_work(int me, int team, bool first) {
    // The free processors are sampled by the first thread to join the round
    // while the others work; the round's end reads the sample.
    if (first && measured_ && sizer_.samples_this_round()) sizer_.sample(team_ - rounds_->asleep());
    later_items_.drain([&](int item) { errors_.run(item, [&] { steps_.later_sums(later_t_, item); }); });
    const int np = steps_.num_pop();
    ranges_.run(me, team, [&](int chunk) {
        const int first = chunk * kChunk;
        const int n = std::min(np, first + kChunk) - first;
        steps_.households(cur_t_, first, n);
        steps_.succession(cur_t_, first, n);
        capital_.done(chunk, [&](int c) { add_capital(c); });
    });
}

// A round per period, and one round more for the later sums of the last:
// the households of period t are stepped (and summed for the capital) while
// the later sums of period t - 1 run beside them; then the last thread of
// the round to leave it, once every item is done, takes the statistics of
// t - 1, the rest of the capital sums of t and the prices of t + 1: the one
// synchronisation of a period, which the prices of the next need. Which
// threads join a round, and its size, change which thread steps which
// households, never what is computed.
int PeriodTeam::between_rounds() {
    const int t = round_t_;
    if (t > PeriodSteps::kFirst) steps_.statistics(t - 1);
    if (t > steps_.last_period()) return 0;
    capital_.finish([&](int c) { add_capital(c); });
    steps_.capital_close(t);
    const int next = measured_ ? sizer_.next() : team_;
    prepare(t + 1, next);
    round_t_ = t + 1;
    return next;
}

void PeriodTeam::run() {
    steps_.start();
    // Beside a load that keeps every processor busy, the team is this
    // thread alone.
    const int opening = measured_ ? sched::opening_team(threads_) : threads_;
#pragma omp parallel num_threads(opening)
    {
#pragma omp single
        {
            team_ = omp_get_num_threads();
            sizer_ = sched::TeamSizer(team_, sched::FreeProcessors::of_this_process());
            const int first = measured_ ? sizer_.first() : team_;
            round_t_ = PeriodSteps::kFirst;
            prepare(PeriodSteps::kFirst, first);
            rounds_.emplace(first);
        }
        rounds_->run(
            omp_get_thread_num(), [&](int me, int size, bool first) { parallel_work(me, size, first); },
            [&] { return between_rounds(); });
    }
    errors_.rethrow();
    steps_.finish();
}

}  // namespace olg
