// The keys of the parameter file: every member of Params, declared once
// with its table, its type, its admissible range and its meaning; the
// default of a key is its value in Params{}. Grouped in tables:
//   [technology]  ALPHA DELTAK DELTAH COSTH FRACH
//   [credit]      M minco rpremium
//   [government]  pension wbequest
//   [preferences] lbar beta sigma JEI tau wrent wbeta_coef
//   [income]      sigma_z rho_z mean_y y_width eta_coef
//   [aggregate]   rho_a sigma_a a_width seed
//   [population]  NPUP pbetastat1 seed
//   [grids]       MAX_S iniH hup hdown Hmin_factor Hmax_factor debt_curvature
//                 NB NH NK
//   [initial]     iniK bss_scale
//   [simulation]  floor_c floor_l floor_l_policy bequest_inherit bequest_pool
//                 periods discard
//   [rules]       coefK_init coefL_init kgrid_halfwidth
//   [iteration]   tolerance max_iter damping bounds_weight criterion
//                 forecast_tolerance gain gain_start
//   [accuracy]    out_of_sample_periods seed
// Per-type values are arrays of NTYPE (type 1 first; NB and NH of
// integers), the rules arrays of NCOEF (NAGG intercepts, then NAGG slopes),
// wbeta_coef an array of 5, eta_coef of 3; criterion and gain are names.
//
// A new key is a member of Params (with its calibrated value) and one line
// of kFields in parameter_keys.cpp; the reader, the writer, `olgsim keys`
// and the reference page follow from it (`make keys` regenerates
// examples/default.toml and docs/parameters.md). A rule that ties it to
// other keys goes with the others in driver/validate_config.cpp.
#pragma once

#include <span>

#include "io/toml_schema.hpp"
#include "setup/params.hpp"

namespace olg {

using ParameterField = io::Field<Params>;

// A table of the parameter file and what its keys are about.
struct ParameterTable {
    const char* name;
    const char* about;
};

// Every key, in the order of the file; the keys of a table follow each other.
std::span<const ParameterField> parameter_fields();
// Every table, in the order of the file.
std::span<const ParameterTable> parameter_tables();

}  // namespace olg
