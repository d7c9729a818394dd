// The parameter file read completely: every key on its own (setup/config),
// then the rules that tie keys together, which use the model's formulas
// (the house sold, the grids, the steady state, the first forecasting
// rules). Each failure names the file and the line of the first of its
// keys that the file sets.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "setup/config.hpp"

namespace olg {

// Throws InputError, naming `name` and a line of `read.lines`, when the
// keys of a calibration do not fit together.
void check_parameters(const ParameterRead& read, const std::string& name);

// Reads a parameter file on top of `base`: every key the file sets replaces
// the value of `base`. Throws InputError naming the file, the line and the
// key for an unknown table or key, a value of the wrong type, an array of
// the wrong length, a value outside its range, or keys that do not fit.
Params read_config(const std::filesystem::path& file, const Params& base = Params{});

// The same on the text of a file; `name` is what the messages call it.
Params parse_config(std::string_view text, const std::string& name, const Params& base = Params{});

// Sets every setting on top of `base`, in order, with the checks of a
// parameter file; an element outside its array is refused too.
Params apply_config_settings(const std::vector<ConfigSetting>& settings, const std::string& name,
                             const Params& base);

}  // namespace olg
