// olgsim sweep: every point of a sweep file run as an ordinary run in
// DIR/points/<id>/, on this machine or on a Slurm cluster, and one table of
// their results in DIR/sweep.csv and DIR/sweep.json.
#pragma once

#include <filesystem>
#include <iosfwd>

#include "workflow/batch.hpp"
#include "workflow/sweep_file.hpp"

namespace olg::workflow {

// Exit status of a sweep some of whose points have no complete result.
inline constexpr int kExitIncomplete = 4;

// The points of a sweep file on its base calibration, each checked with the
// parameter-file rules. Throws InputError naming the file, the point, the
// line and the key, or two points that are the same run.
std::vector<Point> sweep_points(const SweepFile& sf);

struct SweepOptions {
    std::filesystem::path sweep_file;
    std::filesystem::path output_dir;
    // Allows a folder made from another sweep file: its points with the same
    // values are kept. Without it such a folder is refused.
    bool resume = false;
    // Runs a sweep whose plan needs more disk than its file system has free.
    bool force = false;
    BatchOptions batch;  // root and input_dir come from the sweep
};

// Checks the sweep file and every point (nothing is written or run when one
// is bad), runs the points without a complete result and writes the table.
// Returns 0 when every point is complete, kExitIncomplete when some are not,
// 128 + the signal when stopped. Throws InputError, OutputError, SlurmError.
int run_sweep(const SweepOptions& opt, std::ostream& out);

}  // namespace olg::workflow
