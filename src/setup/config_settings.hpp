// Settings of the parameter file made in memory: the keys of one point of a
// sweep, or of one trial of a search, set on top of a calibration and
// checked with the rules of a parameter file (driver/validate_config.hpp).
#pragma once

#include <toml++/toml.h>

#include <string>

namespace olg {

struct ConfigSetting {
    std::string key;                  // "table.key", or "table.key[i]" for element i (from 1)
    const toml::node* value = nullptr;  // as written: a real, an integer or an array
    int line = 0;                     // line of the file the setting comes from; 0: none
};

}  // namespace olg
