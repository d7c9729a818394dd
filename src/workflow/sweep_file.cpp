/*
 * Reads a sweep file into a SweepFile: its paths, the keys it sweeps and the list of points with
 * their settings and labels. read_sweep_file parses the text, reads the top-level keys through the
 * field table, collects the axes and the explicit points as Entry lists, and lets make_points
 * expand them. Entries and settings point into the parsed document, which the SweepFile shares
 * ownership of, so it must outlive them. The base and the demographic inputs are read by separate
 * functions, which report an error at the line of the sweep file that named them.
 */
#include "workflow/sweep_file.hpp"

#include <algorithm>
#include <tuple>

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

// More points than this is a mistake in the file, not a sweep.
constexpr size_t kMaxPoints = 100000;

// The paths of the top of the file, as written.
struct SweepPaths {
    std::string base, input_dir;
};

// The rows for "axes" and "points" have no member in SweepPaths; read_axes and read_points read
// their contents. The same rows make the Markdown reference, so a key's description is kept in one
// place.
const io::Field<SweepPaths> kSweepFields[] = {
    {.table = "", .key = "base", .type = Type::text,
     .doc = "the parameter file every point starts from, taken from the sweep file's folder",
     .text = [](SweepPaths& s) { return &s.base; }, .absent = "the built-in calibration"},
    {.table = "", .key = "input_dir", .type = Type::text,
     .doc = "the folder of the two demographic input files, taken from the sweep file's folder",
     .text = [](SweepPaths& s) { return &s.input_dir; }, .absent = "the working folder"},
    {.table = "", .key = "axes", .type = Type::table,
     .doc = "a Cartesian product, the first axis outermost, the last fastest: one line "
            "\"table.key\" = [values] or \"table.key[i]\" = [values] per swept key of the "
            "parameter file",
     .absent = "no product"},
    {.table = "", .key = "points", .type = Type::tables,
     .doc = "explicit points after the product, each a table of settings \"table.key\" = value "
            "on top of the base",
     .absent = "none"},
};

struct Entry {
    // Comparisons use this spelling and messages the written one, so an error shows the user's own
    // text.
    std::string key;      // one spelling for an element: "preferences.beta[1]"
    std::string written;  // as the file writes it
    const toml::node* value;
    int line, column;
};

// The settings of a table, nested tables joined with dots ("credit.M" and
// credit.M alike), in the order of the file.
void flatten(const toml::table& t, const std::string& prefix, std::vector<Entry>& out) {
    for (auto&& [k, node] : t) {
        // Each level adds its name to the prefix: M inside credit becomes "credit.M", the same as
        // the quoted key. An empty table adds no entry.
        const std::string name = prefix.empty() ? std::string(k.str()) : prefix + "." + std::string(k.str());
        if (const toml::table* sub = node.as_table())
            flatten(*sub, name, out);
        else
            out.push_back({canonical_key(name), name, &node, line_of(k),
                           static_cast<int>(k.source().begin.column)});
    }
}

std::vector<Entry> settings_of(const toml::table& t) {
    std::vector<Entry> out;
    flatten(t, "", out);
    // toml++ iterates over a table by key, not by place in the file. Sorting by position restores
    // the written order, on which the nesting of the axes and the order in the labels depend; the
    // column separates keys on one line.
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.line, a.column) < std::tie(b.line, b.column);
    });
    return out;
}

// "preferences.beta[1]" -> "preferences.beta".
std::string whole_key(const std::string& key) { return key.substr(0, key.find('[')); }

// No key twice (in any spelling), and no element of an array beside the
// whole array.
void check_distinct(const io::Source& src, const std::vector<Entry>& entries, const std::string& where) {
    // Every pair is compared once, the later entry against the earlier ones, so the error lands on
    // the later line and names the earlier.
    for (size_t i = 0; i < entries.size(); ++i)
        for (size_t j = 0; j < i; ++j) {
            const Entry &a = entries[j], &b = entries[i];
            const bool same = a.key == b.key;
            // Overlap means that one of the two sets the whole array: "preferences.beta" beside
            // "preferences.beta[1]" is refused, while beta[1] beside beta[2] is fine because
            // neither equals its whole key.
            const bool overlap = !same && whole_key(a.key) == whole_key(b.key) &&
                                 (a.key == whole_key(a.key) || b.key == whole_key(b.key));
            if (!same && !overlap) continue;
            const std::string other = "'" + a.written + "' (line " + std::to_string(a.line) + ")";
            if (same && a.written == b.written)
                src.bad(b.line, where + " sets '" + b.written + "' twice; set each value once");
            if (same)
                src.bad(b.line, where + " sets '" + b.written + "' and " + other +
                                    ", two spellings of the element " + b.key + "; set each value once");
            src.bad(b.line, where + " sets '" + b.written + "' and " + other + "; set each value once");
        }
}

std::vector<Entry> read_axes(const io::Source& src, const toml::table& root) {
    std::vector<Entry> axes;
    const toml::table* t = src.table(root, "axes");
    if (!t) return axes;
    axes = settings_of(*t);
    // Leaving [axes] out is allowed, but an empty one is an error.
    if (axes.empty()) src.bad(line_of(*root.get("axes")), "[axes] names no key");
    for (const Entry& e : axes) {
        // src.bad must not return, as the test after this one uses `a`. One element of the array
        // is one value of the axis, so sweeping a whole array parameter takes an array of arrays.
        const toml::array* a = e.value->as_array();
        if (!a)
            src.bad(e.line, "axis '" + e.written + "' must be an array of the values to take, for "
                            "example \"" + e.written + "\" = [" + value_text(*e.value) + "]");
        if (a->empty()) src.bad(e.line, "axis '" + e.written + "' has no values");
    }
    check_distinct(src, axes, "[axes]");
    return axes;
}

std::vector<std::vector<Entry>> read_points(const io::Source& src, const toml::table& root) {
    std::vector<std::vector<Entry>> points;
    for (const toml::table* p : src.tables(root, "points")) {
        points.push_back(settings_of(*p));
        // Checked within one point only; different points may set the same key. Numbers in the
        // message start at 1 and count the explicit points alone, unlike the labels.
        check_distinct(src, points.back(), "point " + std::to_string(points.size()) + " of [[points]]");
    }
    return points;
}

std::string label_of(size_t number, size_t total, const std::vector<ConfigSetting>& settings) {
    std::string s = "point " + std::to_string(number) + " of " + std::to_string(total);
    // An explicit point without settings is valid and runs the base as it is.
    if (settings.empty()) return s + " (the base calibration)";
    s += " (";
    for (size_t i = 0; i < settings.size(); ++i)
        s += (i ? ", " : "") + settings[i].key + " = " + value_text(*settings[i].value);
    return s + ")";
}

// The points: the product of the axes, the last axis fastest, then the
// explicit points.
void make_points(const io::Source& src, const std::vector<Entry>& axes,
                 const std::vector<std::vector<Entry>>& explicit_points, SweepFile& sf) {
    // Without axes the product must be 0, not the usual 1 of an empty product, or a point with no
    // settings would be added to the explicit ones.
    size_t product = axes.empty() ? 0 : 1;
    for (const Entry& e : axes) {
        // Testing after each factor keeps the number small: every multiplication starts from at
        // most kMaxPoints, so a long list of axes cannot overflow it.
        product *= e.value->as_array()->size();
        if (product > kMaxPoints)
            src.bad(e.line, "the axes make more than " + std::to_string(kMaxPoints) + " points");
    }
    const size_t total = product + explicit_points.size();
    if (total == 0) src.bad(0, "the sweep has no points: give [axes] or [[points]]");
    if (total > kMaxPoints)
        src.bad(0, "the sweep has " + std::to_string(total) + " points, more than " +
                       std::to_string(kMaxPoints));

    // Each key is listed once, in its canonical spelling, the axes before the explicit points.
    for (const Entry& e : axes)
        if (std::find(sf.swept.begin(), sf.swept.end(), e.key) == sf.swept.end()) sf.swept.push_back(e.key);
    for (const auto& pt : explicit_points)
        for (const Entry& e : pt)
            if (std::find(sf.swept.begin(), sf.swept.end(), e.key) == sf.swept.end()) sf.swept.push_back(e.key);

    for (size_t k = 0; k < product; ++k) {
        std::vector<ConfigSetting> settings(axes.size());
        // k is read as a number whose digits are the value indices, the last axis being the lowest
        // digit. With axes of 2 and 3 values, k = 4 gives 4 % 3 = 1 for the last axis, leaves 4 /
        // 3 = 1, and 1 % 2 = 1 for the first: the second value of both.
        size_t rest = k;
        // Counts down to 0 with an unsigned index: the test comes before the decrement takes
        // effect in the body.
        for (size_t i = axes.size(); i-- > 0;) {
            const toml::array& values = *axes[i].value->as_array();
            const toml::node& v = values[rest % values.size()];
            rest /= values.size();
            // In an array spread over several lines the value's own line is the more exact place
            // for an error; the axis line serves when the value has none.
            settings[i] = {axes[i].key, &v, line_of(v) > 0 ? line_of(v) : axes[i].line};
        }
        // Braces evaluate from left to right, so the label is made from `settings` before they are
        // moved away. Turning this into a call with two arguments would lose that order.
        sf.points.push_back({label_of(sf.points.size() + 1, total, settings), std::move(settings)});
    }
    // The numbering runs on from the product: after 6 product points, the first of 2 explicit ones
    // is "point 7 of 8".
    for (const auto& pt : explicit_points) {
        std::vector<ConfigSetting> settings;
        for (const Entry& e : pt) settings.push_back({e.key, e.value, e.line});
        sf.points.push_back({label_of(sf.points.size() + 1, total, settings), std::move(settings)});
    }
}

}  // namespace

std::string value_text(const toml::node& n) {
    if (const auto* v = n.as_floating_point()) return exact_text(v->get());
    if (const auto* v = n.as_integer()) return std::to_string(v->get());
    if (const auto* v = n.as_boolean()) return v->get() ? "true" : "false";
    if (const auto* v = n.as_string()) return "\"" + v->get() + "\"";
    if (const auto* a = n.as_array()) {
        std::string s = "[";
        // Elements go through the same function, so nested arrays come out in full. A table or a
        // date, which none of the cases takes, becomes {...}.
        for (size_t i = 0; i < a->size(); ++i) s += (i ? ", " : "") + value_text((*a)[i]);
        return s + "]";
    }
    return "{...}";
}

SweepFile read_sweep_file(const fs::path& file) {
    io::TomlText tf = io::read_toml(file, "sweep file", kMaxSweepFileBytes);
    SweepFile sf;
    sf.file = file;
    sf.text = std::move(tf.text);
    // Shared ownership keeps the nodes alive in every copy of the SweepFile; the settings hold
    // plain pointers to them.
    sf.document = tf.document;
    const toml::table& root = *sf.document;
    const io::Source src(file.string());

    SweepPaths paths;
    const io::KeyLines lines =
        io::read_top(src, std::span<const io::Field<SweepPaths>>(kSweepFields), root, paths,
                     "sweep file", " (the parameters go inside [axes] or [[points]] as \"table.key\")");
    // An empty text for either path has the same effect as leaving the key out.
    if (!paths.base.empty()) sf.base = io::beside(file, paths.base);
    sf.input_dir = paths.input_dir.empty() ? fs::current_path() : io::beside(file, paths.input_dir);
    // The line stays 0 when the key is absent, which check_sweep_inputs uses to choose its
    // message.
    if (auto it = lines.find("base"); it != lines.end()) sf.base_line = it->second;
    if (auto it = lines.find("input_dir"); it != lines.end()) sf.input_dir_line = it->second;

    const std::vector<Entry> axes = read_axes(src, root);
    const std::vector<std::vector<Entry>> explicit_points = read_points(src, root);
    make_points(src, axes, explicit_points, sf);
    return sf;
}

Params read_sweep_base(const SweepFile& sf) {
    if (sf.base.empty()) return Params{};
    try {
        return read_config(sf.base);
    } catch (const InputError& e) {
        // The error from the base file is raised again at the line of `base`, with the original
        // message kept inside, so the user sees both files.
        io::Source(sf.file.string()).bad(sf.base_line, std::string("base: ") + e.what());
    }
}

void check_sweep_inputs(const SweepFile& sf) {
    try {
        // Read only for its checks; the result is dropped. This way bad inputs stop a sweep before
        // any point runs.
        read_demography(sf.input_dir);
    } catch (const InputError& e) {
        const io::Source src(sf.file.string());
        if (sf.input_dir_line > 0) src.bad(sf.input_dir_line, std::string("input_dir: ") + e.what());
        // No line of the file is to blame here, so the message says that the working folder was
        // used by default.
        src.bad(0, std::string("no input_dir, so the inputs of the working folder: ") + e.what());
    }
}

std::string sweep_file_markdown() {
    SweepPaths defaults;
    std::string out = io::kMarkdownHead;
    for (const io::Field<SweepPaths>& f : kSweepFields) out += io::markdown_row(f, defaults);
    return out;
}

}  // namespace olg::workflow
