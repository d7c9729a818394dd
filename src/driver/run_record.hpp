// The record of a run's configuration, written before any model output.
#pragma once

#include "io/run_io.hpp"
#include "setup/params.hpp"

namespace olg {

// Creates the output folder (with its parents) if it is missing, removes the
// summary of an earlier run in it (summary.json and summary.txt are written
// last, so their presence says the run in the folder ended), and writes
// config_used.toml into it: the complete effective configuration, which
// `olgsim --config` reads back to repeat the run exactly. Throws
// OutputError naming the folder or the file and the system's reason.
void start_run_record(const Params& p, const io::RunIo& rio);

}  // namespace olg
