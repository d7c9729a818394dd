// Parameter files: the calibration in TOML, read into Params and written
// back. Every member of Params is a key, grouped in tables:
//   [technology]  ALPHA DELTAK DELTAH COSTH FRACH
//   [credit]      M minco rpremium
//   [government]  pension wbequest
//   [preferences] lbar beta sigma JEI tau wrent wbeta_coef
//   [income]      sigma_z rho_z mean_y y_width eta_coef
//   [aggregate]   rho_a sigma_a a_width
//   [population]  NPUP pbetastat1
//   [grids]       MAX_S iniH hup hdown Hmin_factor Hmax_factor debt_curvature
//                 NB NH NK
//   [initial]     iniK bss_scale
//   [simulation]  floor_c floor_l floor_l_policy bequest_inherit bequest_pool
//   [rules]       coefK_init coefL_init kgrid_halfwidth
//   [iteration]   tolerance max_iter damping bounds_weight criterion
//                 forecast_tolerance gain gain_start
// Per-type values are arrays of NTYPE (type 1 first; NB and NH of integers), the rules arrays of
// NCOEF (NAGG intercepts, then NAGG slopes), wbeta_coef an array of 5,
// eta_coef of 3; criterion and gain are names (strings).
// A key left out keeps its value; config_to_toml(p) lists the admissible
// range of every key.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "setup/params.hpp"

namespace olg {

// Reads a parameter file on top of `base`: every key the file sets replaces
// the value of `base`. Throws InputError naming the file, the line and the
// key for an unknown table or key, a value of the wrong type, an array of
// the wrong length, or a value outside its range.
Params read_config(const std::filesystem::path& file, const Params& base = Params{});

// The same on the text of a file; `name` is what the messages call it.
Params parse_config(std::string_view text, const std::string& name, const Params& base = Params{});

// The complete configuration as a parameter file: every key with a comment
// line (meaning, unit, range), every real with the fewest digits that read
// back as the identical binary64 value.
std::string config_to_toml(const Params& p);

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
