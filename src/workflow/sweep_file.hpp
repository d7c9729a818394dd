// The sweep file (TOML): the runs of a sweep, each a set of parameter-file
// settings on top of one calibration.
//
//   base = "file.toml"          optional: the parameter file every point starts from
//   input_dir = "folder"        where the two demographic files are
//   [axes]                      a Cartesian product, the first axis outermost:
//   "credit.M" = [0.6, 0.7]     "table.key" or "table.key[i]" = the values to take
//   [[points]]                  and/or explicit points, each its own settings:
//   "credit.M" = 0.9
//
// Relative paths are taken from the sweep file's folder.
#pragma once

#include <toml++/toml.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "setup/config_settings.hpp"
#include "setup/params.hpp"

namespace olg::workflow {

struct PointSettings {
    std::string label;                    // "point 3 of 9 (credit.M = 0.7, ...)"
    std::vector<ConfigSetting> settings;  // values point into SweepFile::document
};

struct SweepFile {
    std::filesystem::path file;
    std::string text;                    // the file as read
    std::filesystem::path base;          // empty: the built-in calibration
    std::filesystem::path input_dir;     // absolute
    std::vector<std::string> swept;      // the keys the points set, in order of appearance
    std::vector<PointSettings> points;   // the product of the axes, then the explicit points
    std::shared_ptr<const toml::table> document;
    int base_line = 0, input_dir_line = 0;  // where the file sets them; 0: it does not
};

// A sweep file is a short text; a longer file is refused unread.
inline constexpr std::size_t kMaxSweepFileBytes = std::size_t{16} << 20;

// Reads and checks the sweep file's own structure. The settings are checked
// against the parameter-file rules when the points are made (make_points).
// Throws InputError naming the file, the line and the key.
SweepFile read_sweep_file(const std::filesystem::path& file);

// The calibration every point starts from: the base file read and checked
// with the parameter-file rules, or the built-in one. Throws InputError
// naming the sweep file, the line of `base` and what is wrong with it.
Params read_sweep_base(const SweepFile& sf);

// Reads the demographic inputs of input_dir; throws InputError naming the
// sweep file and the line of `input_dir`.
void check_sweep_inputs(const SweepFile& sf);

// A setting as written, for labels and messages: 0.7, 3, [0.9, 0.95].
std::string value_text(const toml::node& n);

// The keys of a sweep file as Markdown, for the key reference.
std::string sweep_file_markdown();

}  // namespace olg::workflow
