// olgsim calibrate: the search of a calibration file, each point an
// ordinary run in DIR/points/<id>/ evaluated in batches on this machine or
// on a Slurm cluster, and its record:
//   DIR/calibration.csv   every evaluation: parameters, status, objective, moments
//   DIR/calibration.json  the file, the settings, the start and the best point, the
//                         local searches and every evaluation
//   DIR/best.toml         the best point's parameter file, which `olgsim --config`
//                         runs as it is
// (calibration_record.hpp).
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>

#include "workflow/batch.hpp"
#include "workflow/calibration_file.hpp"
#include "workflow/calibration_record.hpp"

namespace olg::workflow {

struct CalibrationOptions {
    std::filesystem::path calibration_file;
    std::filesystem::path output_dir;
    // Allows a folder made from another calibration file: the points it
    // shares keep their runs. Without it such a folder is refused.
    bool resume = false;
    // The threads of each run of the global batch (--threads-per-run, then
    // batch.threads_per_run) and of the local rounds (--threads-per-search).
    // A stage without its own count shares the CPUs free when its batch
    // starts among the batch's runs at once: the cores on this machine, the
    // partition's idle CPUs on Slurm (the results do not depend on the threads).
    bool threads_given = false;
    std::optional<int> threads_per_search;
    BatchOptions batch;  // root and input_dir come from the calibration
};

// Checks the calibration file (nothing is written or run when it is bad),
// runs the search and writes its record. Returns 0 when the search ended
// with a best point, kExitIncomplete (4) when no evaluation gave an
// objective, 128 + the signal when stopped. Throws InputError, OutputError,
// SlurmError.
int run_calibration(const CalibrationOptions& opt, std::ostream& out);

}  // namespace olg::workflow
