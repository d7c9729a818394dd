// A pool of child processes: runs a list of commands, at most `slots` at a
// time, in list order. Scheduling only.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

#include "workflow/child_process.hpp"

namespace olg::workflow {

struct PoolEvents {
    // Called just before task i starts; returns its command.
    std::function<ChildCommand(size_t i)> prepare;
    // Task i started as process `pid`.
    std::function<void(size_t i, pid_t pid)> started;
    // Task i ended by itself with `exit_code` after `wall_seconds`.
    std::function<void(size_t i, int exit_code, double wall_seconds)> ended;
    // Task i was ended by the pool after a stop request.
    std::function<void(size_t i)> abandoned;
    // Called at least every `tick` while tasks run, with the number running.
    std::function<void(size_t running)> tick;
};

// Runs tasks 0..count-1. A SIGINT or SIGTERM taken through `signals` stops
// the pool: no task starts any more, the running ones are sent SIGTERM
// (SIGKILL after `grace`) and waited for. Returns the stop signal, or 0
// when every task ran to its end.
int run_pool(size_t count, size_t slots, const PoolEvents& events, StopSignals& signals,
             std::chrono::milliseconds tick = std::chrono::milliseconds(500),
             std::chrono::milliseconds grace = std::chrono::milliseconds(10000));

}  // namespace olg::workflow
