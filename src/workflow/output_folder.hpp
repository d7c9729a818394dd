// The opening of a sweep's or a calibration's output folder: the checks
// made before anything is written, the folder with its points/, the lock
// and the copy of the file that runs there.
#pragma once

#include <filesystem>
#include <string>

#include "workflow/batch.hpp"
#include "workflow/files.hpp"

namespace olg::workflow {

// How a sweep or a calibration names itself in its folder.
struct FolderOwner {
    std::string what;    // "sweep", "calibration": the name in the lock's message
    std::string record;  // the copy of its file in the folder, "sweep.toml"
    std::string other;   // the refusal's words for another file's folder
    std::string resume;  // what --resume would do there
};

// The output folder opened for one sweep or calibration, locked while the
// object lives. Before anything is written: the batch options are checked
// against the backend (check_batch_options: on Slurm the commands, the paths
// and the requests), and unless `resume` is given a folder that holds
// the record of another file is refused with InputError, and so is a folder
// holding results of another build unless batch.other_builds says what to do
// with them. Then dir/points is
// created, the folder locked and `file_text` written as its record. A
// folder that cannot be created is an OutputError.
class OutputFolder {
public:
    OutputFolder(const std::filesystem::path& output_dir, const FolderOwner& owner,
                 const std::string& file_text, bool resume, const BatchOptions& batch);
    // The folder as an absolute, normal path.
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
    FolderLock lock_;
};

}  // namespace olg::workflow
