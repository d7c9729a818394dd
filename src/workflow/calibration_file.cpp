/*
 * Reads a calibration file into a CalibrationFile, refusing what cannot work with a message that
 * points to the place, and converts between the unit cube in which the search moves and the
 * parameter values. Tables of field descriptions drive both the reading and the Markdown
 * reference, so one row serves both. The order of reading matters: the base parameters and inputs
 * come first, then the free parameters checked against them, the targets, the search settings,
 * which depend on the number of free parameters, and last the start as a point of the cube. The
 * conversions and the objective then serve the evaluations.
 */
#include "workflow/calibration_file.hpp"

#include <map>
#include <set>
#include <span>

#include "driver/validate_config.hpp"
#include "io/errors.hpp"
#include "io/toml_schema.hpp"
#include "setup/config.hpp"
#include "setup/demography.hpp"
#include "workflow/headline.hpp"

namespace olg::workflow {

namespace fs = std::filesystem;
using io::line_of;
using io::Type;

namespace {

// More than this is a mistake in the file, not a calibration.
constexpr long long kMaxRuns = 100000;
// Every corner of the bounds is checked up to this many free parameters
// (2^12 parameter sets); beyond, each bound on its own.
constexpr size_t kCornersUpTo = 12;

// The paths of the top of the file, as written.
struct CalibrationPaths {
    std::string base, input_dir;
};

// Only base and input_dir have an accessor and are stored in CalibrationPaths. The other rows name
// the tables that may stand at the top of the file; their contents are read later, each by its own
// function.
const io::Field<CalibrationPaths> kTopFields[] = {
    {.table = "", .key = "base", .type = Type::text,
     .doc = "the parameter file every evaluation starts from, taken from the calibration file's "
            "folder",
     .text = [](CalibrationPaths& c) { return &c.base; }, .absent = "the built-in calibration"},
    {.table = "", .key = "input_dir", .type = Type::text,
     .doc = "the folder of the two demographic input files, taken from the calibration file's "
            "folder",
     .text = [](CalibrationPaths& c) { return &c.input_dir; }, .absent = "the working folder"},
    {.table = "", .key = "iteration", .type = Type::table,
     .doc = "keys of the parameter file's [iteration] table: the stopping rule of every "
            "evaluation",
     .absent = "the base's"},
    {.table = "", .key = "free", .type = Type::tables,
     .doc = "one table per free parameter, with the keys below", .absent = "required"},
    {.table = "", .key = "target", .type = Type::tables,
     .doc = "one table per headline figure to match, with the keys below", .absent = "required"},
    {.table = "", .key = "search", .type = Type::table,
     .doc = "the search and its budget, with the keys below", .absent = "the defaults below"},
};

// An accessor hands the reader the place in the record to store into, here a span of one double. A
// missing bound is not visible in the value, so read_free looks for it in the key lines that the
// reader returns.
const io::Field<FreeParameter> kFreeFields[] = {
    {.table = "free", .key = "key", .type = Type::text,
     .doc = "a real of the parameter file, \"table.key\" or \"table.key[i]\"",
     .text = [](FreeParameter& f) { return &f.key; }, .absent = "required"},
    {.table = "free", .key = "lower", .type = Type::real,
     .range = io::any_finite("a bound is a number"), .doc = "its lower bound",
     .reals = [](FreeParameter& f) { return std::span<double>(&f.lower, 1); }, .absent = "required"},
    {.table = "free", .key = "upper", .type = Type::real,
     .range = io::any_finite("a bound is a number"), .doc = "its upper bound, above lower",
     .reals = [](FreeParameter& f) { return std::span<double>(&f.upper, 1); }, .absent = "required"},
    {.table = "free", .key = "start", .type = Type::real,
     .range = io::any_finite("a start is a number"), .doc = "where the search starts, within the bounds",
     .reals = [](FreeParameter& f) { return std::span<double>(&f.start, 1); },
     .absent = "its value in the base calibration"},
};

// The weight must be above 0, so no term of the objective can be negative and a target cannot be
// switched off by its weight.
const io::Field<Target> kTargetFields[] = {
    {.table = "target", .key = "figure", .type = Type::text,
     .doc = "a headline figure of the run summary (a column of sweep.csv)",
     .text = [](Target& t) { return &t.figure; }, .absent = "required"},
    {.table = "target", .key = "value", .type = Type::real,
     .range = io::any_finite("a target is a number"), .doc = "the value to match, not 0",
     .reals = [](Target& t) { return std::span<double>(&t.value, 1); }, .absent = "required"},
    {.table = "target", .key = "weight", .type = Type::real,
     .range = io::above(0.0, "a weight of the objective"),
     .doc = "weight of its squared relative deviation in the objective",
     .reals = [](Target& t) { return std::span<double>(&t.weight, 1); }},
};

// These two show a single field as a span of length 1, the form the accessors return. The span
// points into the record, so the record must stay in place while it is read.
std::span<std::size_t> count_of(std::size_t& n) { return {&n, 1}; }
std::span<double> real_of(double& x) { return {&x, 1}; }

// The range begins at 0, so a file can ask for no Sobol points or for no local searches.
constexpr io::Range kRuns = io::between(0, true, kMaxRuns, true, "more is a mistake, not a calibration");
// The range begins at 1, which leaves 0 in searches_at_once free to mean that the key was not
// given.
constexpr io::Range kSomeRuns = io::between(1, true, kMaxRuns, true, "more is a mistake, not a calibration");
// 0 is excluded and 0.5 is the most: with bounds 2 and 6 a step of 0.5 moves the parameter by 2,
// half of the side.
constexpr io::Range kStep = io::between(0, false, 0.5, true, "a share of each side of the bounds");

// The record is the whole CalibrationFile and not just its search settings, because the penalty is
// stored outside them. Limits that tie two keys together do not fit into a row's range and are
// checked in read_search.
const io::Field<CalibrationFile> kSearchFields[] = {
    {.table = "search", .key = "sobol_points", .type = Type::integer, .range = kRuns,
     .doc = "points of the Sobol sequence in the global batch, beside the start",
     .counts = [](CalibrationFile& c) { return count_of(c.search.sobol_points); }},
    {.table = "search", .key = "local_searches", .type = Type::integer, .range = kRuns,
     .doc = "local searches, started from the best points of the global batch (at most 1 + "
            "sobol_points)",
     .counts = [](CalibrationFile& c) { return count_of(c.search.local_searches); }},
    {.table = "search", .key = "searches_at_once", .type = Type::integer, .range = kSomeRuns,
     .doc = "local searches run side by side in one wave (at most local_searches)",
     .counts = [](CalibrationFile& c) { return count_of(c.search.searches_at_once); },
     .absent = "all at once"},
    {.table = "search", .key = "local_algorithm", .type = Type::name,
     .doc = "NLopt's local algorithm; bobyqa needs at least two free parameters",
     .choices = kLocalAlgorithmNames,
     .get_choice = [](const CalibrationFile& c) { return static_cast<int>(c.search.algorithm); },
     .set_choice = [](CalibrationFile& c, int i) { c.search.algorithm = static_cast<LocalAlgorithm>(i); }},
    {.table = "search", .key = "local_evaluations", .type = Type::integer, .range = kSomeRuns,
     .doc = "the most evaluations of one local search",
     .counts = [](CalibrationFile& c) { return count_of(c.search.local_evaluations); }},
    {.table = "search", .key = "max_evaluations", .type = Type::integer, .range = kSomeRuns,
     .doc = "the most distinct points in all (at least 1 + sobol_points)",
     .counts = [](CalibrationFile& c) { return count_of(c.search.max_runs); },
     .absent = "every point the search can ask for, 1 + sobol_points + local_searches * "
               "local_evaluations"},
    {.table = "search", .key = "initial_step", .type = Type::real, .range = kStep,
     .doc = "a local search's first step, as a share of each side of the bounds",
     .reals = [](CalibrationFile& c) { return real_of(c.search.initial_step); }},
    {.table = "search", .key = "xtol", .type = Type::real, .range = kStep,
     .doc = "a local search ends when its steps are this small (a share of each side)",
     .reals = [](CalibrationFile& c) { return real_of(c.search.xtol); }},
    {.table = "search", .key = "ftol", .type = Type::real,
     .range = io::at_least(0.0, "an improvement is no less than 0"),
     .doc = "a local search also ends when the objective improves by less than this, relatively",
     .reals = [](CalibrationFile& c) { return real_of(c.search.ftol); }},
    {.table = "search", .key = "penalty", .type = Type::real,
     .range = io::between(0, false, 1e300, true, "a penalty is a positive objective"),
     .doc = "the objective of an evaluation without one (a failed or unconverged run)",
     .reals = [](CalibrationFile& c) { return real_of(c.penalty); }},
};

// The line of `key` in `lines`, else `fallback`.
int line_in(const io::KeyLines& lines, const char* key, int fallback) {
    const auto it = lines.find(key);
    return it != lines.end() ? it->second : fallback;
}

// The headline figures that are records of the loop, not moments.
bool is_loop_record(const std::string& figure) {
    const HeadlineFigure* f = find_headline_figure(figure);
    return f && f->kind == FigureKind::loop;
}

// Names the moments only, in the order of the headline columns, for messages that tell which
// figures a target may use.
std::string figure_list() {
    std::string s;
    for (const HeadlineColumn& c : headline_columns())
        if (!is_loop_record(c.name)) s += std::string(s.empty() ? "" : ", ") + c.name;
    return s;
}

// Params with real values set, checked with the parameter-file rules.
Params with_values(const std::vector<std::pair<std::string, double>>& values,
                   const std::vector<int>& lines, const Params& base, const std::string& name) {
    std::vector<toml::value<double>> nodes;
    // The settings hold pointers to the nodes, so the vector must not reallocate while it grows;
    // without the reserve the earlier pointers would dangle. Some callers want only the checks and
    // drop the returned Params.
    nodes.reserve(values.size());
    std::vector<ConfigSetting> settings;
    for (size_t i = 0; i < values.size(); ++i) {
        nodes.emplace_back(values[i].second);
        settings.push_back({values[i].first, &nodes.back(), i < lines.size() ? lines[i] : 0});
    }
    return apply_config_settings(settings, name, base);
}

// The value of a real key ("table.key" or "table.key[i]") of `p`, if it
// is one.
std::optional<double> value_of(const Params& given, const std::string& key) {
    // Works on a copy, so the caller's parameters stay as they are. Nothing comes back for an
    // unknown key or for an array named without an index.
    Params p = given;
    for (const ConfigValue& v : config_values(p))
        if (v.name == key && v.real) return *v.real;
    return std::nullopt;
}

// Why `key` cannot be a free parameter ("" when it can).
std::string not_free(const Params& given, const std::string& key) {
    Params p = given;
    const std::vector<ConfigValue> values = config_values(p);
    size_t elements = 0;
    // An array appears as one entry per element, so its bare name matches none of them exactly.
    // Asking for '[' right after the prefix counts a.b[1] and a.b[2] for the key a.b, but leaves
    // out a.bc.
    for (const ConfigValue& v : values) {
        if (v.name == key) {
            if (v.integer) return "'" + key + "' is a whole number; a free parameter is a real";
            break;
        }
        if (v.name.size() > key.size() && v.name.compare(0, key.size(), key) == 0 &&
            v.name[key.size()] == '[')
            ++elements;
    }
    if (elements > 0)
        return "'" + key + "' is an array of " + std::to_string(elements) +
               " values: free one element, for example \"" + key + "[1]\"";
    if (key.rfind("iteration.", 0) == 0)
        return "'" + key +
               "' is a control of the equilibrium loop: set it in [iteration], it is "
               "not searched";
    // An unknown key ends here as well; read_free then finds no value for it and lets the
    // parameter-file rules explain what is wrong.
    return "";
}

// The key a table names, read before its other keys (their messages name it).
template <class R>
void read_first(const io::Source& src, std::span<const io::Field<R>> fields, const toml::table& t,
                const char* key, R& r, int line, const std::string& missing) {
    // The lines after the test use n as it is, so they rely on src.bad not returning.
    const toml::node* n = t.get(key);
    if (!n) src.bad(line, missing);
    io::read_field(src, *io::find_field(fields, fields[0].table, key), r, key, *n, line_of(*n));
}

// The keys of the file already seen, by their one spelling: what the file
// wrote and where.
using Seen = std::map<std::string, std::pair<std::string, int>>;

// Reads one [[free]] table in steps that build on each other: the key, the other entries, whether
// the key may be freed, the bounds and the start. Later steps rely on the earlier ones having
// passed; the order also decides which of several mistakes is reported.
FreeParameter read_free(const io::Source& src, const toml::table& t, size_t i, const Params& params,
                        Seen& seen) {
    const std::span<const io::Field<FreeParameter>> fields(kFreeFields);
    const std::string where = "free parameter " + std::to_string(i + 1);
    const std::string& name = src.name();
    FreeParameter f;
    f.line = line_of(t);
    read_first(src, fields, t, "key", f, f.line, where + " needs key = \"table.key\"");
    // Messages quote the key as it was written, while the comparison uses the canonical form, so
    // two spellings of one element count as the same parameter.
    const std::string written = f.key;
    const io::KeyLines lines =
        io::read_table(src, fields, "free", t, f, "", canonical_key(written) + ": ", where);
    f.key = canonical_key(written);  // one spelling for an element
    const int key_line = lines.at("key");
    // emplace leaves an earlier entry in place, so on a duplicate it->second still holds the first
    // spelling and its line, which the message adds when the two spellings differ.
    if (const auto [it, fresh] = seen.emplace(f.key, std::pair{written, key_line}); !fresh)
        src.bad(key_line, "'" + written + "' is free twice" +
                              (it->second.first == written
                                   ? std::string()
                                   : ": line " + std::to_string(it->second.second) + " frees '" +
                                         it->second.first + "', the same element " + f.key));
    if (const std::string why = not_free(params, f.key); !why.empty()) src.bad(key_line, why);
    // Presence is taken from the key lines and not from the values, because 0 is a valid bound.
    const bool lower = lines.count("lower"), upper = lines.count("upper");
    if (!value_of(params, f.key)) {
        // The parameter-file rules name what is wrong with the key.
        with_values({{f.key, lower ? f.lower : 0.0}}, {key_line}, params, name + ", " + where);
        // Reached only when those rules accept the key although it has no real value of its own.
        src.bad(key_line, "'" + f.key + "' is not a real parameter of the parameter file");
    }
    if (!lower || !upper) src.bad(f.line, where + " (" + f.key + ") needs both bounds, lower and upper");
    // Each bound under the parameter-file rules.
    for (const auto& [which, x] : {std::pair{"lower", f.lower}, std::pair{"upper", f.upper}})
        with_values({{f.key, x}}, {lines.at(which)}, params, name + ", " + where + " (" + which + ")");
    // Written as a negation of "below", so equal bounds are refused too: unit_point divides by
    // upper - lower and needs it above 0.
    if (!(f.lower < f.upper))
        src.bad(lines.at("upper"), f.key + ": upper = " + exact_text(f.upper) +
                                       " must be above lower = " + exact_text(f.lower));
    f.start_given = lines.count("start") > 0;
    if (f.start_given) {
        if (f.start < f.lower || f.start > f.upper)
            src.bad(lines.at("start"), f.key + ": start = " + exact_text(f.start) + " lies outside [" +
                                           exact_text(f.lower) + ", " + exact_text(f.upper) + "]");
    } else {
        // The fallback comes from the parameters with the base file and [iteration] applied. It
        // must lie within the bounds as well, or unit_point would clamp it and start_u would
        // describe another point than the start.
        f.start = *value_of(params, f.key);
        if (f.start < f.lower || f.start > f.upper)
            src.bad(f.line, f.key + ": its value in the base calibration, " + exact_text(f.start) +
                                ", lies outside [" + exact_text(f.lower) + ", " + exact_text(f.upper) +
                                "]: give a start");
    }
    return f;
}

// The starting point and the corners of the bounds under the rules that
// combine keys.
void check_start_and_corners(const CalibrationFile& cf, const std::string& name) {
    const size_t n = cf.free.size();
    std::vector<std::pair<std::string, double>> values;
    std::vector<int> lines;
    for (const FreeParameter& f : cf.free) {
        // Errors from here on point to the parameter's table and not to one of its keys, since a
        // failure may come from several values together.
        values.emplace_back(f.key, f.start);
        lines.push_back(f.line);
    }
    with_values(values, lines, cf.params, name + ", the starting point");
    const size_t corners = n <= kCornersUpTo ? (size_t{1} << n) : 0;
    for (size_t c = 0; c < corners; ++c) {
        std::string label;
        for (size_t i = 0; i < n; ++i) {
            // The bits of c choose the sides: with two parameters, c = 1 puts the first at its
            // upper bound and the second at its lower, and c = 0 to 3 covers the four corners. The
            // vector of values is reused, so each pass overwrites every entry, the start included.
            const bool up = (c >> i) & 1u;
            values[i].second = up ? cf.free[i].upper : cf.free[i].lower;
            label += std::string(i ? ", " : "") + cf.free[i].key + " = " + (up ? "upper " : "lower ") +
                     exact_text(values[i].second);
        }
        with_values(values, lines, cf.params, name + ", the corner of the bounds (" + label + ")");
    }
}

Target read_target(const io::Source& src, const toml::table& t, size_t i, std::set<std::string>& seen) {
    const std::span<const io::Field<Target>> fields(kTargetFields);
    const std::string where = "target " + std::to_string(i + 1);
    Target g;
    g.line = line_of(t);
    read_first(src, fields, t, "figure", g, g.line,
               where + " needs figure = \"NAME\", one of " + figure_list());
    const io::KeyLines lines = io::read_table(src, fields, "target", t, g, "", g.figure + ": ", where);
    const int fl = lines.at("figure");
    // Records of the loop are headline columns too but cannot be targets, so this asks for a
    // moment and not just for a known name.
    if (!is_moment_figure(g.figure))
        src.bad(fl, "figure = \"" + g.figure + "\" is not a moment of the run summary; the figures are " +
                        figure_list());
    if (!seen.insert(g.figure).second) src.bad(fl, "'" + g.figure + "' is a target twice");
    if (!lines.count("value")) src.bad(g.line, where + " (" + g.figure + ") needs its value");
    if (g.value == 0.0)
        src.bad(lines.at("value"), g.figure +
                                       ": value = 0 cannot be a target: the objective "
                                       "measures deviations relative to the target");
    return g;
}

// [search]: its keys, then the rules that tie them together and to the
// number of free parameters.
void read_search(const io::Source& src, const toml::table& root, CalibrationFile& cf) {
    SearchSettings& s = cf.search;
    const size_t n = cf.free.size();
    const toml::table* t = src.table(root, "search");
    if (!t) {
        // Without a [search] table the defaults stand and the checks further down are skipped. The
        // need of bobyqa for two parameters depends on the rest of the file, so it is checked here
        // as well.
        if (n < 2)
            src.bad(0,
                    "the default local algorithm, bobyqa, needs at least two free parameters; with "
                    "one, set [search] local_algorithm = \"sbplx\" or \"neldermead\"");
        s.searches_at_once = s.local_searches;
        return;
    }
    const io::KeyLines lines = io::read_table(src, std::span<const io::Field<CalibrationFile>>(kSearchFields),
                                              "search", *t, cf, "search.", "", "[search]");
    const int at = line_of(*t);
    // Checked only when the key was written; otherwise the number is filled in at the end of the
    // function.
    if (lines.count("searches_at_once") && s.searches_at_once > s.local_searches)
        src.bad(line_in(lines, "searches_at_once", at),
                "search.searches_at_once = " + std::to_string(s.searches_at_once) +
                    " is more than local_searches = " + std::to_string(s.local_searches));
    // A local search starts from a point of the global batch: sobol_points = 7 gives 8 points with
    // the start, so 9 searches are refused. When the file does not set local_searches, the message
    // points to the line of the table.
    if (s.local_searches > s.sobol_points + 1)
        src.bad(line_in(lines, "local_searches", at),
                "search.local_searches = " + std::to_string(s.local_searches) +
                    " is more than the points of the global batch (the start and sobol_points = " +
                    std::to_string(s.sobol_points) + ")");
    // With sobol_points = 63 the global batch has 64 points, so max_evaluations = 63 is refused,
    // while 64 passes and leaves no new point for the local searches.
    if (lines.count("max_evaluations") && s.max_runs < s.sobol_points + 1)
        src.bad(line_in(lines, "max_evaluations", at),
                "search.max_evaluations = " + std::to_string(s.max_runs) +
                    " is less than the global batch, 1 + sobol_points = " +
                    std::to_string(s.sobol_points + 1));
    // With local_searches = 0 the algorithm is not used, so a single free parameter is then
    // accepted even with bobyqa.
    if (s.algorithm == LocalAlgorithm::bobyqa && n < 2 && s.local_searches > 0)
        src.bad(line_in(lines, "local_algorithm", at),
                "search.local_algorithm = \"bobyqa\" needs at least two free parameters; with one, "
                "use \"sbplx\" or \"neldermead\"");
    // This comes last, so that it takes local_searches as the file set it and after the check
    // against it.
    if (s.searches_at_once == 0) s.searches_at_once = s.local_searches;
}

// The base calibration, the inputs and [iteration]: the Params every
// evaluation starts from.
void read_base(const io::Source& src, const toml::table& root, const io::KeyLines& top, CalibrationFile& cf) {
    Params base;
    try {
        // Without a base file the default Params stand. An error in the base file is reported
        // again at the line of the base key, so the message leads from the calibration file to the
        // file at fault.
        if (!cf.base.empty()) base = read_config(cf.base);
    } catch (const InputError& e) {
        src.bad(line_in(top, "base", 0), std::string("base: ") + e.what());
    }
    try {
        // The result is dropped: the call is made for its checks, so that bad input files show up
        // before a run is started.
        read_demography(cf.input_dir);
    } catch (const InputError& e) {
        src.bad(line_in(top, "input_dir", 0), std::string("input_dir: ") + e.what());
    }
    cf.params = base;
    if (const toml::table* t = src.table(root, "iteration")) {
        std::vector<ConfigSetting> settings;
        // The bare keys of the table get the prefix that the parameter file's names carry, so x
        // becomes iteration.x and passes the same rules. The settings go on top of the base, and
        // the result is what the free parameters are checked against.
        for (auto&& [k, v] : *t) settings.push_back({"iteration." + std::string(k.str()), &v, line_of(k)});
        cf.params = apply_config_settings(settings, src.name() + ", [iteration]", base);
    }
}

}  // namespace

CalibrationFile read_calibration_file(const fs::path& file) {
    const io::TomlText tf = io::read_toml(file, "calibration file", kMaxCalibrationFileBytes);
    CalibrationFile cf;
    cf.file = file;
    // The text is kept beside the parsed values because run_calibration passes it on when it takes
    // the output folder.
    cf.text = tf.text;
    const toml::table& root = *tf.document;
    const io::Source src(file.string());

    CalibrationPaths paths;
    const io::KeyLines top = io::read_top(
        src, std::span<const io::Field<CalibrationPaths>>(kTopFields), root, paths, "calibration file",
        " (the other parameters of the evaluations go into the base parameter file)");
    // The two paths differ when absent: base stays empty, which read_base takes as the built-in
    // values, while input_dir becomes the working folder at the time of reading.
    if (!paths.base.empty()) cf.base = io::beside(file, paths.base);
    cf.input_dir = paths.input_dir.empty() ? fs::current_path() : io::beside(file, paths.input_dir);

    // Has to run before read_search_and_start, which uses the number of free parameters and their
    // starts.
    read_base_and_free(src, root, top, cf);

    std::set<std::string> target_seen;
    const std::vector<const toml::table*> target_tables = src.tables(root, "target");
    if (target_tables.empty()) src.bad(0, "no target: give one [[target]] table per figure to match");
    for (size_t i = 0; i < target_tables.size(); ++i)
        cf.targets.push_back(read_target(src, *target_tables[i], i, target_seen));

    read_search_and_start(src, root, cf);
    return cf;
}

// cf.params must be complete before the first [[free]] table is read, because keys, bounds and
// default starts are checked against it. One map of seen keys spans all the tables, since a
// duplicate shows only between them. The corners are checked last, when the list is full.
void read_base_and_free(const io::Source& src, const toml::table& root, const io::KeyLines& top,
                        CalibrationFile& cf) {
    read_base(src, root, top, cf);
    Seen free_seen;
    const std::vector<const toml::table*> free_tables = src.tables(root, "free");
    if (free_tables.empty()) src.bad(0, "no free parameter: give one [[free]] table per parameter");
    for (size_t i = 0; i < free_tables.size(); ++i)
        cf.free.push_back(read_free(src, *free_tables[i], i, cf.params, free_seen));
    check_start_and_corners(cf, src.name());
}

void read_search_and_start(const io::Source& src, const toml::table& root, CalibrationFile& cf) {
    read_search(src, root, cf);
    // The start in the unit cube.
    std::vector<double> x;
    for (const FreeParameter& f : cf.free) x.push_back(f.start);
    // free_values recognizes the start by exact comparison with these coordinates, so they must
    // reach the search unchanged.
    cf.start_u = unit_point(cf, x);
}

bool is_moment_figure(const std::string& figure) {
    // Both tests are needed: is_loop_record also says no to a name that does not exist.
    bool known = false;
    for (const HeadlineColumn& c : headline_columns()) known = known || figure == c.name;
    return known && !is_loop_record(figure);
}

std::string moment_figure_list() { return figure_list(); }

std::string calibration_file_markdown() {
    std::string out;
    // Generic over the record type, so that one lambda serves all four tables; the
    // default-constructed record passed along supplies the defaults to the rows.
    auto table = [&](const char* title, auto fields, auto defaults) {
        out += std::string(title) + "\n\n" + io::kMarkdownHead;
        for (const auto& f : fields) out += io::markdown_row(f, defaults);
    };
    table("The top of the file:", std::span(kTopFields), CalibrationPaths{});
    table("\nEach `[[free]]` table:", std::span(kFreeFields), FreeParameter{});
    table("\nEach `[[target]]` table:", std::span(kTargetFields), Target{});
    table("\nThe `[search]` table:", std::span(kSearchFields), CalibrationFile{});
    return out;
}

// Maps parameter values, one per free parameter in the file's order, to shares of their bounds:
// with lower = 2 and upper = 6, x = 3 becomes 0.25. Relies on upper being above lower, which
// read_free has checked.
std::vector<double> unit_point(const CalibrationFile& cf, const std::vector<double>& x) {
    std::vector<double> u(cf.free.size());
    for (size_t i = 0; i < u.size(); ++i) {
        const FreeParameter& f = cf.free[i];
        u[i] = (x[i] - f.lower) / (f.upper - f.lower);
        // A value outside its bounds lands on the nearest face of the cube, so no coordinate below
        // 0 or above 1 is returned.
        if (u[i] < 0.0) u[i] = 0.0;
        if (u[i] > 1.0) u[i] = 1.0;
    }
    return u;
}

// The inverse of unit_point: with bounds 2 and 6, u = 0.25 gives 2 + 0.25 * 4 = 3. The pairs keep
// the order of the free parameters, and u needs a coordinate for each of them.
std::vector<std::pair<std::string, double>> free_values(const CalibrationFile& cf,
                                                        const std::vector<double>& u) {
    std::vector<std::pair<std::string, double>> out;
    for (size_t i = 0; i < cf.free.size(); ++i) {
        const FreeParameter& f = cf.free[i];
        double x;
        // The size test covers a start_u that is not filled in yet. The choice is made per
        // parameter, so a trial may share one coordinate with the start and differ in the others.
        // The case u = 1 is separate because rounding can miss the bound: with lower = -1e16 and
        // upper = 1 the formula gives 0.
        if (i < cf.start_u.size() && u[i] == cf.start_u[i])
            x = f.start;  // the start's coordinate is the start, not a rounding of it
        else if (u[i] == 1.0)
            x = f.upper;
        else
            x = f.lower + u[i] * (f.upper - f.lower);
        // Rounding in the formula, or a coordinate slightly outside 0 to 1, could pass a bound,
        // and the checks on the file covered the bounds but nothing beyond them.
        if (x < f.lower) x = f.lower;
        if (x > f.upper) x = f.upper;
        out.emplace_back(f.key, x);
    }
    return out;
}

// Adds up the weighted squares of the relative deviations, so 0 is a perfect match. The moments
// must come one per target and in the order of the targets. A target of 0.5 with weight 2 and a
// moment of 0.6 gives d = 0.2 and adds 2 * 0.04 = 0.08.
double objective(const CalibrationFile& cf, const std::vector<double>& moments) {
    double sum = 0.0;
    for (size_t i = 0; i < cf.targets.size(); ++i) {
        // The divisor is not 0, since read_target refuses such a target, and a negative target is
        // fine because its sign drops out in the square.
        const double d = (moments[i] - cf.targets[i].value) / cf.targets[i].value;
        sum += cf.targets[i].weight * (d * d);
    }
    return sum;
}

}  // namespace olg::workflow
