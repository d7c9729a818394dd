// The progress of a batch of runs. On a terminal one line, rewritten in
// place: done / total, failed, running, elapsed, estimated time left.
// Elsewhere (a log, a pipe) one line per run that ends.
//
// The counts of points by state (Counts) are the one source of every figure
// the batch reports: the progress lines, the closing line, sweep.json,
// calibration.json and `olgsim status`.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "workflow/point.hpp"

namespace olg::workflow {

// Points by state.
struct Counts {
    size_t complete = 0, failed = 0, incomplete = 0, pending = 0;
    void add(PointStatus s);
    size_t total() const { return complete + failed + incomplete + pending; }
};

Counts count_states(const std::vector<PointState>& states);

// "3 complete, 1 failed, 0 incomplete, 2 pending".
std::string counts_text(const Counts& c);

class Progress {
public:
    // `total` points, of which `done_before` had a complete result already.
    // Its lines begin with `tag` ("sweep", "calibrate").
    Progress(std::ostream& out, bool terminal, size_t total, size_t done_before,
             std::string tag = "sweep");

    // Runs going on now; refreshes the line. The lines of the runs that
    // ended since the last call are printed now, so that they show the runs
    // going on once the backend has started their successors.
    void running(size_t n);
    // A point's run is over with `status`: complete, failed, incomplete
    // (started, but ended from outside), or pending (it never started).
    // `wall_seconds` when the run recorded its end.
    void ended(const std::string& id, PointStatus status, const std::string& what,
               std::optional<double> wall_seconds);
    void close();            // prints what is held back, ends the line on a terminal
    // Called after each run that ended (not one that never started).
    void on_end(std::function<void()> f) { on_end_ = std::move(f); }

    // The line as shown: "4/9 done, 1 failed, 2 running, 0:42 elapsed, about
    // 1:03 left" (", 1 incomplete" after the failed ones when there are such).
    std::string line() const;
    const Counts& counts() const { return counts_; }

private:
    void show();
    void flush_ended();

    struct Ended {
        std::string text;  // "point <id> <what> (<wall>)"
        Counts counts;     // as they were once it ended
        size_t ended_now;
    };

    std::ostream& out_;
    bool terminal_;
    std::string tag_;
    size_t total_;
    Counts counts_;
    size_t running_ = 0, ended_now_ = 0;
    std::vector<Ended> held_;
    std::function<void()> on_end_;
    std::chrono::steady_clock::time_point start_;
    size_t shown_width_ = 0;

    std::string line_of(const Counts& c, size_t ended_now) const;
};

// Seconds as h:mm:ss or m:ss.
std::string clock_text(double seconds);

}  // namespace olg::workflow
