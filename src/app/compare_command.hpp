// olgsim compare RUN_A RUN_B --output-dir DIR: the welfare of economy B
// against economy A (the consumption-equivalent variation of a newborn, by
// patience type and income state and in the mean) and every headline figure
// of the two runs side by side.
#pragma once

namespace olg {

// argv[0] is "compare". Returns the exit status: 0, kExitInput for a bad
// command line, a folder that is not a finished run with entry values, or
// two runs that cannot be compared, kExitIo when a file cannot be written.
int compare_command(int argc, char** argv);

}  // namespace olg
