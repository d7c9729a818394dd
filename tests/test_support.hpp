// Helpers shared by the tests: temporary folders, running the built
// program, reading files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace olg::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
public:
    explicit TempDir(const std::string& tag);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

struct ProcessResult {
    int status = -1;      // exit status, or 128 + signal
    std::string out;      // standard output
    std::string err;      // standard error
};

// Runs `argv` in folder `cwd` with standard input closed (empty); extra
// environment entries NAME=VALUE are added (replacing one of the same name).
ProcessResult run_process(const std::vector<std::string>& argv, const fs::path& cwd,
                          const std::vector<std::string>& env = {});

// The full path of program `name` found on PATH, or an empty path.
fs::path find_program(const std::string& name);

// The built olgsim and the source folder.
fs::path olgsim_binary();
fs::path source_dir();

// One file of the reference run of the bundled inputs, as the checked-in
// digest table (tests/reference/default-run.tsv) records it.
struct ReferenceDigest {
    std::string name;
    size_t lines = 0;
    std::uintmax_t bytes = 0;
    std::string sha256;
};
// The table, by file name; read once.
const std::map<std::string, ReferenceDigest>& reference_digests();

// A folder with the full reference files, when one is at hand: named by
// OLGSIM_REFERENCE_DIR (the run folder or its parent), else the developers'
// copy beside the source folder; an empty path otherwise. Only failure
// messages use it.
fs::path full_reference_dir();

// Whether the file at `ours` equals the reference file of the same name.
// A difference names the file, both line counts and both digests, and, with
// a full reference folder at hand, the first differing line.
::testing::AssertionResult matches_reference(const fs::path& ours);

// Whether two texts are equal; a difference gives both line counts and the
// first differing line of each, never the whole texts.
::testing::AssertionResult same_text(const std::string& ours, const std::string& theirs);

// The bundled demographic inputs, read and normalised.
// Copies the two bundled demographic files into `dir`.
void copy_bundled_inputs(const fs::path& dir);

std::string read_text(const fs::path& p);
std::vector<std::string> read_lines(const fs::path& p);
void write_text(const fs::path& p, const std::string& text);

// The last non-empty line of a text.
std::string last_line(const std::string& text);

}  // namespace olg::test

#include "setup/demography.hpp"

namespace olg::test {
// The bundled demographic inputs, read and normalised as a run reads them.
inline Demography bundled_demography() { return read_demography(source_dir() / "data"); }
// A flat age distribution with survival 0.99 at every age but the last.
inline Demography flat_demography() {
    Demography d;
    for (int a = 1; a <= NAGE; ++a) {
        d.p_age(a) = 1.0 / NAGE;
        d.surv(a) = a < NAGE ? 0.99 : 0.0;
    }
    return d;
}
}  // namespace olg::test
