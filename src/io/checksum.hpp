// SHA-256 checksums of the files a run reads, so that a summary names its
// inputs exactly (the same digests as the `sha256sum` tool prints).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace olg {

// The SHA-256 digest of `data` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view data);
// The digest of the file at `path`, read in pieces; empty when it cannot be
// read.
std::string sha256_of_file(const std::filesystem::path& path);

struct InputRecord {
    std::string file;        // file name
    std::string path;        // path as the run was given it
    std::uintmax_t bytes = 0;
    std::string sha256;
};

// Reads the file at `path` and records its name, size and digest. Throws
// InputError naming the file when it cannot be read.
InputRecord record_input(const std::filesystem::path& path);

}  // namespace olg
