/*
 * Reads a configuration from a file, a text or a list of settings and refuses parameter values
 * that cannot work together. The three public readers share one path: parse into a ParameterRead,
 * run check_parameters, then make the named data file's path absolute. The checks look at derived
 * quantities, such as grid ends, steady-state ratios and the first iteration's labour forecasts,
 * and get them from the model's own setup functions. The first broken rule throws an InputError
 * that points at a line of the configuration where it can.
 */
#include "driver/validate_config.hpp"

#include <initializer_list>

#include "equilibrium/rules.hpp"
#include "equilibrium/solve_equilibrium.hpp"
#include "household/budget.hpp"
#include "io/errors.hpp"
#include "setup/grids.hpp"
#include "setup/model_setup.hpp"

namespace olg {

namespace {

using io::kInf;

std::string r(double x) { return io::real_text(x); }

// A failure of a rule: it points at the line of the first of its keys
// that the file sets.
struct KeyRules {
    // All three members are references, so a KeyRules must not outlive the ParameterRead and the
    // name it was built from; check_parameters keeps it on its stack.
    const Params& p;
    const io::KeyLines& lines;
    const std::string& name;

    [[noreturn]] void fail(std::initializer_list<std::string_view> keys, const std::string& what) const {
        for (std::string_view k : keys)
            if (auto it = lines.find(k); it != lines.end() && it->second > 0)
                throw InputError(name + ", line " + std::to_string(it->second) + ": " + what);
        throw InputError(name + ": " + what);
    }
};

// Houses: what a seller keeps, and grids that rise.
void check_houses(const KeyRules& c) {
    const Params& p = c.p;
    // Renters sell their house after depreciation and the moving cost.
    const double kept = house_sold_share(p);
    // Written as a negated comparison, like most tests below, so that a NaN fails too; `kept <=
    // 0.0` would let it through. DELTAH = 0.25 with COSTH = 0.75 keeps exactly 0 and is refused.
    if (!(kept > 0.0))
        c.fail({"COSTH", "DELTAH"},
               "COSTH = " + r(p.COSTH) + " with DELTAH = " + r(p.DELTAH) +
                   ": a household selling its house keeps 1 - (DELTAH + COSTH) = " + r(kept) +
                   " of it, which must be positive");

    // The house grid rises from the smallest to the largest house.
    for (int t = 1; t <= NTYPE; ++t) {
        const HouseGridEnds ends = house_grid_ends(p, t);
        const double kmax = ends.largest, kmin = ends.smallest;
        // Equal ends are refused as well. With iniH = 2, hup = 0.5 and hdown = 0.25 the grid runs
        // from 1.5 to 3; with hup and hdown both 0 it would shrink to a single size.
        if (!(kmax > kmin))
            c.fail({"hup", "hdown", "iniH"}, "the house grid of type " + std::to_string(t) +
                                                 " does not rise: the largest house (1 + hup[" +
                                                 std::to_string(t) + "]) iniH = " + r(kmax) +
                                                 " must exceed the smallest (1 - hdown[" +
                                                 std::to_string(t) + "]) iniH = " + r(kmin));
    }

    // Equal factors are admitted here, unlike the ends of the house grid above.
    if (!(p.Hmin_factor <= p.Hmax_factor))
        c.fail({"Hmin_factor", "Hmax_factor"},
               "Hmin_factor = " + r(p.Hmin_factor) +
                   " must not exceed Hmax_factor = " + r(p.Hmax_factor));
}

// The debt grids and the household's tables.
void check_grids(const KeyRules& c) {
    const Params& p = c.p;
    // The debt grid of each type needs at least one savings point.
    const GridSizes n = grid_sizes(p);
    for (int t = 1; t <= NTYPE; ++t) {
        // Types count from 1, while MAX_S is indexed from 0.
        const std::size_t ti = static_cast<std::size_t>(t - 1);
        const double x = debt_grid_split(p, t, n.nb(t));
        // The test is on the whole number of savings points; x only explains the refusal in the
        // message. For example NB = 20, MAX_S = 1 and 4 Hmax_factor iniH = 4 give x = 20 / 5 = 4.
        if (!(savings_points(p, t, n.nb(t)) >= 1))
            c.fail({"MAX_S", "NB", "Hmax_factor", "iniH"},
                   "MAX_S[" + std::to_string(t) + "] = " + r(p.MAX_S[ti]) +
                       " leaves no savings point on the " + std::to_string(n.nb(t)) +
                       "-point debt grid of type " + std::to_string(t) +
                       ": NB MAX_S / (4 Hmax_factor iniH + MAX_S) = " + r(x) + " must be at least 2");
    }

    // The household's tables over its states fit in memory.
    const double states = static_cast<double>(household_states(n));
    // The count multiplies all dimensions and takes the larger NH and NB of the types, so
    // shrinking only the type with the smaller grid does not lower it. A count equal to the limit
    // is admitted.
    if (!(states <= kMaxHouseholdStates))
        c.fail({"NB", "NH", "NK"},
               "NB, NH and NK give " + std::to_string(household_states(n)) + " household states (" +
                   std::to_string(NAGE) + " ages x " + std::to_string(NS) + " states x NK = " +
                   std::to_string(n.NK) + " capital points x the larger NH = " +
                   std::to_string(n.NHMAX) + " x the larger NB = " + std::to_string(n.NBMAX) +
                   "); the value and policy tables take " + std::to_string(kBytesPerHouseholdState) +
                   " bytes per state, and at most " +
                   std::to_string(static_cast<long long>(kMaxHouseholdStates)) +
                   " states are admitted");
}

// The initial conditions: the steady state, labour, the first capital grid
// and the labour the initial rule forecasts on it (the factor prices take
// fractional powers of both).
void check_start(const KeyRules& c) {
    const Params& p = c.p;
    const SteadyState ss = steady_state(p);
    const double bss = ss.bss, KoverY = ss.KoverY, HoverC = ss.HoverC, CoverY = ss.CoverY;
    // Refuses zero, negative numbers, infinity and NaN alike. The ratios break down when bss
    // reaches its bound: with DELTAK = 0.2 it must stay below 1 / 0.8 = 1.25.
    auto good = [](double v) { return v > 0.0 && v < kInf; };
    if (!(good(KoverY) && good(HoverC) && good(CoverY)))
        c.fail({"bss_scale", "beta", "DELTAK", "DELTAH", "ALPHA", "JEI"},
               "no steady state for the initial conditions: with bss = bss_scale * beta[2] = " +
                   r(bss) + " the ratios KoverY = " + r(KoverY) + ", HoverC = " + r(HoverC) +
                   ", CoverY = " + r(CoverY) +
                   " must all be positive (bss must stay below 1 / (1 - DELTAK) and 1 / (1 - "
                   "DELTAH))");

    if (!(p.floor_l < p.lbar))
        c.fail({"floor_l", "lbar"}, "floor_l = " + r(p.floor_l) +
                                        " must lie below the time endowment lbar = " + r(p.lbar));

    // Bounds and rules come from the same call, so labour is tested on the very grid that belongs
    // to these starting rules.
    const IterationStart first = first_iteration(p);
    const double minK = first.bounds.minK;
    const double maxK = first.bounds.maxK;
    // Tested before the loop below, so the labour rule is evaluated at positive capital only. iniK
    // = 3 with kgrid_halfwidth = 3 starts the grid at 0 and is refused.
    if (!(minK > 0.0))
        c.fail({"kgrid_halfwidth", "iniK"},
               "the first capital grid starts at iniK - kgrid_halfwidth = " + r(minK) +
                   "; capital must be positive");
    // Evaluates the labour rule at the two ends of the grid in each aggregate state; the points
    // between them are not evaluated.
    for (int s = 1; s <= NAGG; ++s) {
        for (double K : {minK, maxK}) {
            const double L = forecast_capital_and_labour(first.rules, s, K).L;
            if (!(L > 0.0))
                c.fail({"coefL_init", "iniK", "kgrid_halfwidth"},
                       "the initial labour rule forecasts L = " + r(L) + " in aggregate state " +
                           std::to_string(s) + " at capital " + r(K) +
                           " of the first capital grid; wages and returns need positive "
                           "labour");
        }
    }
}

// The age profiles of utility and efficiency, and the panel's window.
void check_ages_and_panel(const KeyRules& c) {
    const Params& p = c.p;
    for (int a = 1; a <= NAGE; ++a) {
        const double wb = age_weight(p, a);
        if (!(wb > 0.0))
            c.fail({"wbeta_coef"}, "the age weight of the period utility is " + r(wb) + " at age " +
                                       std::to_string(a) + "; it must be positive at every age 1.." +
                                       std::to_string(NAGE));
    }
    // Stops before ret_age: efficiency matters here for working ages only, so a profile that falls
    // to zero or below from ret_age on is accepted.
    for (int j = 1; j < ret_age; ++j) {
        const double eta = efficiency_profile(p, j);
        if (!(eta > 0.0))
            c.fail({"eta_coef"}, "the age-efficiency profile is " + r(eta) + " at age " +
                                     std::to_string(j) +
                                     "; it must be positive at every working age 1.." +
                                     std::to_string(ret_age - 1));
    }

    // The kWindowHouseholds households of the panel extracts sit across the
    // boundary between the types, with households of both types outside
    // them; the panel may hold as few as NPUP - NAGE / 2 households.
    const double room = static_cast<double>(p.NPUP - NAGE / 2 - kWindowHouseholds);
    // Each type needs at least one household beyond the window. With room = 50 and pbetastat1 =
    // 0.99 the first product is 49.5 but the second only 0.5, so the setting is refused. A panel
    // smaller than the window makes room negative, and a share between 0 and 1 then fails the
    // first product.
    if (!(room * p.pbetastat1 >= 1.0 && room * (1.0 - p.pbetastat1) >= 1.0))
        c.fail({"pbetastat1", "NPUP"},
               "with NPUP = " + std::to_string(p.NPUP) + " and pbetastat1 = " + r(p.pbetastat1) +
                   " the " + std::to_string(kWindowHouseholds) +
                   "-household window of the panel extracts does not fit across the type "
                   "boundary: (NPUP - " +
                   std::to_string(NAGE / 2) + " - " + std::to_string(kWindowHouseholds) +
                   ") times pbetastat1 and times 1 - pbetastat1 must both be at least 1");
}

// The regressions estimate NCOEF coefficients from periods discard + 1..periods.
void check_length(const KeyRules& c) {
    const Params& p = c.p;
    // For example periods = 1100 and discard = 100 leave 999 observations. Exactly NCOEF
    // observations are admitted.
    if (!(p.periods - p.discard - 1 >= NCOEF))
        c.fail({"discard", "periods"},
               "discard = " + std::to_string(p.discard) + " with periods = " + std::to_string(p.periods) +
                   " leaves periods - discard - 1 = " + std::to_string(p.periods - p.discard - 1) +
                   " observations for the regressions; the rules' " + std::to_string(NCOEF) +
                   " coefficients need at least " + std::to_string(NCOEF));
}

// The impulse responses start from distinct periods of the statistics window.
void check_irf(const KeyRules& c) {
    const Params& p = c.p;
    // A horizon of 0 turns the impulse responses off, and irf_draws is then not looked at.
    if (p.irf_horizon == 0) return;
    // Period 1 is left out even when discard is 0 or 1, as no simulated period precedes it. With
    // periods = 10, discard = 0 gives the 9 periods 2..10 and discard = 5 the 6 periods 5..10. As
    // many draws as periods still pass, each starting from its own.
    const int first = p.discard > 2 ? p.discard : 2;
    const int span = p.periods - first + 1;
    if (p.irf_draws > span)
        c.fail({"irf_draws", "periods", "discard"},
               "irf_draws = " + std::to_string(p.irf_draws) + " start dates do not fit in the " +
                   std::to_string(span) + " periods " + std::to_string(first) + ".." + std::to_string(p.periods) +
                   " of the statistics window; the impulse responses start from distinct periods");
}

// The analyses that follow single simulated households need the panel: the
// histogram carries masses, not households.
void check_method(const KeyRules& c) {
    const Params& p = c.p;
    // Only the histogram method is restricted. In the tests below `method` is the first key, so
    // the message points at its line when the file sets it, and otherwise at the line that asks
    // for the analysis.
    if (p.method != SimulationMethod::histogram) return;
    if (p.distribution)
        c.fail({"method", "distribution"},
               "the distribution is taken over the panel's household-periods, so it needs method = \"panel\"");
    if (p.irf_horizon > 0)
        c.fail({"method", "irf_horizon"},
               "the impulse responses step the panel's households on, so they need method = \"panel\"");
    if (p.entry_values)
        c.fail({"method", "entry_values"},
               "the entry values are taken over the panel's newborns, so they need method = \"panel\"");
}

// The data profiles are drawn against the distribution's age profiles.
void check_data_profiles(const KeyRules& c) {
    const Params& p = c.p;
    // An empty name means that no comparison is wanted. Together with check_method this also rules
    // out data profiles with the histogram: they need the distribution, which that method refuses.
    if (!p.data_profiles.empty() && !p.distribution)
        c.fail({"data_profiles", "distribution"},
               "data_profiles compares the model's age profiles of the distribution with the data, so "
               "it needs distribution = true");
}

// The files a configuration names, taken from `folder` when relative.
Params anchored(Params p, const std::filesystem::path& folder) {
    // The emptiness test has to come first, because an empty path counts as relative and would
    // turn into the folder itself. From /work, folder "runs" and the name "data/../p.csv" give
    // "/work/runs/p.csv". An absolute name is left alone, so anchoring a second time changes
    // nothing.
    if (!p.data_profiles.empty() && std::filesystem::path(p.data_profiles).is_relative())
        p.data_profiles = std::filesystem::absolute(folder / p.data_profiles).lexically_normal().string();
    return p;
}

}  // namespace

// The first failure throws, so a user sees one problem at a time. The order matters for check_irf:
// check_length has by then made sure that periods lie beyond discard, which keeps its span of
// start dates positive.
void check_parameters(const ParameterRead& read, const std::string& name) {
    const KeyRules c{read.params, read.lines, name};
    check_houses(c);
    check_grids(c);
    check_start(c);
    check_ages_and_panel(c);
    check_length(c);
    check_irf(c);
    check_method(c);
    check_data_profiles(c);
}

// A relative data file is looked up beside the configuration file, not in the folder the program
// was started from. A bare file name has no parent path, so "." stands in for it.
Params read_config(const std::filesystem::path& file, const Params& base) {
    const ParameterRead read = read_parameters(file, base);
    check_parameters(read, file.string());
    return anchored(read.params, file.has_parent_path() ? file.parent_path() : std::filesystem::path("."));
}

// A text has no folder of its own, so relative names are taken from the current folder; `name`
// serves to label the messages.
Params parse_config(std::string_view text, const std::string& name, const Params& base) {
    const ParameterRead read = parse_parameters(text, name, base);
    check_parameters(read, name);
    return anchored(read.params, ".");
}

// Goes through the same checks as a file, so single settings cannot bring in a combination that a
// file would be refused for. Relative names again start from the current folder.
Params apply_config_settings(const std::vector<ConfigSetting>& settings, const std::string& name,
                             const Params& base) {
    const ParameterRead read = apply_parameter_settings(settings, name, base);
    check_parameters(read, name);
    return anchored(read.params, ".");
}

}  // namespace olg
