// Files written on a thread of their own, off the critical path of the
// computation that produces them.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace olg::io {

// Runs write(job) for every job handed over with post(), one after another
// and in the order they were posted, on a thread of its own. The caller
// guarantees that what a job writes is final once it is posted, so the
// files are exactly those the writes would give in line. The first failure
// stops the writing and is rethrown by finish(). A posted job counts as a
// pending write for the interrupt handler (io/interrupt.hpp) until it is
// written; the writing thread never takes the signals.
class BackgroundWriter {
public:
    explicit BackgroundWriter(std::function<void(int)> write);
    // Writes what is posted, then ends the thread; a failure is dropped.
    ~BackgroundWriter();
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    void post(int job);
    // Whether a write has failed (the caller may stop producing jobs).
    bool failed();
    // Waits until every posted job is written; rethrows the first failure.
    void finish();

private:
    void stop();
    void run();

    std::function<void(int)> write_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<int> jobs_;
    bool stopped_ = false;
    bool ended_ = false;  // the thread takes no more jobs
    std::exception_ptr error_;
    std::thread thread_;  // last: starts once the members above exist
};

}  // namespace olg::io
