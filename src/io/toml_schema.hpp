// The keys of the program's TOML files declared once: a Field states the
// table, the key, the type, the admissible values and the meaning of one
// key, and where a record keeps its value (so the default is the value of
// a default-made record). One Source reads and checks values against their
// fields with one message format, "FILE, line N: what", and the same
// declarations print as a commented file or as a reference page.
//
// The parameter file (setup/parameter_keys.cpp), the sweep file and the
// calibration file (workflow/) declare their keys with these fields.
#pragma once

#include <toml++/toml.h>

#include <cstddef>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace olg::io {

inline constexpr double kInf = std::numeric_limits<double>::infinity();

// The admissible values of a number: lo < x < hi, with either end included
// when its flag is set. NaN is never admitted, nor an infinity.
struct Range {
    double lo = -kInf;
    bool lo_in = false;
    double hi = kInf;
    bool hi_in = false;
    const char* why = "";  // the reason, shown when a value falls outside

    constexpr bool admits(double x) const {
        return (lo_in ? x >= lo : x > lo) && (hi_in ? x <= hi : x < hi);
    }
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

// "in (0, 1]", ">= 1", "a finite number"; integer ends without decimals.
std::string range_text(const Range& r, bool integer);
// A real with the fewest digits that read back as the same binary64 value,
// in a form TOML reads as a real (1.0, not 1).
std::string real_text(double x);
// The same without the TOML form: 1, 0.7, 1e+300.
std::string shortest_text(double x);
// A value as the file writes it, for messages: 0.7, 3, "name", [0.9, 0.95].
std::string written_text(const toml::node& n);
// "a string", "an integer", ...
const char* type_name(const toml::node& n);
// The line of a node or a key in its file (0 for one made in memory).
int line_of(const toml::node& n);
int line_of(const toml::key& k);
// "a, b and c".
std::string word_list(const std::vector<std::string>& words);
// A comment of one or more lines, broken between words before column 90;
// the closing remark stays on one line.
std::string comment(std::string_view text, std::string_view closing);

// What a key holds.
enum class Type {
    real,     // a number (an integer is taken as that real)
    integer,  // a whole number
    name,     // one of a field's choices
    text,     // a string: a file, a folder, a key or a figure
    flag,     // true or false
    table,    // a table of keys declared elsewhere ([axes], [iteration])
    tables,   // an array of tables ([[points]], [[free]])
};

// One key of a file. `R` is the record that keeps its value: one of the
// slot accessors matching the type is set (reals, ints or counts for a
// number or an array of numbers, the choice pair for a name, text for a
// string; none for a table).
template <class R>
struct Field {
    const char* table = "";  // "" at the top of the file
    const char* key = "";
    Type type = Type::real;
    Range range = {};
    const char* doc = "";  // meaning and unit
    bool array = false;
    std::span<double> (*reals)(R&) = nullptr;
    std::span<int> (*ints)(R&) = nullptr;
    std::span<std::size_t> (*counts)(R&) = nullptr;
    std::span<const char* const> choices = {};
    int (*get_choice)(const R&) = nullptr;
    void (*set_choice)(R&, int) = nullptr;
    std::string* (*text)(R&) = nullptr;
    bool* (*flag)(R&) = nullptr;
    // For a key that a default record leaves without a value (a path, a
    // table): what leaving it out means.
    const char* absent = nullptr;
};

// Where the keys of one file were set: key -> line.
using KeyLines = std::map<std::string, int, std::less<>>;

// The values of one file, checked: every message starts with the file's
// name and the line ("NAME, line N: what"; a value made in memory has no
// line and names the source alone).
class Source {
public:
    explicit Source(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }
    [[noreturn]] void bad(int line, const std::string& what) const;

    // The value `n` of the key `what`, written at `line` (a value on a line
    // of its own is named by its own line). `context` opens each message
    // ("credit.M: ").
    //
    // A real (an integer is taken as that real) inside `range`.
    double real(const Range& range, const std::string& what, const toml::node& n, int line,
                const std::string& context = {}) const;
    // An integer inside `range` and inside [lo, hi], what its slot holds.
    long long integer(const Range& range, long long lo, long long hi, const std::string& what,
                      const toml::node& n, int line, const std::string& context = {}) const;
    // The position of a name among `choices`.
    int choice(std::span<const char* const> choices, const std::string& what, const toml::node& n,
               int line, const std::string& context = {}) const;
    // true or false.
    bool flag(const std::string& what, const toml::node& n, int line, const std::string& context = {}) const;
    // A string that is not empty.
    std::string text(const std::string& what, const toml::node& n, int line,
                     const std::string& context = {}) const;
    // The table `key` of `root` (nothing when absent).
    const toml::table* table(const toml::table& root, const char* key) const;
    // The tables of the array of tables `key` of `root` (none when absent).
    std::vector<const toml::table*> tables(const toml::table& root, const char* key) const;

private:
    std::string name_;
};

// "a", "b", as the file writes the names of a choice.
std::string choice_list(std::span<const char* const> choices);

// The field `key` of `table`, or nothing.
template <class R>
const Field<R>* find_field(std::span<const Field<R>> fields, std::string_view table,
                           std::string_view key) {
    for (const Field<R>& f : fields)
        if (table == f.table && key == f.key) return &f;
    return nullptr;
}

// The keys of `table`, listed for a message: "key, lower, upper, start".
template <class R>
std::string keys_of(std::span<const Field<R>> fields, std::string_view table) {
    std::string s;
    for (const Field<R>& f : fields)
        if (table == f.table) s += std::string(s.empty() ? "" : ", ") + f.key;
    return s;
}

// The number of values a field's slot holds (1 for a single value).
template <class R>
std::size_t slot_size(const Field<R>& f, R& r) {
    if (f.reals) return f.reals(r).size();
    if (f.ints) return f.ints(r).size();
    if (f.counts) return f.counts(r).size();
    return 1;
}

namespace detail {
template <class R>
void read_number(const Source& src, const Field<R>& f, R& r, std::size_t i, const std::string& what,
                 const toml::node& n, int line, const std::string& context) {
    if (f.reals) {
        f.reals(r)[i] = src.real(f.range, what, n, line, context);
    } else if (f.ints) {
        f.ints(r)[i] = static_cast<int>(src.integer(f.range, std::numeric_limits<int>::min(),
                                                    std::numeric_limits<int>::max(), what, n, line,
                                                    context));
    } else {
        f.counts(r)[i] = static_cast<std::size_t>(
            src.integer(f.range, 0, std::numeric_limits<long long>::max(), what, n, line, context));
    }
}
}  // namespace detail

// Reads element i (from 0) of an array field, written as `what`.
template <class R>
void read_element(const Source& src, const Field<R>& f, R& r, std::size_t i, const std::string& what,
                  const toml::node& n, int line) {
    detail::read_number(src, f, r, i, what, n, line, {});
}

// Reads the whole value of a field: one value, or an array of exactly the
// values its slot holds. `what` names the key in messages; `line` is that
// of the key (a value on a line of its own is named by its own line).
template <class R>
void read_field(const Source& src, const Field<R>& f, R& r, const std::string& what,
                const toml::node& n, int line, const std::string& context = {}) {
    if (f.get_choice) {
        f.set_choice(r, src.choice(f.choices, what, n, line, context));
        return;
    }
    if (f.text) {
        *f.text(r) = src.text(what, n, line, context);
        return;
    }
    if (f.flag) {
        *f.flag(r) = src.flag(what, n, line, context);
        return;
    }
    if (!f.array) {
        detail::read_number(src, f, r, 0, what, n, line, context);
        return;
    }
    const std::size_t size = slot_size(f, r);
    const int at = line_of(n) > 0 ? line_of(n) : line;
    const toml::array* a = n.as_array();
    if (!a)
        src.bad(at, context + "'" + what + "' must be an array of " + std::to_string(size) + " " +
                        (f.reals ? "real numbers" : "integers") + ", found " + type_name(n));
    if (a->size() != size)
        src.bad(at, context + "'" + what + "' must hold " + std::to_string(size) + " values, found " +
                        std::to_string(a->size()));
    for (std::size_t i = 0; i < size; ++i)
        detail::read_number(src, f, r, i, what + "[" + std::to_string(i + 1) + "]", (*a)[i], at, context);
}

// Reads every key of the table `t` (the keys of `table` in `fields`) into
// `r`; a key it does not declare is refused, naming `where` and its keys.
// Messages name a key `prefix` + key ("search.sobol_points") after
// `context` ("credit.M: "). Returns the line of every key set.
template <class R>
KeyLines read_table(const Source& src, std::span<const Field<R>> fields, std::string_view table,
                    const toml::table& t, R& r, const std::string& prefix, const std::string& context,
                    const std::string& where) {
    KeyLines lines;
    for (auto&& [k, node] : t) {
        const Field<R>* f = find_field(fields, table, k.str());
        if (!f)
            src.bad(line_of(k), "unknown key '" + std::string(k.str()) + "' in " + where +
                                    "; its keys are " + keys_of(fields, table));
        read_field(src, *f, r, prefix + f->key, node, line_of(k), context);
        lines.emplace(f->key, line_of(k));
    }
    return lines;
}

// The keys of the top of a file, as a message lists them: "base,
// input_dir, [axes] and [[points]]".
template <class R>
std::string top_keys(std::span<const Field<R>> fields) {
    std::vector<std::string> words;
    for (const Field<R>& f : fields) {
        if (*f.table) continue;
        words.push_back(f.type == Type::table    ? std::string("[") + f.key + "]"
                        : f.type == Type::tables ? std::string("[[") + f.key + "]]"
                                                 : std::string(f.key));
    }
    return word_list(words);
}

// Reads the top of a file: every key must be declared at the top (else
// "unknown key 'K'; a KIND holds LIST" and `hint`); values are read into
// `r`, tables are left to the caller. Returns the line of every key set.
template <class R>
KeyLines read_top(const Source& src, std::span<const Field<R>> fields, const toml::table& root, R& r,
                  const std::string& kind, const std::string& hint) {
    KeyLines lines;
    for (auto&& [k, node] : root) {
        const Field<R>* f = find_field(fields, "", k.str());
        if (!f)
            src.bad(line_of(k), "unknown key '" + std::string(k.str()) + "'; " +
                                    (kind.find_first_of("aeiou") == 0 ? "an " : "a ") + kind + " holds " +
                                    top_keys(fields) + hint);
        if (f->type != Type::table && f->type != Type::tables) read_field(src, *f, r, f->key, node, line_of(k));
        lines.emplace(f->key, line_of(k));
    }
    return lines;
}

// The value of a field as the file writes it: 0.75, [50, 100], "forecast";
// an array of more than `row` values is written `row` values a line.
template <class R>
std::string value_toml(const Field<R>& f, R& r, std::size_t row = 0) {
    if (f.get_choice) return std::string("\"") + f.choices[static_cast<std::size_t>(f.get_choice(r))] + "\"";
    if (f.text) {
        // A basic string: a quote and a backslash escaped.
        std::string out = "\"";
        for (char c : *f.text(r)) {
            if (c == '"' || c == '\\') out.push_back('\\');
            out.push_back(c);
        }
        return out + "\"";
    }
    if (f.flag) return *f.flag(r) ? "true" : "false";
    const std::size_t size = slot_size(f, r);
    auto one = [&](std::size_t i) {
        if (f.reals) return real_text(f.reals(r)[i]);
        if (f.ints) return std::to_string(f.ints(r)[i]);
        return std::to_string(f.counts(r)[i]);
    };
    if (!f.array) return one(0);
    const bool rows = row > 0 && size > row;
    std::string out = rows ? "[\n    " : "[";
    for (std::size_t i = 0; i < size; ++i) {
        out += one(i);
        if (rows) {
            out += (i + 1) % row == 0 ? ",\n" : ", ";
            if ((i + 1) % row == 0 && i + 1 < size) out += "    ";
        } else if (i + 1 < size) {
            out += ", ";
        }
    }
    return out + "]";
}

// What a field admits, in words: "in (0, 1]", "each > 0", "one of "a", "b"".
template <class R>
std::string admits_text(const Field<R>& f) {
    std::string s;
    if (f.get_choice)
        s = "one of " + choice_list(f.choices);
    else if (f.type == Type::real || f.type == Type::integer)
        s = range_text(f.range, f.type == Type::integer);
    else if (f.type == Type::text)
        s = "a string";
    else if (f.type == Type::flag)
        s = "true or false";
    return f.array ? "each " + s : s;
}

// The type of a field in words, for the reference page: "real", "2 integers".
template <class R>
std::string type_words(const Field<R>& f, R& r) {
    const char* one = f.type == Type::real      ? "real"
                      : f.type == Type::integer ? "integer"
                      : f.type == Type::name    ? "name"
                      : f.type == Type::text    ? "string"
                      : f.type == Type::flag    ? "boolean"
                      : f.type == Type::table   ? "table"
                                                : "array of tables";
    if (!f.array) return one;
    return std::to_string(slot_size(f, r)) + " " + one + "s";
}

// A row of a Markdown table: | `key` | type | default | admitted | meaning |.
std::string markdown_line(const std::string& key, const std::string& type, const std::string& dflt,
                          const std::string& admitted, const std::string& meaning);
inline constexpr const char* kMarkdownHead =
    "| key | type | default | admitted | meaning |\n|---|---|---|---|---|\n";

// The row of a field; a value of a default-made record is its default.
template <class R>
std::string markdown_row(const Field<R>& f, R& defaults) {
    std::string key = f.key;
    if (f.type == Type::table) key = "[" + key + "]";
    if (f.type == Type::tables) key = "[[" + key + "]]";
    const bool valued = f.reals || f.ints || f.counts || f.get_choice || f.text || f.flag;
    std::string dflt;
    if (f.absent)
        dflt = f.absent;
    else if (valued)
        dflt = "`" + value_toml(f, defaults) + "`";
    std::string meaning = f.doc;
    // The reason for the range on a line of its own, in italics.
    if (f.range.why && *f.range.why && f.type != Type::name) meaning += std::string("<br>*") + f.range.why + "*";
    return markdown_line(key, type_words(f, defaults), dflt, admits_text(f), meaning);
}

// The text of a file, read whole, and its TOML document.
struct TomlText {
    std::filesystem::path file;
    std::string text;
    std::shared_ptr<const toml::table> document;
};

// Reads `file`, a `kind` ("parameter file", "sweep file"), of at most
// `max_bytes`. Throws InputError naming the file: a folder, a file that
// cannot be opened or read (with the system's reason), or one larger than
// the cap (a device such as /dev/zero is refused there, not read on).
std::string read_capped(const std::filesystem::path& file, const std::string& kind,
                        std::size_t max_bytes);
// Parses a TOML text; a syntax error names `name` and the line.
toml::table parse_toml(std::string_view text, const std::string& name);
// Both.
TomlText read_toml(const std::filesystem::path& file, const std::string& kind, std::size_t max_bytes);

// A path written in `file`, taken from the file's folder, absolute.
std::filesystem::path beside(const std::filesystem::path& file, const std::string& path);

}  // namespace olg::io
