// The command line of `olgsim keys`: the keys of the input files, from
// their declarations.
#pragma once

#include <string>

namespace olg {

// The parameter file with every key at its default and a comment on each
// (examples/default.toml).
std::string keys_toml();

// The key reference page (docs/parameters.md): the keys of the parameter
// file, the sweep file and the calibration file.
std::string keys_markdown();

// argv[0] is "keys". Returns the exit status.
int keys_command(int argc, char** argv);

}  // namespace olg
