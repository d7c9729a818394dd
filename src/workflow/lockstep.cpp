/*
 * Turns searches that each block on a callback into rounds answered by one thread. A search's
 * thread leaves its question in its slot and sleeps; the calling thread waits until no search is
 * working, collects the questions, answers them and wakes the searches. One mutex guards the
 * slots, the stop flag and the first error. An error on either side stops the rounds, and
 * run_in_lockstep rethrows it after joining the threads.
 */
#include "workflow/lockstep.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace olg::workflow {

namespace {

// A `working` slot holds the next round back; `asking` means x waits for an answer; `done` is
// final, since stopping the rounds changes only slots that are asking.
enum class Phase { working, asking, done };

struct Slot {
    Phase phase = Phase::working;
    std::vector<double> x;
    double value = 0;
    bool ended = false;  // the search gets no more values
};

class Rounds {
public:
    explicit Rounds(size_t count) : slots_(count) {}

    // On a search's thread.
    double ask(size_t i, const std::vector<double>& x) {
        std::unique_lock lock(mutex_);
        Slot& s = slots_[i];
        // Checked before the question is posted: once the rounds have stopped, nobody would answer
        // it.
        if (s.ended || stop_all_) throw RoundsEnded();
        s.x = x;
        s.phase = Phase::asking;
        changed_.notify_all();
        // The wait looks at the phase alone, so whatever ends a search must also move it out of
        // `asking`, or its thread would sleep on.
        answered_.wait(lock, [&] { return s.phase != Phase::asking; });
        if (s.ended) throw RoundsEnded();
        return s.value;
    }

    void finished(size_t i, std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        slots_[i].phase = Phase::done;
        if (error && !error_) {
            error_ = error;
            stop_all_locked();
        }
        changed_.notify_all();
    }

    // On the calling thread: the next round's questions once every search
    // has asked or ended; an empty round when all have ended.
    std::vector<Question> next_round() {
        std::unique_lock lock(mutex_);
        // With search 0 asking, 1 done and 2 working this waits; once 2 asks, the round holds the
        // questions of 0 and 2.
        changed_.wait(lock, [&] {
            for (const Slot& s : slots_)
                if (s.phase == Phase::working) return false;
            return true;
        });
        std::vector<Question> round;
        for (size_t i = 0; i < slots_.size(); ++i)
            if (slots_[i].phase == Phase::asking) round.push_back({i, slots_[i].x});
        return round;
    }

    void answer(const std::vector<Question>& round, const std::vector<std::optional<double>>& values) {
        std::lock_guard lock(mutex_);
        for (size_t k = 0; k < round.size(); ++k) {
            Slot& s = slots_[round[k].search];
            // A list of values that is too short ends the searches left over: for a round of
            // searches 0 and 2, one value answers 0 and ends 2.
            if (k < values.size() && values[k]) {
                s.value = *values[k];
            } else {
                s.ended = true;
            }
            // Set under the lock, so the next call of next_round cannot collect the same question
            // again.
            s.phase = Phase::working;
        }
        answered_.notify_all();
    }

    void fail(std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        if (!error_) error_ = error;
        stop_all_locked();
    }

    std::exception_ptr error() {
        std::lock_guard lock(mutex_);
        return error_;
    }

private:
    // Every search that asks, or will, is told the rounds have ended.
    void stop_all_locked() {
        stop_all_ = true;
        for (Slot& s : slots_) {
            s.ended = true;
            if (s.phase == Phase::asking) s.phase = Phase::working;
        }
        answered_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_, answered_;
    std::vector<Slot> slots_;
    bool stop_all_ = false;
    std::exception_ptr error_;
};

}  // namespace

void run_in_lockstep(size_t count, const SearchBody& body, const Answer& answer) {
    Rounds rounds(count);
    std::vector<std::thread> threads;
    threads.reserve(count);
    for (size_t i = 0; i < count; ++i)
        threads.emplace_back([&rounds, &body, i] {
            std::exception_ptr error;
            try {
                body(i, [&rounds, i](const std::vector<double>& x) { return rounds.ask(i, x); });
            } catch (const RoundsEnded&) {
            } catch (...) {
                // An exception leaving the thread's function would terminate the process, so it is
                // carried over to the calling thread. RoundsEnded is an ordinary end and leaves
                // `error` null.
                error = std::current_exception();
            }
            rounds.finished(i, error);
        });
    try {
        for (;;) {
            const std::vector<Question> round = rounds.next_round();
            if (round.empty()) break;
            rounds.answer(round, answer(round));
        }
    } catch (...) {
        rounds.fail(std::current_exception());
    }
    // The threads hold references to `rounds` and `body`, so they are joined on the error path
    // too, before anything is rethrown.
    for (std::thread& t : threads) t.join();
    if (const std::exception_ptr e = rounds.error()) std::rethrow_exception(e);
}

}  // namespace olg::workflow
