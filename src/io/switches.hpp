// Switches a run reads from its environment (OLGSIM_SCALAR_LOG and the
// like): a switch is on when its variable is set to anything but nothing
// or 0.
#pragma once

#include <cstdlib>
#include <cstring>

namespace olg::io {

inline bool switch_on(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && std::strcmp(v, "") != 0 && std::strcmp(v, "0") != 0;
}

}  // namespace olg::io
