// olgsim status DIR: the progress of a sweep or calibration folder, read
// from its files and from squeue, on a cluster's login node or beside a
// running driver. While no process holds the folder's lock (a detached
// sweep, a driver that was killed) a sweep's table of what has finished,
// DIR/sweep.csv and DIR/sweep.json, is written as the sweep itself would;
// while one holds it, nothing is written.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>

namespace olg::workflow {

// Prints the status of the folder. `build` is the SHA-256 of this program:
// a result of another build does not count as complete, as in a sweep run
// without --keep-other-builds. Throws InputError for a folder that holds no
// sweep or calibration, OutputError when the table cannot be written.
void print_folder_status(const std::filesystem::path& dir, const std::string& build, std::ostream& out);

}  // namespace olg::workflow
