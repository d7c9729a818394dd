// How many processors the rest of the machine leaves free, from the number
// of runnable threads the kernel reports. A team that grows beyond them
// only waits for its own descheduled threads: on a machine where every
// processor is busy, each round of a larger team lasts as long as its
// slowest thread takes to be scheduled again. Nothing here knows the model.
#pragma once

#include <array>

namespace olg::sched {

// The number of runnable threads in a /proc/loadavg text ("0.52 0.58 0.59
// 3/231 4567": the first number of the fourth field), or -1 when the text
// is not of that form.
int runnable_in_loadavg(const char* text);

// The runnable threads of this program now, by the kernel's list of its
// threads (/proc/self/task), or -1 when it cannot be read.
int runnable_threads_of_this_program();

// Samples of the processors the rest of the machine leaves free.
class FreeProcessors {
public:
    static constexpr int kSamples = 5;
    // A machine of `processors` processors whose runnable threads come
    // from `loadavg` (empty: never sampled, every processor counts as free).
    explicit FreeProcessors(int processors, const char* loadavg = "/proc/loadavg");
    // The processors this program may run on. They are sampled only when
    // they are every processor of the machine: the kernel counts the
    // runnable threads of the whole machine, so a program confined to some
    // of its processors (a batch job's share of a node) cannot tell from it
    // whether its own are free.
    static FreeProcessors of_this_process();

    // Whether sample() reads anything.
    bool samples() const { return loadavg_ != nullptr && *loadavg_ != '\0'; }

    // A sample, given how many of this program's threads are runnable now
    // (working or spinning, the caller included). A file that cannot be
    // read is no sample.
    void sample(int ours_runnable);
    // Likewise, given the machine's runnable threads.
    void sample(int ours_runnable, int runnable);
    // A sample taken outside a team: this program's runnable threads are
    // counted from the kernel's list of them.
    void sample_program();
    // The free processors by the median of the last kSamples samples (with
    // fewer samples, of those taken), at least 1; every processor before
    // the first sample.
    int free() const;

private:
    int processors_;
    const char* loadavg_;
    std::array<int, kSamples> samples_{};
    int taken_ = 0;
};

// The threads a team sized from measurement opens with, of at most
// `threads`: one when a few samples find no processor free beyond the one
// this thread runs on (a team of more would only wait for its descheduled
// threads, and its threads would take the processors its first one needs),
// all of them otherwise.
int opening_team(int threads, FreeProcessors load = FreeProcessors::of_this_process());

}  // namespace olg::sched
