// The command line of `olgsim sweep`.
#pragma once

namespace olg {

// argv[0] is "sweep". Returns the exit status.
int sweep_command(int argc, char** argv);

}  // namespace olg
