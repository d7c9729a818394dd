// Parameter files: the calibration in TOML, read into Params through the
// keys of setup/parameter_keys.hpp and written back. A key left out keeps
// its value; config_to_toml(p) lists the admissible range of every key.
//
// These readers check every key on its own (type, length, range). The
// rules that tie keys together use the model's formulas and sit above the
// model: driver/validate_config.hpp reads and checks a file completely.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "io/toml_schema.hpp"
#include "setup/config_settings.hpp"
#include "setup/params.hpp"

namespace olg {

// A parameter file is a short text; a longer file is refused unread.
inline constexpr std::size_t kMaxParameterFileBytes = std::size_t{1} << 20;

// A calibration read from a file, with the line where each key was set
// (by the key's name, "COSTH"; 0 for a setting made in memory).
struct ParameterRead {
    Params params;
    io::KeyLines lines;
};

// Reads the text of a parameter file on top of `base`: every key the file
// sets replaces the value of `base`. Throws InputError naming `name`, the
// line and the key for an unknown table or key, a value of the wrong type,
// an array of the wrong length, or a value outside its range.
ParameterRead parse_parameters(std::string_view text, const std::string& name, const Params& base);

// The same on a file (at most kMaxParameterFileBytes).
ParameterRead read_parameters(const std::filesystem::path& file, const Params& base);

// Settings made in memory, one by one, on top of `base` (see config_settings.hpp).
ParameterRead apply_parameter_settings(const std::vector<ConfigSetting>& settings,
                                       const std::string& name, const Params& base);

// "preferences.beta[01]" -> "preferences.beta[1]": one spelling for an
// element of an array. Anything else is returned as it is.
std::string canonical_key(const std::string& key);

// The complete configuration as a parameter file: every key with a comment
// line (meaning, unit, range), every real with the fewest digits that read
// back as the identical binary64 value. Of Params{}, it is `olgsim keys`.
std::string config_to_toml(const Params& p);

// The keys of the parameter file as Markdown: a section per table, a row
// per key with its type, default, admissible values and meaning.
std::string parameters_markdown();

// Every value of a configuration, one entry per number in the order of the
// parameter file ("credit.M", "preferences.beta[2]" ...), pointing into `p`.
// Exactly one of `real`, `integer` is set. The keys that take a name
// (criterion, gain) are not numbers and not listed.
struct ConfigValue {
    std::string name;
    double* real = nullptr;
    int* integer = nullptr;
};
std::vector<ConfigValue> config_values(Params& p);

// Every value of a configuration as text, one entry per value in the order
// of the parameter file ("credit.M", "preferences.beta[2]", ...): a real in
// the shortest form that reads back as the same double, an integer, or the
// name a key takes (`is_name`).
struct ConfigText {
    std::string name;
    std::string text;
    bool is_name = false;
};
std::vector<ConfigText> config_texts(const Params& p);

}  // namespace olg
