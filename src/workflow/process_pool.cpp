/*
 * Runs numbered tasks as child processes from the calling thread, in a loop that fills free slots,
 * reports a tick, waits on the stop signals and collects ended children without blocking. A stop
 * request leaves the loop, collects what has ended by then and terminates the rest. The map from
 * pid to task tells which task a collected child belonged to.
 */
#include "workflow/process_pool.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <map>
#include <thread>

namespace olg::workflow {

namespace {

using Clock = std::chrono::steady_clock;

struct Running {
    size_t task;
    Clock::time_point start;
};

}  // namespace

int run_pool(size_t count, size_t slots, const PoolEvents& events, StopSignals& signals,
             std::chrono::milliseconds tick, std::chrono::milliseconds grace) {
    // With zero slots no task could start and the loop below would never end.
    if (slots == 0) slots = 1;
    std::map<pid_t, Running> running;
    size_t next = 0;

    // Waits for each known pid by name, so other children of this program keep their exit status.
    // The entry is erased before `ended` is called.
    auto reap = [&](bool block) {
        for (auto it = running.begin(); it != running.end();) {
            int status = 0;
            const pid_t r = ::waitpid(it->first, &status, block ? 0 : WNOHANG);
            if (r == it->first) {
                const double wall =
                    std::chrono::duration<double>(Clock::now() - it->second.start).count();
                const size_t task = it->second.task;
                it = running.erase(it);
                if (events.ended) events.ended(task, exit_code_of(status), wall);
            } else {
                ++it;
            }
        }
    };

    while (next < count || !running.empty()) {
        // The stop check comes before each start, so a signal that arrives while slots are being
        // filled lets no further task begin.
        while (signals.stopped() == 0 && next < count && running.size() < slots) {
            const size_t task = next++;
            const ChildCommand command = events.prepare(task);
            const pid_t pid = start_child(command);
            running[pid] = {task, Clock::now()};
            if (events.started) events.started(task, pid);
        }
        if (events.tick) events.tick(running.size());
        if (signals.stopped() != 0) break;
        signals.wait(tick);
        reap(false);
        if (signals.stopped() != 0) break;
    }
    if (signals.stopped() == 0) return 0;

    // Stopped: end what runs, keep what ended meanwhile.
    reap(false);
    for (const auto& [pid, r] : running) ::kill(pid, SIGTERM);
    const auto deadline = Clock::now() + grace;
    // Children collected from here on count as abandoned whatever their exit status, because
    // SIGTERM was already sent to them.
    while (!running.empty() && Clock::now() < deadline) {
        for (auto it = running.begin(); it != running.end();) {
            int status = 0;
            if (::waitpid(it->first, &status, WNOHANG) == it->first) {
                if (events.abandoned) events.abandoned(it->second.task);
                it = running.erase(it);
            } else {
                ++it;
            }
        }
        if (!running.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (const auto& [pid, r] : running) {
        ::kill(pid, SIGKILL);
        int status = 0;
        // SIGKILL cannot be caught, so a blocking wait is enough; it is repeated when a signal
        // interrupts it.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (events.abandoned) events.abandoned(r.task);
    }
    return signals.stopped();
}

}  // namespace olg::workflow
