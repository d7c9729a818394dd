/*
 * Turns TOML text or settings made in memory into Params, and turns Params back into TOML,
 * Markdown or flat lists of values. Both ways in copy `base`, let a ParameterReader write into
 * that copy, and then take over the reader's record of the line on which each key was set. The
 * reader looks up each key in parameter_fields() and reports a misplaced or unknown one with a
 * hint where it belongs. The ways out walk the same field list, so a field's accessors decide how
 * it is read, printed and listed.
 */
#include "setup/config.hpp"

#include <cctype>
#include <charconv>
#include <cstddef>
#include <span>

#include "io/errors.hpp"
#include "setup/parameter_keys.hpp"

namespace olg {

namespace {

using io::line_of;
using io::type_name;

// Ignores the table and returns the first field with this key, so that messages can name the table
// it belongs in. The pointer is to the list entry itself, so the list behind parameter_fields()
// has to outlive the call.
const ParameterField* find_key_anywhere(std::string_view key) {
    for (const ParameterField& f : parameter_fields())
        if (key == f.key) return &f;
    return nullptr;
}

bool is_table_name(std::string_view t) {
    for (const ParameterTable& table : parameter_tables())
        if (t == table.name) return true;
    return false;
}

// Builds "[a], [b]" for messages; the separator is left out only while the string is still empty.
std::string table_list() {
    std::string s;
    for (const ParameterTable& t : parameter_tables())
        s += std::string(s.empty() ? "" : ", ") + "[" + t.name + "]";
    return s;
}

// "key[i]" taken apart: the key and element i (0 for a whole key). False
// when the element is not written [i] with i a whole number from 1.
bool split_element(const std::string& name, std::string& key, std::size_t& element) {
    const std::size_t open = name.find('[');
    // Without a bracket `open` is npos and substr takes the whole name, so a plain key comes back
    // unchanged with element 0.
    key = name.substr(0, open);
    element = 0;
    if (open == std::string::npos) return true;
    // The two characters taken off are the brackets: "beta[12]" has open = 4 and size 8, which
    // leaves 2 characters, "12". For "beta[" the length wraps to a huge value, but substr stops at
    // the end and gives an empty index, refused below.
    const std::string index = name.substr(open + 1, name.size() - open - 2);
    unsigned long i = 0;
    const auto r = std::from_chars(index.data(), index.data() + index.size(), i);
    // from_chars stops at the first character that is not a digit, so the end pointer must be
    // compared too, or "1x" would pass as 1. Leading zeros are accepted ("01" is 1). Zero is
    // refused because element 0 stands for the whole key.
    if (name.back() != ']' || index.empty() || r.ec != std::errc{} ||
        r.ptr != index.data() + index.size() || i == 0)
        return false;
    element = i;
    return true;
}

// Writes settings straight into the Params it was given, which must outlive the reader. read()
// takes a whole parsed file and read_setting() one setting; whole keys from both meet in
// read_key(), so they pass the same checks.
class ParameterReader : public io::Source {
public:
    ParameterReader(const std::string& name, Params& p) : Source(name), p_(p) {}

    void read(const toml::table& root) {
        for (auto&& [k, node] : root) {
            const std::string key(k.str());
            const int line = line_of(k);
            if (is_table_name(key)) {
                // as_table() gives null when the node is something else, as when a table's name is
                // used for a plain value; the loop below relies on bad() not returning.
                const toml::table* t = node.as_table();
                if (!t)
                    bad(line, "'" + key + "' is a table of parameters, found " + type_name(node) +
                                  "; write [" + key + "] on a line of its own with its keys below");
                for (auto&& [k2, value] : *t) read_key(key, std::string(k2.str()), line_of(k2), value);
            } else if (const ParameterField* f = find_key_anywhere(key)) {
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
        const std::size_t dot = name.find('.');
        // The first dot separates table from key, and neither side may be empty: "M", ".M" and
        // "credit." all end here.
        if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) {
            // The lookup drops any "[i]" while the message keeps it, so "beta[1]" is answered with
            // "preferences.beta[1]".
            if (const ParameterField* f = find_key_anywhere(name.substr(0, name.find('['))))
                bad(s.line, "'" + name + "' needs its table: write " + f->table + "." + name);
            bad(s.line, "'" + name + "' is not a key of the parameter file: write it as "
                        "table.key, for example credit.M; the tables are " + table_list());
        }
        const std::string table = name.substr(0, dot);
        std::string key;
        std::size_t element = 0;
        if (!split_element(name.substr(dot + 1), key, element))
            bad(s.line, "'" + name + "': an element of an array is written table.key[i] "
                        "with i from 1, for example preferences.beta[1]");
        if (!is_table_name(table)) {
            // Catches a key written where the table should stand, so the message can give the
            // right spelling instead of only listing the tables.
            if (const ParameterField* f = find_key_anywhere(table))
                bad(s.line, "'" + name + "': '" + table + "' is a key of table [" + f->table +
                                "]; write " + f->table + "." + table);
            bad(s.line, "unknown table '" + table + "' in '" + name + "'; the tables are " +
                            table_list());
        }
        // Element 0 means no index was written, so the value is read as the whole key, just as
        // from a file. `value` is null by default, so a setting must have been given a node before
        // it gets here.
        if (element == 0) {
            read_key(table, key, s.line, *s.value);
            return;
        }
        const ParameterField& f = known_field(table, key, s.line);
        if (!f.array)
            bad(s.line, "'" + name + "': '" + key + "' is a single value, not an array; write " +
                            table + "." + key);
        // The length is asked for with the Params being filled. Elements count from 1, so
        // `element` may equal the size; 0 has already left through the branch above.
        const std::size_t size = io::slot_size(f, p_);
        if (element > size)
            bad(s.line, "'" + name + "': '" + key + "' holds " + std::to_string(size) +
                            " values, so i runs from 1 to " + std::to_string(size));
        // Recorded under the bare key, without the index: beta[1] and beta[2] share one entry, and
        // the line of the later one stays.
        lines_[key] = s.line;
        // The position handed over counts from 0 while the label counts from 1 as the user wrote
        // it: beta[2] is read into position 1 and reported as "beta[2]".
        io::read_element(*this, f, p_, element - 1, key + "[" + std::to_string(element) + "]",
                         *s.value, s.line);
    }

    const io::KeyLines& lines() const { return lines_; }

private:
    // Looks for the key in the named table first; only when that fails does it search the other
    // tables, to tell a misplaced key from an unknown one. Both failures end in bad(), which must
    // not return, since there is no field to refer to.
    const ParameterField& known_field(const std::string& table, const std::string& key, int line) const {
        if (const ParameterField* f = io::find_field(parameter_fields(), table, key)) return *f;
        if (const ParameterField* other = find_key_anywhere(key))
            bad(line, "key '" + key + "' belongs in table [" + other->table + "], not [" + table +
                          "]");
        bad(line, "unknown key '" + key + "' in [" + table + "]; its keys are " +
                      io::keys_of(parameter_fields(), table));
    }

    void read_key(const std::string& table, const std::string& key, int line,
                  const toml::node& value) {
        // The lookup comes first, so an unknown key never enters lines_.
        const ParameterField& f = known_field(table, key, line);
        lines_[key] = line;
        io::read_field(*this, f, p_, key, value, line);
    }

    // A reference, not a copy: each value read is at once in the caller's object.
    Params& p_;
    io::KeyLines lines_;
};

// `i` counts from 0 and the printed index from 1: "preferences.beta" with i = 1 gives
// "preferences.beta[2]". A field that is not an array keeps its plain name.
std::string element_name(const std::string& name, const ParameterField& f, std::size_t i) {
    return f.array ? name + "[" + std::to_string(i + 1) + "]" : name;
}

}  // namespace

ParameterRead parse_parameters(std::string_view text, const std::string& name, const Params& base) {
    const toml::table root = io::parse_toml(text, name);
    // The reader fills this copy, so `base` stays as it was even when an error stops the reading
    // halfway.
    ParameterRead out{base, {}};
    ParameterReader reader(name, out.params);
    reader.read(root);
    // Taken only after read(), because the reader's record is empty until then.
    out.lines = reader.lines();
    return out;
}

ParameterRead apply_parameter_settings(const std::vector<ConfigSetting>& settings,
                                       const std::string& name, const Params& base) {
    ParameterRead out{base, {}};
    ParameterReader reader(name, out.params);
    // Settings are read in the order of the vector; when a key occurs twice, the later one is read
    // last and its line is the one kept.
    for (const ConfigSetting& s : settings) reader.read_setting(s);
    out.lines = reader.lines();
    return out;
}

ParameterRead read_parameters(const std::filesystem::path& file, const Params& base) {
    return parse_parameters(io::read_capped(file, "parameter file", kMaxParameterFileBytes),
                            file.string(), base);
}

// Works on a name with its table too, since split_element cuts only at the bracket and leaves
// "preferences.beta" whole. Plain keys (element 0) and malformed indices fall through to the
// unchanged name.
std::string canonical_key(const std::string& name) {
    std::string key;
    std::size_t element = 0;
    if (!split_element(name, key, element) || element == 0) return name;
    return key + "[" + std::to_string(element) + "]";
}

std::string config_to_toml(const Params& given) {
    Params p = given;  // the accessors hand out mutable views
    std::string out =
        "# olgsim parameter file: the complete calibration of a run.\n"
        "# Read it with `olgsim --config FILE`. A key left out keeps its calibrated value;\n"
        "# each comment gives the meaning, the unit and the admissible range.\n";
    std::string_view table;
    for (const ParameterField& f : parameter_fields()) {
        // A heading is written whenever the table changes from one field to the next. The fields
        // of a table must therefore stand together in parameter_fields(): a second heading of the
        // same name would make the file invalid TOML.
        if (table != f.table) {
            table = f.table;
            std::string_view about;
            for (const ParameterTable& t : parameter_tables())
                if (table == t.name) about = t.about;
            out.append("\n[").append(table).append("]  # ").append(about).push_back('\n');
        }
        out.push_back('\n');
        out.append(io::comment(std::string(f.doc) + ";", io::admits_text(f)));
        // A file left unnamed is left out (an empty name is not one).
        const bool unset = f.text && f.text(p)->empty();
        out += std::string(unset ? "# " : "") + f.key + " = " + io::value_toml(f, p, NAGG) + "\n";
    }
    return out;
}

std::string parameters_markdown() {
    Params defaults;
    std::string out;
    for (const ParameterTable& t : parameter_tables()) {
        std::string about = t.about;
        // toupper is defined only for values of unsigned char and EOF, hence the cast before the
        // call.
        about[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(about[0])));
        out += "\n### [" + std::string(t.name) + "]\n\n" + about + ".\n\n";
        out += io::kMarkdownHead;
        // Scans all fields for each table, so the sections follow parameter_tables() whatever the
        // order of the fields.
        for (const ParameterField& f : parameter_fields())
            if (std::string_view(t.name) == f.table) out += io::markdown_row(f, defaults);
    }
    return out;
}

// The entries point into `p`, so writing through them changes the configuration, and they are
// valid only as long as `p` and its arrays stay in place. A field with neither an integer nor a
// real accessor yields no entry.
std::vector<ConfigValue> config_values(Params& p) {
    std::vector<ConfigValue> out;
    for (const ParameterField& f : parameter_fields()) {
        const std::string name = std::string(f.table) + "." + f.key;
        if (f.ints) {
            std::span<int> v = f.ints(p);
            for (std::size_t i = 0; i < v.size(); ++i) out.push_back({element_name(name, f, i), nullptr, &v[i]});
        } else if (f.reals) {
            std::span<double> v = f.reals(p);
            for (std::size_t i = 0; i < v.size(); ++i) out.push_back({element_name(name, f, i), &v[i], nullptr});
        }  // a name is not a number
    }
    return out;
}

std::vector<ConfigText> config_texts(const Params& given) {
    Params p = given;  // the accessors hand out mutable views
    std::vector<ConfigText> out;
    for (const ParameterField& f : parameter_fields()) {
        const std::string name = std::string(f.table) + "." + f.key;
        // The accessors are tested in turn and the first one present decides the form. Choices and
        // texts are marked as names; flags and numbers are not.
        if (f.get_choice) {
            out.push_back({name, f.choices[static_cast<std::size_t>(f.get_choice(p))], true});
        } else if (f.flag) {
            out.push_back({name, *f.flag(p) ? "true" : "false", false});
        } else if (f.text) {
            out.push_back({name, *f.text(p), true});
        } else if (f.ints) {
            const std::span<int> v = f.ints(p);
            for (std::size_t i = 0; i < v.size(); ++i)
                out.push_back({element_name(name, f, i), std::to_string(v[i]), false});
        } else {
            // The last case calls `reals` without a test, so a field with none of the accessors
            // above must have this one.
            const std::span<double> v = f.reals(p);
            for (std::size_t i = 0; i < v.size(); ++i)
                out.push_back({element_name(name, f, i), io::shortest_text(v[i]), false});
        }
    }
    return out;
}

}  // namespace olg
