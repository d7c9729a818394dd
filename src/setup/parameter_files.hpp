// The record of a run's configuration: one small file per parameter.
#pragma once

#include "io/run_io.hpp"
#include "setup/grids.hpp"
#include "setup/model_setup.hpp"
#include "setup/params.hpp"

namespace olg {

// h.txt, b.txt, K_grid.txt (NK zeros: the capital grid is built by the
// iteration) and H_grid.txt.
void write_grid_files(const Grids& g, const io::RunIo& rio);

// beta.txt ... rpremium.txt, in their fixed order.
void write_parameter_files(const Params& p, const ModelSetup& s, const io::RunIo& rio);

}  // namespace olg
