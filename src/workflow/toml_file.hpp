// The TOML files of the workflow (sweep files, calibration files): read
// whole, parsed, and their paths and errors named as the user wrote them.
#pragma once

#include <toml++/toml.h>

#include <filesystem>
#include <memory>
#include <string>

namespace olg::workflow {

struct TomlFile {
    std::filesystem::path file;
    std::string text;  // the file as read
    std::shared_ptr<const toml::table> document;
};

// Reads and parses `file`, a `kind` ("sweep file", "calibration file").
// Throws InputError naming the file (and the line of a syntax error).
TomlFile read_toml_file(const std::filesystem::path& file, const std::string& kind);

// The line of a node in its file (0 for a node made in memory).
int line_of(const toml::node& n);

// Errors of one file: "FILE, line N: what".
class FileErrors {
public:
    explicit FileErrors(const std::filesystem::path& file) : name_(file.string()) {}

    [[noreturn]] void bad(int line, const std::string& what) const;

    // The string value of `key` of `root` naming a file or folder, or ""
    // when the key is absent.
    std::string path_key(const toml::table& root, const char* key) const;

private:
    std::string name_;
};

// A path of the file taken from the file's folder, absolute.
std::filesystem::path beside(const std::filesystem::path& file, const std::string& path);

}  // namespace olg::workflow
