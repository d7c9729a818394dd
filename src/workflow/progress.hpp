// The progress of a batch of runs. On a terminal one line, rewritten in
// place: done / total, failed, running, elapsed, estimated time left.
// Elsewhere (a log, a pipe) one line per run that ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>

#include "workflow/point.hpp"

namespace olg::workflow {

class Progress {
public:
    // `total` points, of which `done_before` had a complete result already.
    // Its lines begin with `tag` ("sweep", "calibrate").
    Progress(std::ostream& out, bool terminal, size_t total, size_t done_before,
             std::string tag = "sweep");

    void running(size_t n);  // runs going on now; refreshes the line
    // A point's run is over with `status`: complete, failed, incomplete
    // (started, but ended from outside), or pending (it never started).
    // `wall_seconds` when the run recorded its end.
    void ended(const std::string& id, PointStatus status, const std::string& what,
               std::optional<double> wall_seconds);
    void close();            // ends the line on a terminal

    // The line as shown: "4/9 done, 1 failed, 2 running, 0:42 elapsed, about
    // 1:03 left" (", 1 incomplete" after the failed ones when there are such).
    std::string line() const;

private:
    void show();

    std::ostream& out_;
    bool terminal_;
    std::string tag_;
    size_t total_, done_, failed_ = 0, incomplete_ = 0, running_ = 0, ended_now_ = 0;
    std::chrono::steady_clock::time_point start_;
    size_t shown_width_ = 0;
};

// Seconds as h:mm:ss or m:ss.
std::string clock_text(double seconds);

}  // namespace olg::workflow
