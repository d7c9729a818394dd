// The run sequence of the model.
#pragma once

#include <filesystem>
#include <iosfwd>

#include "setup/params.hpp"

namespace olg {

struct RunOptions {
    std::filesystem::path input_dir = ".";   // where the demographic files are read
    std::filesystem::path output_dir = ".";  // where every output file goes
    Params params;                           // the calibration
};

// Runs the whole model once. Throws the typed errors of io/errors.hpp.
void run_model(const RunOptions& opt, std::ostream& out, std::istream* in);

}  // namespace olg
