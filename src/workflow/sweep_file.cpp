#include "workflow/sweep_file.hpp"

#include <algorithm>
#include <tuple>

#include "io/errors.hpp"
#include "workflow/headline.hpp"
#include "workflow/toml_file.hpp"

namespace olg::workflow {

namespace fs = std::filesystem;

namespace {

// More points than this is a mistake in the file, not a sweep.
constexpr size_t kMaxPoints = 100000;

struct Entry {
    std::string key;
    const toml::node* value;
    int line, column;
};

// The settings of a table, nested tables joined with dots ("credit.M" and
// credit.M alike), in the order of the file.
void flatten(const toml::table& t, const std::string& prefix, std::vector<Entry>& out) {
    for (auto&& [k, node] : t) {
        const std::string name = prefix.empty() ? std::string(k.str()) : prefix + "." + std::string(k.str());
        if (const toml::table* sub = node.as_table())
            flatten(*sub, name, out);
        else
            out.push_back({name, &node, static_cast<int>(k.source().begin.line),
                           static_cast<int>(k.source().begin.column)});
    }
}

std::vector<Entry> settings_of(const toml::table& t) {
    std::vector<Entry> out;
    flatten(t, "", out);
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.line, a.column) < std::tie(b.line, b.column);
    });
    return out;
}

// "preferences.beta[1]" -> "preferences.beta".
std::string whole_key(const std::string& key) { return key.substr(0, key.find('[')); }

class Reader : public FileErrors {
public:
    using FileErrors::FileErrors;

    // No key twice, and no element of an array beside the whole array.
    void check_distinct(const std::vector<Entry>& entries, const std::string& where) const {
        for (size_t i = 0; i < entries.size(); ++i)
            for (size_t j = 0; j < i; ++j) {
                const Entry &a = entries[j], &b = entries[i];
                const bool same = a.key == b.key;
                const bool overlap = !same && whole_key(a.key) == whole_key(b.key) &&
                                     (a.key == whole_key(a.key) || b.key == whole_key(b.key));
                if (same || overlap)
                    bad(b.line, where + " sets '" + b.key + "'" +
                                    (same ? " twice" : " and '" + a.key + "' (line " +
                                                           std::to_string(a.line) + ")") +
                                    "; set each value once");
            }
    }
};

void add_swept(std::vector<std::string>& swept, const std::string& key) {
    if (std::find(swept.begin(), swept.end(), key) == swept.end()) swept.push_back(key);
}

std::string label_of(size_t number, size_t total, const std::vector<ConfigSetting>& settings) {
    std::string s = "point " + std::to_string(number) + " of " + std::to_string(total);
    if (settings.empty()) return s + " (the base calibration)";
    s += " (";
    for (size_t i = 0; i < settings.size(); ++i)
        s += (i ? ", " : "") + settings[i].key + " = " + value_text(*settings[i].value);
    return s + ")";
}

}  // namespace

std::string value_text(const toml::node& n) {
    if (const auto* v = n.as_floating_point()) return exact_text(v->get());
    if (const auto* v = n.as_integer()) return std::to_string(v->get());
    if (const auto* v = n.as_boolean()) return v->get() ? "true" : "false";
    if (const auto* v = n.as_string()) return "\"" + v->get() + "\"";
    if (const auto* a = n.as_array()) {
        std::string s = "[";
        for (size_t i = 0; i < a->size(); ++i) s += (i ? ", " : "") + value_text((*a)[i]);
        return s + "]";
    }
    return "{...}";
}

SweepFile read_sweep_file(const fs::path& file) {
    SweepFile sf;
    TomlFile tf = read_toml_file(file, "sweep file");
    sf.file = file;
    sf.text = std::move(tf.text);
    sf.document = tf.document;
    const toml::table& root = *sf.document;
    const Reader r(file);

    for (auto&& [k, node] : root) {
        const std::string key(k.str());
        if (key != "base" && key != "input_dir" && key != "axes" && key != "points")
            r.bad(static_cast<int>(k.source().begin.line),
                  "unknown key '" + key +
                      "'; a sweep file holds base, input_dir, [axes] and [[points]] (the "
                      "parameters go inside [axes] or [[points]] as \"table.key\")");
    }
    if (std::string b = r.path_key(root, "base"); !b.empty()) sf.base = beside(file, b);
    const std::string input = r.path_key(root, "input_dir");
    sf.input_dir = input.empty() ? fs::current_path() : beside(file, input);

    // The axes: each a non-empty array of values.
    std::vector<Entry> axes;
    if (const toml::node* n = root.get("axes")) {
        const toml::table* t = n->as_table();
        if (!t) r.bad(line_of(*n), "'axes' must be a table: write [axes] with one line per swept key");
        axes = settings_of(*t);
        if (axes.empty()) r.bad(line_of(*n), "[axes] names no key");
        for (const Entry& e : axes) {
            const toml::array* a = e.value->as_array();
            if (!a)
                r.bad(e.line, "axis '" + e.key + "' must be an array of the values to take, for "
                              "example \"" + e.key + "\" = [" + value_text(*e.value) + "]");
            if (a->empty()) r.bad(e.line, "axis '" + e.key + "' has no values");
        }
        r.check_distinct(axes, "[axes]");
    }
    std::vector<std::vector<Entry>> explicit_points;
    if (const toml::node* n = root.get("points")) {
        const toml::array* a = n->as_array();
        if (!a || !a->is_array_of_tables())
            r.bad(line_of(*n), "'points' must be a list of tables: write [[points]] above the keys "
                               "of each point");
        for (const toml::node& p : *a) {
            explicit_points.push_back(settings_of(*p.as_table()));
            r.check_distinct(explicit_points.back(),
                             "point " + std::to_string(explicit_points.size()) + " of [[points]]");
        }
    }

    size_t product = axes.empty() ? 0 : 1;
    for (const Entry& e : axes) {
        product *= e.value->as_array()->size();
        if (product > kMaxPoints)
            r.bad(e.line, "the axes make more than " + std::to_string(kMaxPoints) + " points");
    }
    const size_t total = product + explicit_points.size();
    if (total == 0) r.bad(0, "the sweep has no points: give [axes] or [[points]]");
    if (total > kMaxPoints)
        r.bad(0, "the sweep has " + std::to_string(total) + " points, more than " +
                     std::to_string(kMaxPoints));

    for (const Entry& e : axes) add_swept(sf.swept, e.key);
    for (const auto& pt : explicit_points)
        for (const Entry& e : pt) add_swept(sf.swept, e.key);

    // The product, the last axis fastest.
    for (size_t k = 0; k < product; ++k) {
        std::vector<ConfigSetting> settings(axes.size());
        size_t rest = k;
        for (size_t i = axes.size(); i-- > 0;) {
            const toml::array& values = *axes[i].value->as_array();
            const toml::node& v = values[rest % values.size()];
            rest /= values.size();
            settings[i] = {axes[i].key, &v, line_of(v) > 0 ? line_of(v) : axes[i].line};
        }
        sf.points.push_back({label_of(sf.points.size() + 1, total, settings), std::move(settings)});
    }
    for (const auto& pt : explicit_points) {
        std::vector<ConfigSetting> settings;
        for (const Entry& e : pt) settings.push_back({e.key, e.value, e.line});
        sf.points.push_back({label_of(sf.points.size() + 1, total, settings), std::move(settings)});
    }
    return sf;
}

}  // namespace olg::workflow
