// Whole files of the workflow: read at once, written at once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace olg::workflow {

// The contents of a file, or nothing when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& p);

// Writes `text` under a temporary name beside `p` and renames it to `p`, so
// a reader sees the old file or the new one, never a part. Throws
// OutputError naming the file and the system's reason.
void write_file_whole(const std::filesystem::path& p, std::string_view text);

// One sweep or calibration at a time in a folder: an exclusive lock on
// dir/.sweep.lock, held while the object lives. Throws InputError when
// another holds it (`what` names this one: "sweep", "calibration"),
// OutputError when the lock file cannot be opened.
class FolderLock {
public:
    FolderLock(const std::filesystem::path& dir, const std::string& what);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace olg::workflow
