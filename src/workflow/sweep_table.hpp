// The table of a sweep: one row per point, in the order of the sweep file.
//   sweep.csv   point_id, the swept values, status, exit_code, then the
//               headline figures (headline.hpp), and last the build (the
//               SHA-256 of the program that made the result); every real in its shortest
//               exact form, so the file is the same whichever backend ran
//               the points
//   sweep.json  the same rows as objects, with each run's wall time, backend
//               and folder, and the headline figures as declared (name,
//               kind, type, where the summary holds it, meaning)
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "workflow/point.hpp"

namespace olg::workflow {

struct SweepTable {
    std::vector<std::string> swept;  // the swept keys, as the sweep file names them
    const std::vector<Point>* points = nullptr;
    const std::vector<PointState>* states = nullptr;
};

// The columns of sweep.csv.
std::vector<std::string> table_columns(const SweepTable& t);

std::string sweep_csv(const SweepTable& t);
// `meta` is added at the top of the document (the sweep file, the inputs).
std::string sweep_json(const SweepTable& t, const std::string& sweep_file,
                       const std::string& input_dir);

// Writes dir/sweep.csv and dir/sweep.json. Throws OutputError.
void write_sweep_table(const std::filesystem::path& dir, const SweepTable& t,
                       const std::string& sweep_file, const std::string& input_dir);

}  // namespace olg::workflow
