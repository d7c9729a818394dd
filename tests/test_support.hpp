// Helpers shared by the tests: temporary folders, running the built
// program, reading files.
#pragma once

#include <filesystem>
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
// environment entries NAME=VALUE are added.
ProcessResult run_process(const std::vector<std::string>& argv, const fs::path& cwd,
                          const std::vector<std::string>& env = {});

// The full path of program `name` found on PATH, or an empty path.
fs::path find_program(const std::string& name);

// The built olgsim, the bundled data folder, the reference run.
fs::path olgsim_binary();
fs::path source_dir();
fs::path reference_dir();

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
