#include "sched/wait_policy.hpp"

#include <unistd.h>

#include <cstdlib>

namespace olg::sched {

void use_short_spins(char** argv) {
    const char* policy = std::getenv("OMP_WAIT_POLICY");
    const char* spins = std::getenv("GOMP_SPINCOUNT");
    if ((policy != nullptr && *policy != '\0') || (spins != nullptr && *spins != '\0')) return;
    if (setenv("GOMP_SPINCOUNT", kSpinCount, 1) != 0) return;
    execv("/proc/self/exe", argv);
    // Not started again: this process keeps the runtime's default, and the
    // variable is taken back so that the programs it starts behave alike.
    unsetenv("GOMP_SPINCOUNT");
}

}  // namespace olg::sched
