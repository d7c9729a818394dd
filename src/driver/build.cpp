#include "driver/build.hpp"

#include <fstream>
#include <sstream>

#include "build_commit.hpp"
#include "io/checksum.hpp"

namespace olg {

std::string executable_sha256(const std::filesystem::path& exe) {
    std::ifstream in(exe, std::ios::binary);
    if (!in) return "";
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) return "";
    return sha256_hex(s.str());
}

const BuildIdentity& this_build() {
    static const BuildIdentity b{executable_sha256("/proc/self/exe"), OLGSIM_COMMIT};
    return b;
}

std::string build_text(const BuildIdentity& b) {
    return "sha256 " + (b.sha256.empty() ? std::string("unknown") : b.sha256) + ", commit " +
           (b.commit.empty() ? std::string("unknown") : b.commit);
}

}  // namespace olg
