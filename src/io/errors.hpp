// Typed failures of a run. The driver turns each kind into its exit status.
#pragma once

#include <stdexcept>
#include <string>

namespace olg {

// Bad input: a demographic file, a parameter file or the command line.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A file could not be created, written or closed.
struct OutputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The model produced something it must not write (a non-number, a
// non-positive forecast labour).
struct ModelError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The run was asked to stop by a signal.
struct Interrupted : std::runtime_error {
    explicit Interrupted(int sig)
        : std::runtime_error("interrupted by signal " + std::to_string(sig)), signal(sig) {}
    int signal;
};

inline constexpr int kExitIo = 1;
inline constexpr int kExitInput = 2;
inline constexpr int kExitModel = 3;

}  // namespace olg
