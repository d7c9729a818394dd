// Settings of the parameter file made in memory: the keys of one point of a
// sweep, or of one trial of a search, set on top of a calibration and
// checked with the rules of a parameter file.
#pragma once

#include <toml++/toml.h>

#include <string>
#include <vector>

#include "setup/params.hpp"

namespace olg {

struct ConfigSetting {
    std::string key;                  // "table.key", or "table.key[i]" for element i (from 1)
    const toml::node* value = nullptr;  // as written: a real, an integer or an array
    int line = 0;                     // line of the file the setting comes from; 0: none
};

// Sets every setting on top of `base`, in order. Throws InputError naming
// `name`, the line (when there is one) and the key for an unknown table or
// key, a value of the wrong type, an array of the wrong length, an element
// outside its array, or a value outside its range; the checks that combine
// keys are those of a parameter file.
Params apply_config_settings(const std::vector<ConfigSetting>& settings, const std::string& name,
                             const Params& base);

}  // namespace olg
