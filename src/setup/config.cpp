#include "setup/config.hpp"

#include <toml++/toml.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <map>
#include <span>
#include <sstream>
#include <type_traits>
#include <utility>

#include "equilibrium/rules.hpp"
#include "equilibrium/solve_equilibrium.hpp"
#include "household/budget.hpp"
#include "io/errors.hpp"
#include "setup/config_settings.hpp"
#include "setup/grids.hpp"
#include "setup/model_setup.hpp"

namespace olg {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The admissible values of a key: lo < x < hi, with either end included
// when its flag is set. NaN is never admitted, nor an infinity.
struct Range {
    double lo;
    bool lo_in;
    double hi;
    bool hi_in;
    const char* why;  // the reason, shown when a value falls outside

    bool admits(double x) const { return (lo_in ? x >= lo : x > lo) && (hi_in ? x <= hi : x < hi); }
};

constexpr Range between(double lo, bool lo_in, double hi, bool hi_in, const char* why) {
    return {lo, lo_in, hi, hi_in, why};
}
constexpr Range above(double lo, const char* why) { return {lo, false, kInf, false, why}; }
constexpr Range at_least(double lo, const char* why) { return {lo, true, kInf, false, why}; }
constexpr Range share(const char* why) { return {0.0, true, 1.0, true, why}; }
constexpr Range any_finite(const char* why) { return {-kInf, false, kInf, false, why}; }
constexpr Range open_unit(const char* why) { return {0.0, false, 1.0, false, why}; }
constexpr Range rate(const char* why) { return {0.0, true, 1.0, false, why}; }
constexpr Range persistence(const char* why) { return {-1.0, false, 1.0, false, why}; }

// One key of the parameter file: a real, an array of reals, an integer or
// a choice among names (an enumeration member of Params).
struct Field {
    const char* table;
    const char* key;
    std::span<double> (*reals)(Params&);  // set for a real or an array of reals
    std::span<int> (*integer)(Params&);   // set for an integer or an array of integers
    bool array;
    Range range;
    const char* doc;  // meaning and unit, one line
    // Set for a choice: the names in the order of the enumeration, and the
    // member's position among them.
    std::span<const char* const> choices = {};
    int (*get_choice)(const Params&) = nullptr;
    void (*set_choice)(Params&, int) = nullptr;
};

std::span<double> span_of(double& x) { return {&x, 1}; }
template <std::size_t N>
std::span<double> span_of(std::array<double, N>& a) {
    return a;
}
std::span<int> span_of(int& x) { return {&x, 1}; }
template <std::size_t N>
std::span<int> span_of(std::array<int, N>& a) {
    return a;
}

#define OLG_REAL(table, name, range, doc)                                 \
    Field {                                                               \
        table, #name, [](Params& p) { return span_of(p.name); }, nullptr, \
            !std::is_same_v<decltype(Params::name), double>, range, doc   \
    }
#define OLG_INT(table, name, range, doc)                                       \
    Field {                                                                    \
        table, #name, nullptr, [](Params& p) { return span_of(p.name); },      \
            !std::is_same_v<decltype(Params::name), int>, range, doc           \
    }
#define OLG_CHOICE(table, name, names, doc)                                            \
    Field {                                                                            \
        table, #name, nullptr, nullptr, false, any_finite(""), doc, names,             \
            [](const Params& p) { return static_cast<int>(p.name); },                  \
            [](Params& p, int i) { p.name = static_cast<decltype(Params::name)>(i); } \
    }

// The texts of the grid sizes name their limits.
static_assert(kMaxNB == 999 && kMaxNH == 63 && kBytesPerHouseholdState == 13 && kMaxHouseholdStates == 1e9 &&
                  NAGE == 70 && NS == 42,
              "the texts of NB, NH and NK in kFields state these limits");

// Every member of Params, in the order of the file. Each range says in one
// line why values outside it are rejected.
constexpr Field kFields[] = {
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
};

#undef OLG_REAL
#undef OLG_INT
#undef OLG_CHOICE

constexpr std::pair<const char*, const char*> kTables[] = {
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
};

// Counts the members of an aggregate: the largest number of initializers
// of any type that a brace initialisation accepts.
struct AnyMember {
    template <class T>
    operator T() const;  // only named in unevaluated contexts
};
template <class T, std::size_t... I>
constexpr bool brace_initializable(std::index_sequence<I...>) {
    return requires { T{(static_cast<void>(I), AnyMember{})...}; };
}
template <class T, std::size_t N = 0>
constexpr std::size_t member_count() {
    if constexpr (brace_initializable<T>(std::make_index_sequence<N + 1>{}))
        return member_count<T, N + 1>();
    else
        return N;
}

static_assert(member_count<Params>() == std::size(kFields),
              "every member of Params needs its key in kFields (setup/config.cpp)");

// The keys of one table follow each other, and every table is described.
constexpr bool tables_are_contiguous() {
    for (std::size_t i = 1; i < std::size(kFields); ++i) {
        const std::string_view t = kFields[i].table;
        if (t == kFields[i - 1].table) continue;
        for (std::size_t j = 0; j + 1 < i; ++j)
            if (t == kFields[j].table) return false;
    }
    for (const Field& f : kFields) {
        bool described = false;
        for (const auto& [name, text] : kTables)
            described = described || f.table == std::string_view(name);
        if (!described) return false;
    }
    return true;
}
static_assert(tables_are_contiguous(), "the keys of a table must follow each other in kFields");

// A real with the fewest digits that read back as the same binary64 value,
// always in a form TOML reads as a real (1.0, not 1).
std::string real_text(double x) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, x);
    std::string s(buf, r.ptr);
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s;
}

std::string range_text(const Range& r, bool integer) {
    auto num = [&](double x) {
        if (integer) return std::to_string(static_cast<long long>(x));
        char buf[64];
        const auto res = std::to_chars(buf, buf + sizeof buf, x);
        return std::string(buf, res.ptr);
    };
    const bool has_lo = r.lo != -kInf, has_hi = r.hi != kInf;
    if (!has_lo && !has_hi) return "a finite number";
    if (!has_hi) return std::string(r.lo_in ? ">= " : "> ") + num(r.lo);
    if (!has_lo) return std::string(r.hi_in ? "<= " : "< ") + num(r.hi);
    return std::string("in ") + (r.lo_in ? "[" : "(") + num(r.lo) + ", " + num(r.hi) +
           (r.hi_in ? "]" : ")");
}

// A comment of one or more lines, broken between words before column 90;
// the closing remark stays on one line.
std::string comment(std::string_view text, std::string_view closing) {
    std::string out, line = "#";
    auto add = [&](std::string_view word) {
        if (line.size() > 1 && line.size() + 1 + word.size() > 89) {
            out.append(line).push_back('\n');
            line.resize(1);  // back to the opening "#"
        }
        line.push_back(' ');
        line.append(word);
    };
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find(' ', pos);
        if (end == std::string_view::npos) end = text.size();
        add(text.substr(pos, end - pos));
        pos = end + 1;
    }
    add(closing);
    out.append(line).push_back('\n');
    return out;
}

const Field* find_field(std::string_view table, std::string_view key) {
    for (const Field& f : kFields)
        if (table == f.table && key == f.key) return &f;
    return nullptr;
}

const Field* find_key_anywhere(std::string_view key) {
    for (const Field& f : kFields)
        if (key == f.key) return &f;
    return nullptr;
}

bool is_table_name(std::string_view t) {
    for (const auto& [name, text] : kTables)
        if (t == name) return true;
    return false;
}

std::string table_list() {
    std::string s;
    for (const auto& [name, text] : kTables)
        s += std::string(s.empty() ? "" : ", ") + "[" + name + "]";
    return s;
}

// The names of a choice, quoted as the file writes them.
std::string choice_list(const Field& f) {
    std::string s;
    for (const char* c : f.choices) s += std::string(s.empty() ? "\"" : ", \"") + c + "\"";
    return s;
}

std::string keys_of(std::string_view table) {
    std::string s;
    for (const Field& f : kFields)
        if (table == f.table) s += std::string(s.empty() ? "" : ", ") + f.key;
    return s;
}

const char* type_name(const toml::node& n) {
    switch (n.type()) {
        case toml::node_type::string:
            return "a string";
        case toml::node_type::integer:
            return "an integer";
        case toml::node_type::floating_point:
            return "a real number";
        case toml::node_type::boolean:
            return "a boolean";
        case toml::node_type::date:
            return "a date";
        case toml::node_type::time:
            return "a time";
        case toml::node_type::date_time:
            return "a date-time";
        case toml::node_type::array:
            return "an array";
        case toml::node_type::table:
            return "a table";
        default:
            return "nothing";
    }
}

int line_of(const toml::node& n) { return static_cast<int>(n.source().begin.line); }

// Where the keys of one file are set, for the messages of the checks that
// combine several keys.
using Lines = std::map<std::string, int, std::less<>>;

class Reader {
public:
    Reader(const std::string& name, Params& p) : name_(name), p_(p) {}

    // A key or value built in memory has no line (0): the message then
    // names the source alone.
    [[noreturn]] void bad(int line, const std::string& what) const {
        throw InputError(name_ + (line > 0 ? ", line " + std::to_string(line) : std::string()) +
                         ": " + what);
    }

    void read(const toml::table& root) {
        for (auto&& [k, node] : root) {
            const std::string key(k.str());
            const int line = static_cast<int>(k.source().begin.line);
            if (is_table_name(key)) {
                const toml::table* t = node.as_table();
                if (!t)
                    bad(line, "'" + key + "' is a table of parameters, found " + type_name(node) +
                                  "; write [" + key + "] on a line of its own with its keys below");
                for (auto&& [k2, value] : *t)
                    read_key(key, std::string(k2.str()), static_cast<int>(k2.source().begin.line),
                             value);
            } else if (const Field* f = find_key_anywhere(key)) {
                bad(line, "key '" + key + "' belongs in table [" + f->table +
                              "]; write it below the line [" + f->table + "]");
            } else {
                bad(line, "unknown table or key '" + key + "'; the tables are " + table_list());
            }
        }
    }

    // One setting "table.key" or "table.key[i]" (element i of an array,
    // from 1) written at `line` (0: nowhere).
    void read_setting(const ConfigSetting& s) {
        const std::string& name = s.key;
        const size_t dot = name.find('.');
        if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) {
            if (const Field* f = find_key_anywhere(name.substr(0, name.find('['))))
                bad(s.line, "'" + name + "' needs its table: write " + f->table + "." + name);
            bad(s.line, "'" + name + "' is not a key of the parameter file: write it as "
                        "table.key, for example credit.M; the tables are " + table_list());
        }
        const std::string table = name.substr(0, dot);
        std::string key = name.substr(dot + 1);
        size_t element = 0;
        if (const size_t open = key.find('['); open != std::string::npos) {
            const std::string index = key.substr(open + 1, key.size() - open - 2);
            unsigned long i = 0;
            const auto r = std::from_chars(index.data(), index.data() + index.size(), i);
            if (key.back() != ']' || index.empty() || r.ec != std::errc{} ||
                r.ptr != index.data() + index.size() || i == 0)
                bad(s.line, "'" + name + "': an element of an array is written table.key[i] "
                            "with i from 1, for example preferences.beta[1]");
            element = i;
            key.resize(open);
        }
        if (!is_table_name(table)) {
            if (const Field* f = find_key_anywhere(table))
                bad(s.line, "'" + name + "': '" + table + "' is a key of table [" + f->table +
                                "]; write " + f->table + "." + table);
            bad(s.line, "unknown table '" + table + "' in '" + name + "'; the tables are " +
                            table_list());
        }
        if (element == 0) {
            read_key(table, key, s.line, *s.value);
            return;
        }
        const Field* f = &known_field(table, key, s.line);
        if (!f->array)
            bad(s.line, "'" + name + "': '" + key + "' is a single value, not an array; write " +
                            table + "." + key);
        const size_t size = f->integer ? f->integer(p_).size() : f->reals(p_).size();
        if (element > size)
            bad(s.line, "'" + name + "': '" + key + "' holds " + std::to_string(size) +
                            " values, so i runs from 1 to " + std::to_string(size));
        lines_[key] = s.line;
        const std::string what = key + "[" + std::to_string(element) + "]";
        if (f->integer) {
            f->integer(p_)[element - 1] = integer_value(*f, what, *s.value, s.line);
        } else {
            f->reals(p_)[element - 1] = real_value(*f, what, *s.value, s.line);
        }
    }

    const Lines& lines() const { return lines_; }

private:
    // Where a value is written: its own line, else the line of its key.
    static int line_or(const toml::node& n, int fallback) {
        const int l = line_of(n);
        return l > 0 ? l : fallback;
    }

    const Field& known_field(const std::string& table, const std::string& key, int line) const {
        if (const Field* f = find_field(table, key)) return *f;
        if (const Field* other = find_key_anywhere(key))
            bad(line, "key '" + key + "' belongs in table [" + other->table + "], not [" + table +
                          "]");
        bad(line, "unknown key '" + key + "' in [" + table + "]; its keys are " + keys_of(table));
    }

    void read_key(const std::string& table, const std::string& key, int line,
                  const toml::node& value) {
        const Field* f = &known_field(table, key, line);
        lines_[key] = line;
        if (f->get_choice) {
            f->set_choice(p_, choice_value(*f, key, value, line));
            return;
        }
        if (f->integer) {
            read_values(*f, key, value, line, f->integer(p_), "integers",
                        [&](const std::string& what, const toml::node& n, int l) {
                            return integer_value(*f, what, n, l);
                        });
            return;
        }
        read_values(*f, key, value, line, f->reals(p_), "real numbers",
                    [&](const std::string& what, const toml::node& n, int l) { return real_value(*f, what, n, l); });
    }

    // One value, or an array of dst.size() values, each read by `one`.
    template <class T, class One>
    void read_values(const Field& f, const std::string& key, const toml::node& value, int line, std::span<T> dst,
                     const char* kind, One&& one) const {
        if (!f.array) {
            dst[0] = one(key, value, line);
            return;
        }
        const toml::array* a = value.as_array();
        if (!a)
            bad(line_or(value, line), "'" + key + "' must be an array of " + std::to_string(dst.size()) + " " +
                                          kind + ", found " + type_name(value));
        if (a->size() != dst.size())
            bad(line_or(value, line), "'" + key + "' must hold " + std::to_string(dst.size()) +
                                          " values, found " + std::to_string(a->size()));
        for (std::size_t i = 0; i < dst.size(); ++i)
            dst[i] = one(key + "[" + std::to_string(i + 1) + "]", (*a)[i], line_or(value, line));
    }

    // A real; an integer is taken as that real.
    double real_value(const Field& f, const std::string& what, const toml::node& n,
                      int line) const {
        line = line_or(n, line);
        double x = 0.0;
        if (const auto* v = n.as_floating_point())
            x = v->get();
        else if (const auto* i = n.as_integer())
            x = static_cast<double>(i->get());
        else
            bad(line, "'" + what + "' must be a real number, found " + type_name(n));
        check_range(f, what, x, real_text(x), line);
        return x;
    }

    // The position of a name among the field's choices.
    int choice_value(const Field& f, const std::string& what, const toml::node& n,
                     int line) const {
        line = line_or(n, line);
        const auto* v = n.as_string();
        if (!v)
            bad(line, "'" + what + "' must be one of " + choice_list(f) + ", found " + type_name(n));
        for (std::size_t i = 0; i < f.choices.size(); ++i)
            if (v->get() == f.choices[i]) return static_cast<int>(i);
        bad(line, what + " = \"" + v->get() + "\" must be one of " + choice_list(f));
    }

    int integer_value(const Field& f, const std::string& what, const toml::node& n,
                      int line) const {
        line = line_or(n, line);
        const auto* i = n.as_integer();
        if (!i) {
            std::string hint;
            if (n.is_floating_point()) hint = " (write it without a decimal point)";
            bad(line, "'" + what + "' must be an integer, found " + type_name(n) + hint);
        }
        const long long v = i->get();
        if (v < INT_MIN || v > INT_MAX || !f.range.admits(static_cast<double>(v)))
            bad(line, what + " = " + std::to_string(v) + " must be " + range_text(f.range, true) +
                          ": " + f.range.why);
        return static_cast<int>(v);
    }

    void check_range(const Field& f, const std::string& what, double x, const std::string& shown,
                     int line) const {
        if (!f.range.admits(x))
            bad(line, what + " = " + shown + " must be " + range_text(f.range, false) + ": " +
                          f.range.why);
    }

    const std::string& name_;
    Params& p_;
    Lines lines_;
};

// Checks that combine several keys. A failure points at the line of the
// first of its keys that the file sets.
void check_together(const Params& p, const Lines& lines, const std::string& name) {
    auto fail = [&](std::initializer_list<std::string_view> keys, const std::string& what) {
        for (std::string_view k : keys)
            if (auto it = lines.find(k); it != lines.end() && it->second > 0)
                throw InputError(name + ", line " + std::to_string(it->second) + ": " + what);
        throw InputError(name + ": " + what);
    };
    auto r = real_text;

    // Renters sell their house after depreciation and the moving cost.
    const double kept = house_sold_share(p);
    if (!(kept > 0.0))
        fail({"COSTH", "DELTAH"},
             "COSTH = " + r(p.COSTH) + " with DELTAH = " + r(p.DELTAH) +
                 ": a household selling its house keeps 1 - (DELTAH + COSTH) = " + r(kept) +
                 " of it, which must be positive");

    // The house grid rises from the smallest to the largest house.
    for (int t = 1; t <= NTYPE; ++t) {
        const HouseGridEnds ends = house_grid_ends(p, t);
        const double kmax = ends.largest, kmin = ends.smallest;
        if (!(kmax > kmin))
            fail({"hup", "hdown", "iniH"}, "the house grid of type " + std::to_string(t) +
                                               " does not rise: the largest house (1 + hup[" +
                                               std::to_string(t) + "]) iniH = " + r(kmax) +
                                               " must exceed the smallest (1 - hdown[" +
                                               std::to_string(t) + "]) iniH = " + r(kmin));
    }

    if (!(p.Hmin_factor <= p.Hmax_factor))
        fail({"Hmin_factor", "Hmax_factor"},
             "Hmin_factor = " + r(p.Hmin_factor) +
                 " must not exceed Hmax_factor = " + r(p.Hmax_factor));

    // The debt grid of each type needs at least one savings point.
    const GridSizes n = grid_sizes(p);
    for (int t = 1; t <= NTYPE; ++t) {
        const std::size_t ti = static_cast<std::size_t>(t - 1);
        const double x = debt_grid_split(p, t, n.nb(t));
        if (!(savings_points(p, t, n.nb(t)) >= 1))
            fail({"MAX_S", "NB", "Hmax_factor", "iniH"},
                 "MAX_S[" + std::to_string(t) + "] = " + r(p.MAX_S[ti]) +
                     " leaves no savings point on the " + std::to_string(n.nb(t)) +
                     "-point debt grid of type " + std::to_string(t) +
                     ": NB MAX_S / (4 Hmax_factor iniH + MAX_S) = " + r(x) + " must be at least 2");
    }

    // The household's tables over its states fit in memory.
    const double states = static_cast<double>(household_states(n));
    if (!(states <= kMaxHouseholdStates))
        fail({"NB", "NH", "NK"},
             "NB, NH and NK give " + std::to_string(household_states(n)) + " household states (" +
                 std::to_string(NAGE) + " ages x " +
                 std::to_string(NS) + " states x NK = " + std::to_string(n.NK) + " capital points x the larger NH = " +
                 std::to_string(n.NHMAX) + " x the larger NB = " + std::to_string(n.NBMAX) +
                 "); the value and policy tables take " + std::to_string(kBytesPerHouseholdState) +
                 " bytes per state, and at most " + std::to_string(static_cast<long long>(kMaxHouseholdStates)) +
                 " states are admitted");

    // The steady state behind the initial conditions of the simulation.
    {
        const SteadyState ss = steady_state(p);
        const double bss = ss.bss, KoverY = ss.KoverY, HoverC = ss.HoverC, CoverY = ss.CoverY;
        auto good = [](double v) { return v > 0.0 && v < kInf; };
        if (!(good(KoverY) && good(HoverC) && good(CoverY)))
            fail({"bss_scale", "beta", "DELTAK", "DELTAH", "ALPHA", "JEI"},
                 "no steady state for the initial conditions: with bss = bss_scale * beta[2] = " +
                     r(bss) + " the ratios KoverY = " + r(KoverY) + ", HoverC = " + r(HoverC) +
                     ", CoverY = " + r(CoverY) +
                     " must all be positive (bss must stay below 1 / (1 - DELTAK) and 1 / (1 - "
                     "DELTAH))");
    }

    if (!(p.floor_l < p.lbar))
        fail({"floor_l", "lbar"}, "floor_l = " + r(p.floor_l) +
                                      " must lie below the time endowment lbar = " + r(p.lbar));

    // The first capital grid and the labour the initial rule forecasts on it
    // (the factor prices take fractional powers of both).
    const IterationStart first = first_iteration(p);
    const double minK = first.bounds.minK;
    const double maxK = first.bounds.maxK;
    if (!(minK > 0.0))
        fail({"kgrid_halfwidth", "iniK"},
             "the first capital grid starts at iniK - kgrid_halfwidth = " + r(minK) +
                 "; capital must be positive");
    for (int s = 1; s <= NAGG; ++s) {
        for (double K : {minK, maxK}) {
            const double L = forecast_capital_and_labour(first.rules, s, K).L;
            if (!(L > 0.0))
                fail({"coefL_init", "iniK", "kgrid_halfwidth"},
                     "the initial labour rule forecasts L = " + r(L) + " in aggregate state " +
                         std::to_string(s) + " at capital " + r(K) +
                         " of the first capital grid; wages and returns need positive "
                         "labour");
        }
    }

    // The age weight of the period utility and the efficiency profile.
    for (int a = 1; a <= NAGE; ++a) {
        const double wb = age_weight(p, a);
        if (!(wb > 0.0))
            fail({"wbeta_coef"}, "the age weight of the period utility is " + r(wb) + " at age " +
                                     std::to_string(a) + "; it must be positive at every age 1.." +
                                     std::to_string(NAGE));
    }
    for (int j = 1; j < ret_age; ++j) {
        const double eta = efficiency_profile(p, j);
        if (!(eta > 0.0))
            fail({"eta_coef"}, "the age-efficiency profile is " + r(eta) + " at age " +
                                   std::to_string(j) +
                                   "; it must be positive at every working age 1.." +
                                   std::to_string(ret_age - 1));
    }

    // The kWindowHouseholds households of the panel extracts sit across the
    // boundary between the types, with households of both types outside
    // them; the panel may hold as few as NPUP - NAGE / 2 households.
    const double room = static_cast<double>(p.NPUP - NAGE / 2 - kWindowHouseholds);
    if (!(room * p.pbetastat1 >= 1.0 && room * (1.0 - p.pbetastat1) >= 1.0))
        fail({"pbetastat1", "NPUP"},
             "with NPUP = " + std::to_string(p.NPUP) + " and pbetastat1 = " + r(p.pbetastat1) +
                 " the " + std::to_string(kWindowHouseholds) +
                 "-household window of the panel extracts does not fit across the type "
                 "boundary: (NPUP - " +
                 std::to_string(NAGE / 2) + " - " + std::to_string(kWindowHouseholds) +
                 ") times pbetastat1 and times 1 - pbetastat1 must both be at least 1");
}

}  // namespace

Params parse_config(std::string_view text, const std::string& name, const Params& base) {
    toml::table root;
    try {
        root = toml::parse(text, std::string_view(name));
    } catch (const toml::parse_error& e) {
        throw InputError(name + ", line " + std::to_string(e.source().begin.line) +
                         ": not a valid TOML file: " + std::string(e.description()));
    }
    Params p = base;
    Reader reader(name, p);
    reader.read(root);
    check_together(p, reader.lines(), name);
    return p;
}

Params apply_config_settings(const std::vector<ConfigSetting>& settings, const std::string& name,
                             const Params& base) {
    Params p = base;
    Reader reader(name, p);
    for (const ConfigSetting& s : settings) reader.read_setting(s);
    check_together(p, reader.lines(), name);
    return p;
}

Params read_config(const std::filesystem::path& file, const Params& base) {
    const std::string name = file.string();
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec))
        throw InputError(name + ": is a folder, not a parameter file");
    std::ifstream in(file, std::ios::binary);
    if (!in) throw InputError(name + ": cannot open the parameter file: " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        throw InputError(name + ": cannot read the parameter file: " + std::strerror(errno));
    return parse_config(text.str(), name, base);
}

std::string config_to_toml(const Params& given) {
    Params p = given;  // the accessors hand out mutable views
    std::string out =
        "# olgsim parameter file: the complete calibration of a run.\n"
        "# Read it with `olgsim --config FILE`. A key left out keeps its calibrated value;\n"
        "# each comment gives the meaning, the unit and the admissible range.\n";
    std::string_view table;
    for (const Field& f : kFields) {
        if (table != f.table) {
            table = f.table;
            std::string_view about;
            for (const auto& [name, text] : kTables)
                if (table == name) about = text;
            out.append("\n[").append(table).append("]  # ").append(about).push_back('\n');
        }
        std::string range = f.get_choice ? "one of " + choice_list(f)
                                         : range_text(f.range, f.integer != nullptr);
        if (f.array) range.insert(0, "each ");
        out.push_back('\n');
        out.append(comment(std::string(f.doc) + ";", range));
        out += std::string(f.key) + " = ";
        if (f.get_choice) {
            out += std::string("\"") + f.choices[static_cast<std::size_t>(f.get_choice(p))] + "\"";
        } else if (f.integer && !f.array) {
            out += std::to_string(f.integer(p)[0]);
        } else if (f.integer) {
            const std::span<int> v = f.integer(p);
            out += "[";
            for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + std::to_string(v[i]);
            out += "]";
        } else if (!f.array) {
            out += real_text(f.reals(p)[0]);
        } else {
            const std::span<double> v = f.reals(p);
            const bool rows = v.size() > static_cast<std::size_t>(NAGG);
            out += rows ? "[\n    " : "[";
            for (std::size_t i = 0; i < v.size(); ++i) {
                out += real_text(v[i]);
                if (rows) {
                    out += (i + 1) % NAGG == 0 ? ",\n" : ", ";
                    if ((i + 1) % NAGG == 0 && i + 1 < v.size()) out += "    ";
                } else if (i + 1 < v.size()) {
                    out += ", ";
                }
            }
            out += "]";
        }
        out += "\n";
    }
    return out;
}

std::vector<ConfigValue> config_values(Params& p) {
    std::vector<ConfigValue> out;
    for (const Field& f : kFields) {
        const std::string name = std::string(f.table) + "." + f.key;
        if (f.get_choice) continue;  // a name, not a number
        if (f.integer) {
            std::span<int> v = f.integer(p);
            for (std::size_t i = 0; i < v.size(); ++i)
                out.push_back({f.array ? name + "[" + std::to_string(i + 1) + "]" : name, nullptr, &v[i]});
            continue;
        }
        std::span<double> v = f.reals(p);
        for (std::size_t i = 0; i < v.size(); ++i)
            out.push_back(
                {f.array ? name + "[" + std::to_string(i + 1) + "]" : name, &v[i], nullptr});
    }
    return out;
}

std::vector<ConfigText> config_texts(const Params& given) {
    Params p = given;  // the accessors hand out mutable views
    std::vector<ConfigText> out;
    for (const Field& f : kFields) {
        const std::string name = std::string(f.table) + "." + f.key;
        if (f.get_choice) {
            out.push_back({name, f.choices[static_cast<std::size_t>(f.get_choice(p))], true});
        } else if (f.integer) {
            const std::span<int> v = f.integer(p);
            for (std::size_t i = 0; i < v.size(); ++i)
                out.push_back({f.array ? name + "[" + std::to_string(i + 1) + "]" : name, std::to_string(v[i]), false});
        } else {
            const std::span<double> v = f.reals(p);
            for (std::size_t i = 0; i < v.size(); ++i) {
                char buf[64];
                const auto r = std::to_chars(buf, buf + sizeof buf, v[i]);
                out.push_back({f.array ? name + "[" + std::to_string(i + 1) + "]" : name,
                               std::string(buf, r.ptr), false});
            }
        }
    }
    return out;
}

}  // namespace olg
