// The build of the program: the SHA-256 of its executable file (as
// `sha256sum` prints it) and the source commit it was built from, where the
// build knows it. Every summary records it, so a result always names the
// program that made it.
#pragma once

#include <filesystem>
#include <string>

namespace olg {

struct BuildIdentity {
    std::string sha256;  // of the executable file; empty when it cannot be read
    std::string commit;  // git's id of the source, "-dirty" when it had changes; empty when unknown
};

// This program's build, computed once.
const BuildIdentity& this_build();

// The SHA-256 of an executable file; empty when it cannot be read.
std::string executable_sha256(const std::filesystem::path& exe);

// "sha256 <64 digits>, commit <id>" (commit "unknown" when the build does not
// know it).
std::string build_text(const BuildIdentity& b);

}  // namespace olg
