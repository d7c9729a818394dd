// The command line of `olgsim calibrate`.
#pragma once

namespace olg {

// argv[0] is "calibrate". Returns the exit status.
int calibrate_command(int argc, char** argv);

}  // namespace olg
