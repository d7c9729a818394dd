/*
 * Opens an output folder in a fixed order: checks, creation of points/, lock, record. `prepared`
 * does the checks and the creation and returns the normal path, which the constructor then locks.
 * A refusal by one of its checks comes before anything is created or written.
 */
#include "workflow/output_folder.hpp"

#include <system_error>

#include "io/errors.hpp"
#include "workflow/point.hpp"

namespace olg::workflow {

namespace fs = std::filesystem;

namespace {

// The checked and created folder, before the lock is taken.
fs::path prepared(const fs::path& output_dir, const FolderOwner& owner, const std::string& file_text,
                  bool resume, const BatchOptions& batch) {
    const fs::path dir = fs::absolute(output_dir).lexically_normal();
    std::error_code ec;
    // symlink_status looks at the link itself and exists at its target, so the two together pick
    // out a dangling link.
    if (fs::is_symlink(fs::symlink_status(dir, ec)) && !fs::exists(dir, ec))
        throw InputError(dir.string() + ": a symbolic link to " + fs::read_symlink(dir, ec).string() +
                         ", which does not exist; create that folder or choose another --output-dir");
    BatchOptions b = batch;
    b.root = dir;
    check_batch_options(b);
    const fs::path record = dir / owner.record;
    if (!resume) {
        // A folder without a record passes, and so does one whose record equals file_text to the
        // byte, even without --resume.
        const auto earlier = read_file(record);
        if (earlier && *earlier != file_text)
            throw InputError(dir.string() + " holds " + owner.other + " (" + record.string() +
                             "); give --resume to " + owner.resume + ", or choose another --output-dir");
    }
    // Results of another build are never mixed in silently.
    if (!b.build.empty() && b.other_builds == BatchOptions::OtherBuilds::refuse) {
        // Applies with --resume as well; an empty build turns the check off.
        const size_t n = points_of_other_builds(dir, b.build);
        if (n > 0)
            throw InputError(dir.string() + " holds " + std::to_string(n) +
                             (n == 1 ? " point whose result was" : " points whose results were") +
                             " made by another build of olgsim than this one (sha256 " + b.build +
                             "); give --rerun-other-builds to run them again, or --keep-other-builds to "
                             "keep them (marked in the table's build column)");
    }
    fs::create_directories(dir / "points", ec);
    if (ec) throw OutputError((dir / "points").string() + ": cannot create the folder: " + ec.message());
    return dir;
}

}  // namespace

// dir_ is declared before lock_, so `prepared` has finished by the time the lock is taken. The
// record is written with the lock held; under --resume it replaces that of an earlier file.
OutputFolder::OutputFolder(const fs::path& output_dir, const FolderOwner& owner,
                           const std::string& file_text, bool resume, const BatchOptions& batch)
    : dir_(prepared(output_dir, owner, file_text, resume, batch)), lock_(dir_, owner.what) {
    write_file_whole(dir_ / owner.record, file_text);
}

}  // namespace olg::workflow
