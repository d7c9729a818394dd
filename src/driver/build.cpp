/*
 * Identifies the running program by the hash of its own file and a commit fixed at compile time.
 */
#include "driver/build.hpp"

#include "build_commit.hpp"
#include "io/checksum.hpp"

namespace olg {

std::string executable_sha256(const std::filesystem::path& exe) { return sha256_of_file(exe); }

const BuildIdentity& this_build() {
    // Hashed on the first call only; later calls return the same object.
    static const BuildIdentity b{executable_sha256("/proc/self/exe"), OLGSIM_COMMIT};
    return b;
}

std::string build_text(const BuildIdentity& b) {
    return "sha256 " + (b.sha256.empty() ? std::string("unknown") : b.sha256) + ", commit " +
           (b.commit.empty() ? std::string("unknown") : b.commit);
}

}  // namespace olg
