// The calibration file (TOML): which parameters are free, within which
// bounds, which headline figures of the run summary they should match, and
// how the search runs.
//
//   base = "file.toml"            optional: the parameter file every evaluation starts from
//   input_dir = "folder"          where the two demographic files are
//   [iteration]                   the stopping rule of every evaluation, as in a
//   criterion = "forecast"        parameter file
//   [[free]]                      one table per free parameter:
//   key = "preferences.beta[1]"   a real of the parameter file, "table.key" or "table.key[i]"
//   lower = 0.92                  its bounds
//   upper = 0.96
//   start = 0.941                 optional; default: the value of the base calibration
//   [[target]]                    one table per target:
//   figure = "debt_type1"         a headline figure of the summary (a column of sweep.csv)
//   value = 0.9
//   weight = 1.0                  optional; default 1
//   [search]                      the search and its budget (see SearchSettings)
//
// Relative paths are taken from the calibration file's folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "io/toml_schema.hpp"
#include "setup/config_settings.hpp"
#include "setup/params.hpp"
#include "workflow/search.hpp"

namespace olg::workflow {

struct FreeParameter {
    std::string key;  // "preferences.beta[1]"
    double lower = 0, upper = 0, start = 0;
    bool start_given = false;
    int line = 0;  // of its table
};

struct Target {
    std::string figure;  // a headline column
    double value = 0, weight = 1;
    int line = 0;
};

struct CalibrationFile {
    std::filesystem::path file;
    std::string text;                 // the file as read
    std::filesystem::path base;       // empty: the built-in calibration
    std::filesystem::path input_dir;  // absolute
    Params params;                    // base with the file's [iteration] settings
    std::vector<FreeParameter> free;
    std::vector<Target> targets;
    SearchSettings search;
    double penalty = 1000;        // the objective of a point without one
    std::vector<double> start_u;  // the start in the unit cube of the bounds
};

// A calibration file is a short text; a longer file is refused unread.
inline constexpr std::size_t kMaxCalibrationFileBytes = std::size_t{16} << 20;

// Reads and checks the calibration file: its structure, the base file and
// the demographic inputs, every key, value and bound, the starting point and every corner of the bounds
// under the parameter-file rules, and the search's settings. Throws InputError naming the file, the line
// and the key.
CalibrationFile read_calibration_file(const std::filesystem::path& file);

// The values of the free parameters at u in [0, 1]^n: lower + u (upper -
// lower), kept inside the bounds (u = 1 gives the upper bound exactly).
std::vector<std::pair<std::string, double>> free_values(const CalibrationFile& cf,
                                                        const std::vector<double>& u);

// The point of the unit cube of a parameter vector (the start).
std::vector<double> unit_point(const CalibrationFile& cf, const std::vector<double>& x);

// The objective at `moments` (one per target, in order): the weighted sum
// of squared relative deviations, weight * ((model - target) / target)^2.
double objective(const CalibrationFile& cf, const std::vector<double>& moments);

// The parts an estimation file shares with a calibration file, read and
// checked the same way. With cf.base and cf.input_dir set: the base, the
// inputs and [iteration] (cf.params), then the [[free]] tables with the
// starting point and the corners of the bounds. `top` holds the lines of
// the file's top keys.
void read_base_and_free(const io::Source& src, const toml::table& root, const io::KeyLines& top,
                        CalibrationFile& cf);
// [search], checked against the free parameters, and cf.start_u.
void read_search_and_start(const io::Source& src, const toml::table& root, CalibrationFile& cf);

// Whether a headline figure is a moment of the run (not a record of the
// loop), and the list of those figures for a message.
bool is_moment_figure(const std::string& figure);
std::string moment_figure_list();

// The keys of a calibration file as Markdown, for the key reference.
std::string calibration_file_markdown();

}  // namespace olg::workflow
