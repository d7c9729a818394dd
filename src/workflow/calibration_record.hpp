// The record of a calibration: the trace of every evaluation
// (calibration.csv), its summary (calibration.json), the best point's
// parameter file (best.toml) and the closing lines on the console.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "workflow/calibration_file.hpp"
#include "workflow/progress.hpp"
#include "workflow/search.hpp"

namespace olg::workflow {

// What one distinct point gave.
struct PointOutcome {
    std::string point_id;  // empty when the values break a parameter-file rule
    std::vector<std::pair<std::string, double>> values;  // the free parameters
    std::string status;                                  // ok, not_converged, failed, invalid
    std::string why;                                     // for every status but ok
    std::vector<std::optional<double>> moments;          // one per target, when the run has them
    double objective = 0;                                // the penalty unless ok
    bool ran_now = false;  // run by this calibration, not found complete in its folder
    std::string build;     // the SHA-256 of the program that made its result ("" without one)
    bool other_build = false;  // a result of another build, kept (--keep-other-builds)
};

// One invocation of the calibration in its folder (dir/invocations.json):
// when it started, how long it ran and how many points it started.
struct Invocation {
    std::string started;  // UTC, "2026-12-26T12:00:00Z"
    double wall_seconds = 0;
    size_t runs = 0;       // points whose run started in this invocation
    std::string backend;
    std::string ended;     // "running" until it ends, then its status (complete, stopped, ...)
};

struct CalibrationTiming {
    double wall_seconds = 0;
    size_t ran_now = 0;  // points run by this invocation
    std::vector<Invocation> invocations;  // every invocation in the folder, this one last
    Counts counts;                        // the distinct points by the state of their folders
};

// The invocations recorded in dir/invocations.json (none when there is no
// readable record).
std::vector<Invocation> read_invocations(const std::filesystem::path& dir);
// Writes dir/invocations.json. Throws OutputError.
void write_invocations(const std::filesystem::path& dir, const std::vector<Invocation>& all);

// calibration.csv: a header and one row per evaluation; `runs` by run number.
std::string calibration_csv(const CalibrationFile& cf, const SearchRecord& rec,
                            const std::vector<PointOutcome>& runs);

// calibration.json.
std::string calibration_json(const CalibrationFile& cf, const SearchRecord& rec,
                             const std::vector<PointOutcome>& runs, const CalibrationTiming& time);

// best.toml: the best point's parameter file with its figures in a comment.
std::string best_toml(const CalibrationFile& cf, const Evaluation& e, const PointOutcome& o,
                      const std::string& params_text);

// The closing table: the start and the best point, parameters and moments
// against the targets. Needs a best point.
void print_best(std::ostream& out, const CalibrationFile& cf, const SearchRecord& rec,
                const std::vector<PointOutcome>& runs);

// A real with `digits` significant digits, for the console.
std::string fixed(double x, int digits);

// "key = value, ..." of parameter values, each in its shortest exact form.
std::string values_text(const std::vector<std::pair<std::string, double>>& values);

}  // namespace olg::workflow
