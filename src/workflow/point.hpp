// A point of a sweep: a complete parameter file and an ordinary run folder.
// Everything known about a point is rebuilt from its folder:
//
//   points/<id>/params.toml   the parameter file the run reads (the complete
//                             configuration, as config_used.toml)
//   points/<id>/olgsim.log    the run's console output
//   points/<id>/exit.json     written by whatever ran it, once the run ended:
//                             exit code and wall time
//   points/<id>/...           every output file of the run, summary.json last
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "io/checksum.hpp"
#include "setup/config_settings.hpp"
#include "setup/params.hpp"
#include "workflow/headline.hpp"

namespace olg::workflow {

inline constexpr const char* kParamsFile = "params.toml";
inline constexpr const char* kLogFile = "olgsim.log";
inline constexpr const char* kExitFile = "exit.json";

struct Point {
    std::string id;           // from the values of the complete configuration
    std::string label;        // how messages name it
    Params params;
    std::string params_text;  // the point's parameter file
};

// The id of a configuration: the first 12 hexadecimal digits of the SHA-256
// of its values ("name=value" lines, every key, the shortest exact form).
// The same values give the same id, whatever file or search made them.
std::string point_id(const Params& p);

// One point: `settings` on top of `base`, checked with the parameter-file
// rules. Throws InputError naming `source` (the file or search that made
// the point), the point's label, the line and the key.
Point make_point(const std::vector<ConfigSetting>& settings, const Params& base,
                 const std::string& label, const std::string& source);
// The same with real values, such as the trial values of a search:
// {{"credit.M", 0.7}, {"preferences.beta[1]", 0.93}}.
Point make_point(const std::vector<std::pair<std::string, double>>& values, const Params& base,
                 const std::string& label, const std::string& source);

// The values of the swept keys in a configuration, element by element
// ("preferences.beta" gives preferences.beta[1] and preferences.beta[2]),
// with the text the table prints: the shortest exact form.
std::vector<std::pair<std::string, std::string>> swept_values(const Params& p,
                                                              const std::vector<std::string>& keys);

enum class PointStatus {
    pending,     // never started (no log), or the folder holds another configuration
    incomplete,  // started, but no record of its end: killed halfway, or ended by the sweep
    failed,      // ended with a non-zero exit code, or without a readable summary
    complete,    // exit code 0 and a summary of this configuration on these inputs
};
const char* status_name(PointStatus s);

struct ExitRecord {
    int exit_code = 0;
    double wall_seconds = 0;
    std::string backend;  // local or slurm
    std::string where;    // host, or the Slurm task
};

struct PointState {
    PointStatus status = PointStatus::pending;
    std::string build;        // the SHA-256 of the program its summary names ("" without one)
    bool other_build = false; // its result is of another build than the one the sweep runs
    std::optional<ExitRecord> exit;
    std::optional<Headline> headline;  // set when complete
    std::string why;                   // for every status but complete: what the folder shows
};

// Which build a complete result must come from: the SHA-256 of the program
// that runs the points ("" accepts any), and whether a result of another
// build is kept as complete (marked other_build) instead of run again.
struct BuildRule {
    std::string sha256;
    bool keep_other = false;
};

// The state of a point from its folder. A complete result must be of this
// configuration (`params_text`), of these inputs (the summary's checksums)
// and of the build `rule` asks for.
PointState read_point_folder(const std::filesystem::path& folder, const std::string& params_text,
                             const std::vector<InputRecord>& inputs, const BuildRule& rule = {});

// The point folders under root/points whose summary names another build
// than `sha256` (or none).
size_t points_of_other_builds(const std::filesystem::path& root, const std::string& sha256);

// Empties the folder (an earlier, unfinished run leaves nothing behind) and
// writes the parameter file. Throws OutputError naming the file.
void prepare_point_folder(const std::filesystem::path& folder, const std::string& params_text);

// A complete point's folder kept with --keep summary: the model's text files
// (every *.txt but summary.txt) removed, so that it keeps params.toml,
// config_used.toml, summary.json, summary.txt, iterations.csv, exit.json,
// the log and the files that opt-in analyses wrote (*.csv). The state of
// the point does not change. Returns the number of files removed; throws
// OutputError naming a file that cannot be removed.
size_t prune_point_folder(const std::filesystem::path& folder);

// Whether a point's folder was pruned: it holds summary.json but none of
// the model's text files.
bool pruned_point_folder(const std::filesystem::path& folder);

// The disk a folder's files take (each file's size, or the blocks it holds
// where those are more), 0 for a missing folder.
std::uintmax_t folder_bytes(const std::filesystem::path& folder);

// The record of a run's end, written whole (under a temporary name, then
// renamed). Throws OutputError naming the file.
void write_exit_record(const std::filesystem::path& folder, const ExitRecord& r);

// The last `n` lines of a text file ("" when it cannot be read).
std::string tail_of(const std::filesystem::path& file, int n);

}  // namespace olg::workflow
