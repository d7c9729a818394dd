// The command line of `olgsim status`.
#pragma once

namespace olg {

// argv[0] is "status". Returns the exit status.
int status_command(int argc, char** argv);

}  // namespace olg
