// How long OpenMP's idle threads spin before they sleep.
#pragma once

namespace olg::sched {

// The spins of the program's default (GOMP_SPINCOUNT): about 65 us of
// waiting at a barrier or between parallel loops before a thread sleeps,
// instead of the runtime's default of about 20 ms. A thread that spins
// holds its processor; on a busy machine that is the processor the thread
// it waits for needs.
inline constexpr const char* kSpinCount = "1000";

// Unless OMP_WAIT_POLICY or GOMP_SPINCOUNT is set, sets GOMP_SPINCOUNT to
// kSpinCount and starts the program again with the same arguments (the
// runtime reads the variable once, when it is loaded); returns only if
// either is set or the program cannot be started again. To be called first
// thing in main, before any thread starts.
void use_short_spins(char** argv);

}  // namespace olg::sched
