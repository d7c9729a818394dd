// The command line of `olgsim estimate`.
#pragma once

namespace olg {

// argv[0] is "estimate". Returns the exit status.
int estimate_command(int argc, char** argv);

}  // namespace olg
