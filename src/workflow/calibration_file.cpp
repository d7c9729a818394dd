#include "workflow/calibration_file.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "io/errors.hpp"
#include "setup/config.hpp"
#include "setup/demography.hpp"
#include "workflow/headline.hpp"
#include "workflow/toml_file.hpp"

namespace olg::workflow {

namespace fs = std::filesystem;

namespace {

// More than this is a mistake in the file, not a calibration.
constexpr long long kMaxRuns = 100000;
// Every corner of the bounds is checked up to this many free parameters
// (2^12 parameter sets); beyond, each bound on its own.
constexpr size_t kCornersUpTo = 12;

// The headline figures that are records of the loop, not moments.
bool is_loop_record(const std::string& figure) {
    return figure == "converged" || figure == "iterations" || figure == "final_distance";
}

std::string figure_list() {
    std::string s;
    for (const HeadlineColumn& c : headline_columns())
        if (!is_loop_record(c.name)) s += std::string(s.empty() ? "" : ", ") + c.name;
    return s;
}

class Reader : public FileErrors {
public:
    Reader(const fs::path& file) : FileErrors(file), name_(file.string()) {}

    const std::string& name() const { return name_; }

    // The keys of `t` must be among `allowed`.
    void only(const toml::table& t, const std::set<std::string>& allowed,
              const std::string& where) const {
        for (auto&& [k, node] : t) {
            const std::string key(k.str());
            if (allowed.count(key)) continue;
            std::string list;
            for (const std::string& a : allowed) list += (list.empty() ? "" : ", ") + a;
            bad(static_cast<int>(k.source().begin.line),
                "unknown key '" + key + "' in " + where + "; it holds " + list);
        }
    }

    // A real (an integer is taken as one).
    std::optional<double> real(const toml::table& t, const char* key, const std::string& what) const {
        const toml::node* n = t.get(key);
        if (!n) return std::nullopt;
        double x = 0;
        if (const auto* f = n->as_floating_point())
            x = f->get();
        else if (const auto* i = n->as_integer())
            x = static_cast<double>(i->get());
        else
            bad(line_of(*n), what + " must be a number");
        if (!std::isfinite(x)) bad(line_of(*n), what + " must be a finite number");
        return x;
    }

    std::optional<long long> integer(const toml::table& t, const char* key, const std::string& what,
                                     long long low, long long high) const {
        const toml::node* n = t.get(key);
        if (!n) return std::nullopt;
        const auto* i = n->as_integer();
        if (!i) bad(line_of(*n), what + " must be a whole number");
        if (i->get() < low || i->get() > high)
            bad(line_of(*n), what + " = " + std::to_string(i->get()) + " must be in [" +
                                 std::to_string(low) + ", " + std::to_string(high) + "]");
        return i->get();
    }

    std::optional<std::string> string(const toml::table& t, const char* key,
                                      const std::string& what) const {
        const toml::node* n = t.get(key);
        if (!n) return std::nullopt;
        const auto* s = n->as_string();
        if (!s) bad(line_of(*n), what + " must be a string");
        return s->get();
    }

    int line(const toml::table& t, const char* key) const {
        const toml::node* n = t.get(key);
        return n ? line_of(*n) : line_of(t);
    }

    // The tables of an array of tables `key` ([[free]], [[target]]).
    std::vector<const toml::table*> tables(const toml::table& root, const char* key) const {
        std::vector<const toml::table*> out;
        const toml::node* n = root.get(key);
        if (!n) return out;
        const toml::array* a = n->as_array();
        if (!a || !a->is_array_of_tables())
            bad(line_of(*n), "'" + std::string(key) + "' must be a list of tables: write [[" + key +
                                 "]] above the keys of each");
        for (const toml::node& t : *a) out.push_back(t.as_table());
        return out;
    }

private:
    std::string name_;
};

// Params with real values set, checked with the parameter-file rules.
Params with_values(const std::vector<std::pair<std::string, double>>& values,
                   const std::vector<int>& lines, const Params& base, const std::string& name) {
    std::vector<toml::value<double>> nodes;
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
std::optional<double> real_of(const Params& given, const std::string& key) {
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
    return "";
}

}  // namespace

CalibrationFile read_calibration_file(const fs::path& file) {
    const TomlFile tf = read_toml_file(file, "calibration file");
    CalibrationFile cf;
    cf.file = file;
    cf.text = tf.text;
    const toml::table& root = *tf.document;
    const Reader r(file);
    const std::string& name = r.name();

    for (auto&& [k, node] : root) {
        const std::string key(k.str());
        static const std::set<std::string> allowed = {"base", "input_dir", "iteration",
                                                      "free", "target",    "search"};
        if (allowed.count(key)) continue;
        r.bad(static_cast<int>(k.source().begin.line),
              "unknown key '" + key +
                  "'; a calibration file holds base, input_dir, [iteration], "
                  "[[free]], [[target]] and [search] (the other parameters of the evaluations go into "
                  "the base parameter file)");
    }
    if (std::string b = r.path_key(root, "base"); !b.empty()) cf.base = beside(file, b);
    const std::string input = r.path_key(root, "input_dir");
    cf.input_dir = input.empty() ? fs::current_path() : beside(file, input);
    Params base;
    try {
        if (!cf.base.empty()) base = read_config(cf.base);
    } catch (const InputError& e) {
        r.bad(r.line(root, "base"), std::string("base: ") + e.what());
    }
    try {
        read_demography(cf.input_dir);
    } catch (const InputError& e) {
        r.bad(r.line(root, "input_dir"), std::string("input_dir: ") + e.what());
    }

    // [iteration]: the stopping rule of every evaluation.
    cf.params = base;
    if (const toml::node* n = root.get("iteration")) {
        const toml::table* t = n->as_table();
        if (!t) r.bad(line_of(*n), "'iteration' must be a table: write [iteration] above its keys");
        std::vector<ConfigSetting> settings;
        for (auto&& [k, v] : *t)
            settings.push_back(
                {"iteration." + std::string(k.str()), &v, static_cast<int>(k.source().begin.line)});
        cf.params = apply_config_settings(settings, name + ", [iteration]", base);
    }

    // [[free]]
    std::set<std::string> seen;
    const std::vector<const toml::table*> free_tables = r.tables(root, "free");
    if (free_tables.empty()) r.bad(0, "no free parameter: give one [[free]] table per parameter");
    for (size_t i = 0; i < free_tables.size(); ++i) {
        const toml::table& t = *free_tables[i];
        const std::string where = "free parameter " + std::to_string(i + 1);
        r.only(t, {"key", "lower", "upper", "start"}, where);
        FreeParameter f;
        f.line = line_of(t);
        const std::optional<std::string> key = r.string(t, "key", where + ": key");
        if (!key || key->empty()) r.bad(r.line(t, "key"), where + " needs key = \"table.key\"");
        f.key = *key;
        const int key_line = r.line(t, "key");
        if (!seen.insert(f.key).second) r.bad(key_line, "'" + f.key + "' is free twice");
        if (const std::string why = not_free(cf.params, f.key); !why.empty()) r.bad(key_line, why);
        const std::optional<double> lower = r.real(t, "lower", f.key + " lower");
        const std::optional<double> upper = r.real(t, "upper", f.key + " upper");
        if (!real_of(cf.params, f.key)) {
            // The parameter-file rules name what is wrong with the key.
            with_values({{f.key, lower ? *lower : 0.0}}, {key_line}, cf.params, name + ", " + where);
            r.bad(key_line, "'" + f.key + "' is not a real parameter of the parameter file");
        }
        if (!lower || !upper)
            r.bad(f.line, where + " (" + f.key + ") needs both bounds, lower and upper");
        // Each bound under the parameter-file rules.
        for (const auto& [which, x] : {std::pair{"lower", *lower}, std::pair{"upper", *upper}})
            with_values({{f.key, x}}, {r.line(t, which)}, cf.params,
                        name + ", " + where + " (" + which + ")");
        f.lower = *lower;
        f.upper = *upper;
        if (!(f.lower < f.upper))
            r.bad(r.line(t, "upper"), f.key + ": upper = " + exact_text(f.upper) +
                                          " must be above lower = " + exact_text(f.lower));
        if (const std::optional<double> start = r.real(t, "start", f.key + " start")) {
            f.start = *start;
            f.start_given = true;
            if (f.start < f.lower || f.start > f.upper)
                r.bad(r.line(t, "start"), f.key + ": start = " + exact_text(f.start) +
                                              " lies outside [" + exact_text(f.lower) + ", " +
                                              exact_text(f.upper) + "]");
        } else {
            f.start = *real_of(cf.params, f.key);
            if (f.start < f.lower || f.start > f.upper)
                r.bad(f.line, f.key + ": its value in the base calibration, " + exact_text(f.start) +
                                  ", lies outside [" + exact_text(f.lower) + ", " + exact_text(f.upper) +
                                  "]: give a start");
        }
        cf.free.push_back(f);
    }
    const size_t n = cf.free.size();

    // The starting point and the corners of the bounds under the rules that
    // combine keys.
    std::vector<std::pair<std::string, double>> values;
    std::vector<int> lines;
    for (const FreeParameter& f : cf.free) {
        values.emplace_back(f.key, f.start);
        lines.push_back(f.line);
    }
    with_values(values, lines, cf.params, name + ", the starting point");
    const size_t corners = n <= kCornersUpTo ? (size_t{1} << n) : 0;
    for (size_t c = 0; c < corners; ++c) {
        std::string label;
        for (size_t i = 0; i < n; ++i) {
            const bool up = (c >> i) & 1u;
            values[i].second = up ? cf.free[i].upper : cf.free[i].lower;
            label += std::string(i ? ", " : "") + cf.free[i].key + " = " + (up ? "upper " : "lower ") +
                     exact_text(values[i].second);
        }
        with_values(values, lines, cf.params, name + ", the corner of the bounds (" + label + ")");
    }

    // [[target]]
    seen.clear();
    const std::vector<const toml::table*> target_tables = r.tables(root, "target");
    if (target_tables.empty()) r.bad(0, "no target: give one [[target]] table per figure to match");
    for (size_t i = 0; i < target_tables.size(); ++i) {
        const toml::table& t = *target_tables[i];
        const std::string where = "target " + std::to_string(i + 1);
        r.only(t, {"figure", "value", "weight"}, where);
        Target g;
        g.line = line_of(t);
        const std::optional<std::string> figure = r.string(t, "figure", where + ": figure");
        if (!figure) r.bad(g.line, where + " needs figure = \"NAME\", one of " + figure_list());
        g.figure = *figure;
        const int fl = r.line(t, "figure");
        bool known = false;
        for (const HeadlineColumn& c : headline_columns()) known = known || g.figure == c.name;
        if (!known || is_loop_record(g.figure))
            r.bad(fl, "figure = \"" + g.figure +
                          "\" is not a moment of the run summary; the figures are " + figure_list());
        if (!seen.insert(g.figure).second) r.bad(fl, "'" + g.figure + "' is a target twice");
        const std::optional<double> value = r.real(t, "value", g.figure + " value");
        if (!value) r.bad(g.line, where + " (" + g.figure + ") needs its value");
        g.value = *value;
        if (g.value == 0.0)
            r.bad(r.line(t, "value"), g.figure +
                                          ": value = 0 cannot be a target: the objective "
                                          "measures deviations relative to the target");
        if (const std::optional<double> w = r.real(t, "weight", g.figure + " weight")) {
            if (!(*w > 0.0))
                r.bad(r.line(t, "weight"), g.figure + ": weight = " + exact_text(*w) + " must be > 0");
            g.weight = *w;
        }
        cf.targets.push_back(g);
    }

    // [search]
    SearchSettings& s = cf.search;
    bool runs_given = false;
    if (const toml::node* node = root.get("search")) {
        const toml::table* t = node->as_table();
        if (!t) r.bad(line_of(*node), "'search' must be a table: write [search] above its keys");
        r.only(*t,
               {"sobol_points", "local_searches", "searches_at_once", "local_algorithm",
                "local_evaluations", "max_evaluations", "initial_step", "xtol", "ftol", "penalty"},
               "[search]");
        auto count = [&](const char* key, size_t& dst, long long low) {
            if (auto v = r.integer(*t, key, std::string("search.") + key, low, kMaxRuns))
                dst = static_cast<size_t>(*v);
        };
        count("sobol_points", s.sobol_points, 0);
        count("local_searches", s.local_searches, 0);
        count("searches_at_once", s.searches_at_once, 1);
        count("local_evaluations", s.local_evaluations, 1);
        if (t->get("max_evaluations")) {
            count("max_evaluations", s.max_runs, 1);
            runs_given = true;
        }
        if (auto a = r.string(*t, "local_algorithm", "search.local_algorithm")) {
            const auto& names = local_algorithm_names();
            const auto it = std::find(names.begin(), names.end(), *a);
            if (it == names.end())
                r.bad(r.line(*t, "local_algorithm"),
                      "search.local_algorithm = \"" + *a +
                          "\": the local algorithms are bobyqa, neldermead and sbplx");
            s.algorithm = static_cast<LocalAlgorithm>(it - names.begin());
        }
        auto positive = [&](const char* key, double& dst, double high) {
            if (auto v = r.real(*t, key, std::string("search.") + key)) {
                if (!(*v > 0.0) || *v > high)
                    r.bad(r.line(*t, key), std::string("search.") + key + " = " + exact_text(*v) +
                                               " must be in (0, " + exact_text(high) + "]");
                dst = *v;
            }
        };
        positive("initial_step", s.initial_step, 0.5);
        positive("xtol", s.xtol, 0.5);
        positive("penalty", cf.penalty, 1e300);
        if (auto v = r.real(*t, "ftol", "search.ftol")) {
            if (*v < 0.0) r.bad(r.line(*t, "ftol"), "search.ftol = " + exact_text(*v) + " must be >= 0");
            s.ftol = *v;
        }
        const int at = r.line(*t, "searches_at_once");
        if (t->get("searches_at_once") && s.searches_at_once > s.local_searches)
            r.bad(at, "search.searches_at_once = " + std::to_string(s.searches_at_once) +
                          " is more than local_searches = " + std::to_string(s.local_searches));
        if (s.local_searches > s.sobol_points + 1)
            r.bad(r.line(*t, "local_searches"),
                  "search.local_searches = " + std::to_string(s.local_searches) +
                      " is more than the points of the global batch (the start and sobol_points = " +
                      std::to_string(s.sobol_points) + ")");
        if (runs_given && s.max_runs < s.sobol_points + 1)
            r.bad(r.line(*t, "max_evaluations"),
                  "search.max_evaluations = " + std::to_string(s.max_runs) +
                      " is less than the global batch, 1 + sobol_points = " +
                      std::to_string(s.sobol_points + 1));
        if (s.algorithm == LocalAlgorithm::bobyqa && n < 2 && s.local_searches > 0)
            r.bad(r.line(*t, "local_algorithm"),
                  "search.local_algorithm = \"bobyqa\" needs at least two free parameters; with one, "
                  "use \"sbplx\" or \"neldermead\"");
    } else if (n < 2) {
        r.bad(0,
              "the default local algorithm, bobyqa, needs at least two free parameters; with one, "
              "set [search] local_algorithm = \"sbplx\" or \"neldermead\"");
    }
    if (s.searches_at_once == 0) s.searches_at_once = s.local_searches;

    // The start in the unit cube.
    std::vector<double> x;
    for (const FreeParameter& f : cf.free) x.push_back(f.start);
    cf.start_u = unit_point(cf, x);
    return cf;
}

std::vector<double> unit_point(const CalibrationFile& cf, const std::vector<double>& x) {
    std::vector<double> u(cf.free.size());
    for (size_t i = 0; i < u.size(); ++i) {
        const FreeParameter& f = cf.free[i];
        u[i] = (x[i] - f.lower) / (f.upper - f.lower);
        if (u[i] < 0.0) u[i] = 0.0;
        if (u[i] > 1.0) u[i] = 1.0;
    }
    return u;
}

std::vector<std::pair<std::string, double>> free_values(const CalibrationFile& cf,
                                                        const std::vector<double>& u) {
    std::vector<std::pair<std::string, double>> out;
    for (size_t i = 0; i < cf.free.size(); ++i) {
        const FreeParameter& f = cf.free[i];
        double x;
        if (i < cf.start_u.size() && u[i] == cf.start_u[i])
            x = f.start;  // the start's coordinate is the start, not a rounding of it
        else if (u[i] == 1.0)
            x = f.upper;
        else
            x = f.lower + u[i] * (f.upper - f.lower);
        if (x < f.lower) x = f.lower;
        if (x > f.upper) x = f.upper;
        out.emplace_back(f.key, x);
    }
    return out;
}

double objective(const CalibrationFile& cf, const std::vector<double>& moments) {
    double sum = 0.0;
    for (size_t i = 0; i < cf.targets.size(); ++i) {
        const double d = (moments[i] - cf.targets[i].value) / cf.targets[i].value;
        sum += cf.targets[i].weight * (d * d);
    }
    return sum;
}

}  // namespace olg::workflow
