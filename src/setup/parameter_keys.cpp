/*
 * Ties the members of Params to their place in the parameter file: table, key, kind of value,
 * accepted range with its reason, description, and accessors that reach the member in a given
 * Params. The macros build these entries as compile-time constants, so the table holds no
 * parameter values itself. Static assertions then compare the number of entries with the number of
 * members of Params, and check that the keys of a table stand together and that their table has a
 * description. The two functions at the end hand out read-only views of the entries and of the
 * table descriptions, both in file order.
 */
#include "setup/parameter_keys.hpp"

#include <array>
#include <iterator>
#include <type_traits>
#include <utility>

#include "setup/grids.hpp"

namespace olg {

namespace {

using io::above;
using io::any_finite;
using io::at_least;
using io::between;
using io::open_unit;
using io::persistence;
using io::rate;
using io::share;
using io::Type;
// Serves as an open end in a range. The two flags of between tell whether each end belongs to the
// range: M takes (0, 1], so 1 passes and 0 does not. For hdown the lower end is -kInf, because a
// negative value is meaningful: hdown = -1 makes the smallest house (1 + 1) iniH = 2 iniH, while
// hdown = 1 would make it 0 and is excluded.
constexpr double kInf = io::kInf;

// Presents a scalar as a run of one element, so that scalars and arrays are reached through the
// same accessor type. The span points at the member itself: writing through it changes the Params
// it came from, and it must not outlive that object.
std::span<double> span_of(double& x) { return {&x, 1}; }
template <std::size_t N>
std::span<double> span_of(std::array<double, N>& a) {
    // The array converts to a span over its own storage, with N elements, so the length a caller
    // sees follows the declared size of the member and needs no separate entry in the table.
    return a;
}
// The reference must bind to a real int, which keeps other kinds of member out: a bool or an
// enumeration passed here does not compile. Those members go through OLG_FLAG and OLG_CHOICE,
// which have accessors of their own.
std::span<int> span_of(int& x) { return {&x, 1}; }
template <std::size_t N>
std::span<int> span_of(std::array<int, N>& a) {
    // As with the real arrays, this is a view and not a copy, so a change made through the span
    // lands in the member.
    return a;
}

// The key is the spelling of the member, so renaming a member of Params also renames its key in
// the parameter file. The value after doc tells whether the member is an array, worked out from
// its declared type: false for M, a plain double, and true for beta, an array with one value per
// type. An array still has a single entry with a single range. The lambda captures nothing and
// receives the Params as an argument, so one constant table serves every Params object.
#define OLG_REAL(table, member, range, doc)                                                      \
    ParameterField {                                                                           \
        table, #member, Type::real, range, doc, !std::is_same_v<decltype(Params::member), double>, \
            [](Params& p) { return span_of(p.member); }                                          \
    }
// The initialisers are positional, so their order must follow the declaration of ParameterField.
// The nullptr fills the place where OLG_REAL puts its accessor, and the integer accessor comes
// after it. A new field placed among these in ParameterField would shift the values behind it, so
// such a change has to be carried through every positional macro here.
#define OLG_INT(table, member, range, doc)                                                   \
    ParameterField {                                                                       \
        table, #member, Type::integer, range, doc, !std::is_same_v<decltype(Params::member), int>, \
            nullptr, [](Params& p) { return span_of(p.member); }                             \
    }
// An integer whose key differs from its member (a key name shared by tables).
#define OLG_INT_AS(table, key, member, range, doc)                                 \
    ParameterField {                                                              \
        table, key, Type::integer, range, doc, false, nullptr,                    \
            [](Params& p) { return span_of(p.member); }                           \
    }
// A choice is exchanged as an int: the getter returns the numeric value of the enumerator and the
// setter casts an int back, so passing 1 stores the enumerator whose value is 1. For a position in
// names to select the intended enumerator, the names must stand in the order of the enumerator
// values, counted from 0. The setter casts without looking at the number, so its caller must pass
// only values that have an enumerator. The three nullptr entries keep the positions ahead of names
// empty.
#define OLG_CHOICE(table, member, names, doc)                                                 \
    ParameterField {                                                                        \
        table, #member, Type::name, any_finite(""), doc, false, nullptr, nullptr, nullptr, names, \
            [](const Params& p) { return static_cast<int>(p.member); },                       \
            [](Params& p, int i) { p.member = static_cast<decltype(Params::member)>(i); }      \
    }

// A file named by the run (a path, taken from the parameter file's folder).
#define OLG_TEXT(table_name, member, meaning, when_absent)                                          \
    ParameterField {                                                                                \
        .table = table_name, .key = #member, .type = Type::text, .range = any_finite(""), .doc = meaning, \
        .text = [](Params& p) { return &p.member; }, .absent = when_absent                           \
    }

// Designated initialisers set just the fields that matter here and leave the ones between at their
// defaults, but they must keep the declaration order of ParameterField. The macro parameters are
// called table_name and meaning for a reason: a parameter called table or doc would also be
// replaced inside the designators .table and .doc, and the entry would no longer compile. The
// accessor returns the address of the bool, so a caller reads and writes the flag in place.
#define OLG_FLAG(table_name, member, meaning)                                                       \
    ParameterField {                                                                                \
        .table = table_name, .key = #member, .type = Type::flag, .range = any_finite(""), .doc = meaning, \
        .flag = [](Params& p) { return &p.member; }                                                 \
    }

// The texts of the grid sizes name their limits.
static_assert(kMaxNB == 999 && kMaxNH == 63 && kBytesPerHouseholdState == 13 && kMaxHouseholdStates == 1e9 &&
                  NAGE == 70 && NS == 42,
              "the texts of NB, NH and NK in kFields state these limits");

// Every member of Params, in the order of the file. Each range says in one
// line why values outside it are rejected.
constexpr ParameterField kFields[] = {
    OLG_REAL("technology", ALPHA,
             open_unit("at 0 or 1 capital or labour earns nothing (the factor prices use ALPHA "
                       "and 1 - ALPHA as exponents)"),
             "capital share of output in the production function"),
    OLG_REAL("technology", DELTAK,
             rate("1 - DELTAK, the capital left after a year, must be positive"),
             "depreciation rate of capital, per year"),
    OLG_REAL("technology", DELTAH,
             rate("1 - DELTAH, the house left after a year, must be positive"),
             "depreciation rate of houses, per year"),
    OLG_REAL("technology", COSTH, at_least(0.0, "a moving cost cannot be a subsidy"),
             "cost of changing house, as a share of the current house (DELTAH + COSTH must stay "
             "below 1)"),
    OLG_REAL("technology", FRACH, share("it is a share"),
             "recorded in FRACH.txt; no formula uses it"),

    OLG_REAL("credit", M,
             between(0.0, false, 1.0, true,
                     "a loan-to-value limit is a share of the house; at 0 every debt point "
                     "of the grid (0 up to M times the largest house) collapses onto 0"),
             "loan-to-value limit: largest debt as a share of the house owned next year"),
    OLG_REAL("credit", minco, share("it is a share of the present value of income"),
             "largest debt as a share of the present value of future income (of the remaining "
             "pensions for retirees)"),
    OLG_REAL("credit", rpremium,
             at_least(0.0, "a negative premium would make debt cheaper than savings"),
             "premium added to the gross interest rate on debt"),

    OLG_REAL("government", pension, at_least(0.0, "a pension is an income"),
             "pension of every retiree, per year, in model units of output"),
    OLG_REAL("government", wbequest,
             at_least(0.0, "a negative weight would make leaving wealth a bad"),
             "weight of the bequest term in the utility of the last age"),

    OLG_REAL("preferences", lbar,
             above(0.0, "the time endowment enters the utility through its logarithm"),
             "time endowment per year, labour plus leisure"),
    OLG_REAL("preferences", beta,
             above(0.0,
                   "a discount factor must be positive (lives are finite, so above 1 is "
                   "allowed)"),
             "discount factor per year of patience type 1 (impatient) and type 2 (patient)"),
    OLG_REAL("preferences", sigma, above(0.0, "the curvature of the utility must be positive"),
             "curvature of the period utility of each type; exactly 1 gives logarithmic utility"),
    OLG_REAL("preferences", JEI,
             above(0.0, "the weight enters the tenant utility through its logarithm"),
             "weight of housing services in the period utility (every age)"),
    OLG_REAL("preferences", tau,
             above(0.0, "the weight enters the worker utility through its logarithm"),
             "weight of leisure in the period utility (every age)"),
    OLG_REAL("preferences", wrent,
             above(0.0, "rented housing services enter the tenant utility through a logarithm"),
             "housing services per unit of rented housing (every age)"),
    OLG_REAL("preferences", wbeta_coef,
             any_finite("every coefficient must be a number (the weight must also be positive at "
                        "every age)"),
             "age weight of the period utility, w0 + w1 a + w2 a^2 + w3 a^3 + w4 a^4 at model "
             "age a, positive at every age"),

    OLG_REAL("income", sigma_z, above(0.0, "a standard deviation must be positive"),
             "unconditional standard deviation of log income"),
    OLG_REAL("income", rho_z, persistence("the income process must be stationary"),
             "persistence of log income, per year"),
    OLG_REAL("income", mean_y, above(0.0, "an income level must be positive"),
             "mean income level (recorded in mean_y.txt)"),
    OLG_REAL("income", y_width,
             above(0.0, "a zero width would put the three income states on one point"),
             "half-width of the income grid, in unconditional standard deviations"),
    OLG_REAL("income", eta_coef,
             any_finite("every coefficient must be a number (the profile must also be positive "
                        "at every working age)"),
             "age-efficiency profile of workers, e0 + e1 j + e2 j^2 at working age j, positive "
             "at every working age (normalised to a population mean of 1)"),

    OLG_REAL("aggregate", rho_a, persistence("the productivity process must be stationary"),
             "persistence of log aggregate productivity, per year"),
    OLG_REAL("aggregate", sigma_a, above(0.0, "a standard deviation must be positive"),
             "unconditional standard deviation of log aggregate productivity"),
    OLG_REAL("aggregate", a_width,
             above(0.0, "a zero width would put the seven productivity states on one point"),
             "half-width of the productivity grid, in unconditional standard deviations"),
    OLG_INT_AS("aggregate", "seed", aggregate_seed,
               between(0.0, true, kMaxSeed, true, "seeds are numbered 0 to 10^6"),
               "seed of the aggregate productivity history: 0 gives the calibrated history, any "
               "other value another reproducible history (the households' draws stay)"),

    OLG_INT("population", NPUP,
            between(600.0, true, 999999.0, true,
                    "the panel (which the rounding of the 70 age counts puts within 35 of "
                    "NPUP) must hold the 300-household window of the panel extracts with room "
                    "on both sides of the type boundary, so at least twice the window; N.txt "
                    "and NPUP.txt hold it in six columns"),
            "target number of simulated households (the panel holds the rounded count of each "
            "age, within 35 of it)"),
    OLG_REAL("population", pbetastat1,
             open_unit("both patience types must be present (household 1 is tracked as type 1, "
                       "household guy2 as type 2)"),
             "population share of patience type 1 (impatient)"),
    OLG_INT_AS("population", "seed", population_seed,
               between(0.0, true, kMaxSeed, true, "seeds are numbered 0 to 10^6"),
               "seed of the panel's draws of deaths and incomes: 0 gives the calibrated panel, "
               "any other value another reproducible panel (the aggregate history stays)"),

    OLG_REAL("grids", MAX_S, above(0.0, "the savings end of the debt grid must lie below zero"),
             "largest savings on the debt grid of each type, in model units of output"),
    OLG_REAL("grids", iniH, above(0.0, "the house grid is built around it"),
             "centre of the house grid and the house every household starts with"),
    OLG_REAL("grids", hup,
             any_finite("it must be a number (the largest house must also exceed the smallest)"),
             "upward spread of the house grid of each type: largest house (1 + hup) iniH, above "
             "the smallest"),
    OLG_REAL("grids", hdown,
             between(-kInf, false, 1.0, false,
                     "the smallest house (1 - hdown) iniH must be positive: owning means owning "
                     "something"),
             "downward spread of the house grid of each type: smallest house (1 - hdown) iniH"),
    OLG_REAL("grids", Hmin_factor, above(0.0, "a grid of houses lies above zero"),
             "lower end of the aggregate housing grid, as a share of iniH, not above Hmax_factor"),
    OLG_REAL("grids", Hmax_factor, above(0.0, "a grid of houses lies above zero"),
             "upper end of the aggregate housing grid, as a share of iniH (it also splits the "
             "debt grid into savings and debt points)"),
    OLG_REAL("grids", debt_curvature,
             above(0.0, "only a positive exponent spreads the savings points from zero to MAX_S"),
             "exponent that crowds the savings points of the debt grid towards zero"),
    OLG_INT("grids", NB,
            between(kMinNB, true, kMaxNB, true,
                    "a debt grid holds a savings point, zero and a debt point, and a debt node is "
                    "written in the 3 columns of the pol_b files"),
            "points of the debt grid of each type: savings points, zero, then evenly spaced debt "
            "points (the household's tables hold the larger type's points for both); at most 999, "
            "the most the 3 columns of a debt node in the pol_b files hold"),
    OLG_INT("grids", NH,
            between(kMinNH, true, kMaxNH, true,
                    "a house grid holds no house, the smallest and the largest house (its spacing "
                    "divides by NH - 2), and the simulation's policy entry keeps a house node in 6 "
                    "bits"),
            "points of the house grid of each type: no house, then NH - 1 evenly spaced sizes from "
            "the smallest to the largest house; at most 63, the most the 6 bits of a house node in "
            "the simulation's 16-bit policy entry hold"),
    OLG_INT("grids", NK, at_least(kMinNK, "the capital grid runs from its lower to its upper bound"),
            "points of the aggregate capital grid, evenly spaced between the iteration's bounds; "
            "the policy files show the middle point (NK + 1) / 2, the lower of the two middle "
            "points for an even NK. The household's tables take 13 bytes per state (70 ages x 42 "
            "states x NK x the larger NH x the larger NB), and at most 1e9 states are admitted"),

    OLG_REAL("initial", iniK, above(0.0, "capital must be positive"),
             "initial aggregate capital: the savings of every household when a simulation "
             "starts"),
    OLG_REAL("initial", bss_scale, above(0.0, "the steady-state discount factor must be positive"),
             "steady-state discount factor of the initial conditions, as a share of beta[2]"),

    OLG_REAL("simulation", floor_c, above(0.0, "a floor on consumption must be positive"),
             "lowest consumption of any choice: an infeasible choice is floored here, which the "
             "utility turns into a very low but finite value"),
    OLG_REAL("simulation", floor_l,
             above(0.0, "a floor on labour must be positive (and below the time endowment)"),
             "lowest labour of a worker in the simulation, in the unit of lbar and below it"),
    OLG_REAL("simulation", floor_l_policy,
             above(0.0, "a floor on reported labour must be positive (and below the time endowment)"),
             "lowest labour reported in the labour policy files (the solution itself puts no "
             "bound on labour)"),
    OLG_REAL("simulation", bequest_inherit, share("it is a share"),
             "share of a dead household's debt and house that its successor keeps"),
    OLG_REAL("simulation", bequest_pool, share("it is a share"),
             "share of a dead household's debt net of its house that is spread over all "
             "households"),
    OLG_INT("simulation", periods,
            between(kMinPeriods, true, kMaxPeriods, true,
                    "the seed words of the death corrections (period times age times 4315) must "
                    "stay below 2^31, and the panel needs more than the 100 periods of its "
                    "per-household records"),
            "simulated periods (years); period 1 holds the initial values, and the records of "
            "single households cover the last 100"),
    OLG_INT("simulation", discard, at_least(1.0, "period 1 holds only the initial values"),
            "periods before the statistics window: statistics, head counts and means cover "
            "periods discard..periods, the regressions periods discard + 1..periods "
            "(periods - discard - 1 observations, at least 14)"),
    OLG_CHOICE("simulation", method, kSimulationMethodNames,
               "how the households are simulated: \"panel\" steps the drawn panel of "
               "households; \"histogram\" carries the mass of households over age, patience "
               "type, income state, house node and debt node through the same aggregate "
               "history, a debt choice between two nodes split between them so that its mean "
               "is kept (no sampling noise; the files of single households are not written)"),

    OLG_REAL("rules", coefK_init, any_finite("every coefficient must be a number"),
             "initial rule for next year's capital: 7 intercepts, then 7 slopes on current "
             "capital (aggregate states 1..7)"),
    OLG_REAL("rules", coefL_init,
             any_finite("every coefficient must be a number (the forecast labour must also be "
                        "positive on the first capital grid)"),
             "initial rule for aggregate labour: 7 intercepts, then 7 slopes on current capital "
             "(aggregate states 1..7); its forecast must be positive on the first capital grid"),
    OLG_REAL("rules", kgrid_halfwidth, above(0.0, "the points of the capital grid must rise"),
             "first aggregate capital grid: from iniK - kgrid_halfwidth to iniK + "
             "kgrid_halfwidth"),

    OLG_REAL("iteration", tolerance, above(0.0, "the rules can move by no less than 0"),
             "with criterion = \"coefficients\", stop when the rules move by less than this "
             "(the larger of the summed absolute changes of the 14 coefficients of each rule)"),
    OLG_INT("iteration", max_iter, at_least(1.0, "a run solves and simulates at least once"),
            "largest number of iterations"),
    OLG_REAL("iteration", damping,
             between(0.0, false, 1.0, true, "a weight; at 0 the rules would never move"),
             "weight of the new estimate in the damped rule"),
    OLG_REAL("iteration", bounds_weight, share("it is a weight"),
             "weight of the simulated capital range in the next capital-grid bounds"),
    OLG_CHOICE("iteration", criterion, kStopCriterionNames,
               "what the stopping rule measures: \"coefficients\" stops when the coefficient "
               "distance is below tolerance, \"forecast\" when the forecasts of both rules, at "
               "every aggregate state and point of the iteration's capital grid, move by a "
               "relative change below forecast_tolerance"),
    OLG_REAL("iteration", forecast_tolerance,
             above(0.0, "a relative change can be no less than 0"),
             "largest relative change of the forecasts (0.001 is 0.1 %) at which the "
             "\"forecast\" criterion stops"),
    OLG_CHOICE("iteration", gain, kGainScheduleNames,
               "weight of the new estimate in the damped rule by iteration: \"constant\" is "
               "damping throughout, \"decreasing\" is damping up to iteration gain_start and "
               "damping * gain_start / iteration after it"),
    OLG_INT("iteration", gain_start, at_least(1.0, "iterations are counted from 1"),
            "with gain = \"decreasing\", the last iteration at the full weight damping"),

    OLG_INT("accuracy", out_of_sample_periods,
            between(0.0, true, kMaxOutOfSample, true,
                    "0 turns the check off; the check runs in time proportional to its length, "
                    "so it is capped at a million periods"),
            "periods simulated after the loop with the final policies and rules, from the last "
            "period's households (with the histogram method, their mass), on a fresh aggregate "
            "history, to measure the rules' errors out of sample (0: none)"),
    OLG_INT_AS("accuracy", "seed", accuracy_seed,
               between(0.0, true, kMaxSeed, true, "seeds are numbered 0 to 10^6"),
               "seed of the aggregate history and the households' draws of the out-of-sample "
               "periods"),
    OLG_FLAG("analysis", distribution,
             "write distribution.csv and summary.json's distribution.*: Gini coefficient, top "
             "shares and percentiles of net worth, financial wealth, consumption and housing over "
             "the household-periods of the statistics window, by age group and patience type, the "
             "loan-to-value ratios of owners with debt and the ownership rate (keeps 42 bytes a "
             "household-period, 380 MB for 9001 households)"),
    OLG_INT("analysis", irf_horizon,
            between(0.0, true, kMaxIrfHorizon, true,
                    "0 turns the responses off; each period of each path steps every household, so "
                    "the horizon is capped at 1000"),
            "periods of the impulse responses to the aggregate shock written to irf.csv: from "
            "irf_draws start dates of the statistics window, a baseline path and the same path "
            "with the aggregate state one step up (or down) in its first period, on common draws "
            "(0: none)"),
    OLG_INT("analysis", irf_draws,
            at_least(2.0, "a standard error across start dates needs two of them; at most one "
                          "start date per period of the statistics window"),
            "start dates of the impulse responses, evenly spaced over the statistics window"),
    OLG_TEXT("analysis", data_profiles,
             "a CSV file of age profiles of data (columns age, figure, value; real ages 20 to 89; "
             "the figures of age_profiles.csv) to draw the model's profiles against, and their "
             "distance in summary.json's data_profiles; needs distribution = true; a relative path "
             "is taken from the parameter file's folder",
             "none"),
    OLG_FLAG("analysis", entry_values,
             "write entry_values.csv: the mean value of the newborns of the statistics window by "
             "patience type and income state, the solved value of age 1 at the house, debt and "
             "capital each newborn enters with, and the group's share of the newborns; olgsim "
             "compare reads it"),
};

#undef OLG_REAL
#undef OLG_INT
#undef OLG_INT_AS
#undef OLG_CHOICE
#undef OLG_FLAG
#undef OLG_TEXT

// The names must be spelled exactly as in the first argument of the entries in kFields, since the
// two lists are matched by text and not by position. The tables stand here in the same order as
// their keys do there, which is kept by hand: the check below does not compare the order. It also
// looks only from the keys to the tables, so a description without any keys would compile. A new
// table needs a line here and its keys in one block of kFields.
constexpr ParameterTable kTables[] = {
    {"technology", "production and housing technology"},
    {"credit", "borrowing limits and the price of debt"},
    {"government", "pensions and bequests"},
    {"preferences", "utility; per-type arrays hold type 1 (impatient), then type 2 (patient)"},
    {"income", "idiosyncratic income and the age profile of efficiency"},
    {"aggregate", "aggregate productivity"},
    {"population", "the simulated panel"},
    {"grids", "house and debt grids; per-type arrays hold type 1, then type 2"},
    {"initial", "initial conditions of every simulation"},
    {"simulation", "rules of the simulated economy"},
    {"rules", "forecasting rules and the first capital grid"},
    {"iteration", "controls of the equilibrium iteration"},
    {"accuracy", "checks of the final rules beyond the regression sample"},
    {"analysis", "analyses of the converged economy, written beside the run's files; each off by default"},
};

// Counts the members of an aggregate: the largest number of initializers
// of any type that a brace initialisation accepts.
struct AnyMember {
    // T is deduced from the member being initialised, so the same object can stand for a double,
    // an int, an enumeration or a whole std::array. Because it converts straight to the array
    // type, an array member takes one initialiser and counts once, however many elements it has.
    // That matches kFields, where an array has one entry.
    template <class T>
    operator T() const;  // only named in unevaluated contexts
};
template <class T, std::size_t... I>
constexpr bool brace_initializable(std::index_sequence<I...>) {
    // The pack expands to one AnyMember per index: for indices 0, 1, 2 the test is whether
    // T{AnyMember{}, AnyMember{}, AnyMember{}} is valid. The index itself is discarded by the
    // comma and serves only to drive the expansion. Since T is a template parameter, an
    // initialisation with too many values makes the requires expression false instead of stopping
    // the build. Too few values are accepted, because the remaining members take their defaults.
    return requires { T{(static_cast<void>(I), AnyMember{})...}; };
}
template <class T, std::size_t N = 0>
constexpr std::size_t member_count() {
    // Tries one more initialiser than the N already accepted and recurses until one is refused.
    // For a struct of 7 doubles such as InitialConditions, 1 to 7 are accepted and 8 is refused,
    // so the result is 7. The if has to be constexpr: with a plain if the recursive call would be
    // instantiated even after a refusal, and the recursion would never end. The count holds for
    // aggregates only, because with a constructor of its own T would have its braces matched
    // against constructors and not members.
    if constexpr (brace_initializable<T>(std::make_index_sequence<N + 1>{}))
        return member_count<T, N + 1>();
    else
        return N;
}

// Compares numbers, not names, so a member of Params and its entry in kFields have to be added or
// removed together. Entries whose key differs from the member, such as the three seeds, count like
// the others. Params must remain an aggregate for the count to mean anything.
static_assert(member_count<Params>() == std::size(kFields),
              "every member of Params needs its key in kFields (setup/parameter_keys.cpp)");

// The keys of one table follow each other, and every table is described.
constexpr bool tables_are_contiguous() {
    // Starts at the second entry because each one is compared with its predecessor. A change of
    // table opens a new block, and the name of that block must not have occurred before. In
    // kFields the first change is at index 5, where M opens "credit" after the five keys of
    // "technology".
    for (std::size_t i = 1; i < std::size(kFields); ++i) {
        // Held as a string_view so that the comparisons below go by the characters of the name and
        // not by the address of a literal.
        const std::string_view t = kFields[i].table;
        if (t == kFields[i - 1].table) continue;
        // The bound j + 1 < i stops at entry i - 2, since entry i - 1 is already known to differ.
        // For the tables technology, credit, technology, the entry at i = 2 differs from credit, j
        // = 0 then finds technology again, and the result is false. For i = 1 the loop does not
        // run.
        for (std::size_t j = 0; j + 1 < i; ++j)
            if (t == kFields[j].table) return false;
    }
    // The second condition is independent of the first: each key must belong to a table listed in
    // kTables. It is checked for every entry, not once per block, which costs nothing at run time
    // because the function is evaluated by the assertion during the build.
    for (const ParameterField& f : kFields) {
        bool described = false;
        // Once a match is found, described stays true for the rest of the loop, so the position of
        // the table in kTables does not matter. Only the name takes part; the text is bound but
        // not used.
        for (const auto& [name, text] : kTables)
            described = described || f.table == std::string_view(name);
        if (!described) return false;
    }
    return true;
}
// This also fires when the keys are in order but one of them names a table that kTables does not
// list, so a misspelt table name in either list is worth looking for when the build stops here.
static_assert(tables_are_contiguous(), "the keys of a table must follow each other in kFields");

}  // namespace

// The span views a constant array with static storage, so it stays valid for the whole run and the
// caller owns nothing. A key alone does not identify an entry: "seed" occurs in aggregate,
// population and accuracy, so a lookup needs the table as well. The type of an entry tells which
// accessor its macro has filled in. A range covers one field by itself; conditions that join
// several parameters, such as DELTAH + COSTH below 1, appear in these entries only as text.
std::span<const ParameterField> parameter_fields() { return kFields; }

// Follows the order in which the tables occur in parameter_fields(), so walking both together
// gives each table's description followed by its block of keys. This view too is constant and
// valid for the whole run.
std::span<const ParameterTable> parameter_tables() { return kTables; }

}  // namespace olg
