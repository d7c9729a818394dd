/*
 * Turns parsed TOML nodes into checked C++ values, or throws an InputError that says where and why
 * a value was refused. Reading starts from a file's bytes, capped in size, then parsed into a
 * table whose nodes go to the checkers of Source one at a time. Each checker settles the line to
 * report, tests the node's type, then its value, and hands failures to Source::bad, which throws.
 * The free functions above them build the wording of those messages, and also format values,
 * comments and table rows for printed files and reference pages.
 */
#include "io/toml_schema.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>

#include "io/errors.hpp"

namespace olg::io {

namespace fs = std::filesystem;

// Without a precision, to_chars picks the shortest digits that read back exactly. The longest
// double takes about 24 characters, so 64 are enough. It writes no terminating zero, hence the end
// pointer r.ptr.
std::string shortest_text(double x) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, r.ptr);
}

std::string real_text(double x) {
    std::string s = shortest_text(x);
    // A point or an exponent already marks a TOML real, and the 'n' catches inf and nan. So 1
    // becomes 1.0, while 0.7 and 1e+300 stay as they are.
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s;
}

std::string range_text(const Range& r, bool integer) {
    auto num = [&](double x) {
        // The cast has no meaning for an infinity; the early returns below keep an open-ended side
        // from getting here.
        return integer ? std::to_string(static_cast<long long>(x)) : shortest_text(x);
    };
    const bool has_lo = r.lo != -kInf, has_hi = r.hi != kInf;
    if (!has_lo && !has_hi) return "a finite number";
    if (!has_hi) return std::string(r.lo_in ? ">= " : "> ") + num(r.lo);
    if (!has_lo) return std::string(r.hi_in ? "<= " : "< ") + num(r.hi);
    return std::string("in ") + (r.lo_in ? "[" : "(") + num(r.lo) + ", " + num(r.hi) +
           (r.hi_in ? "]" : ")");
}

// Arrays recurse, so [0.9, [1, 2]] comes out nested as written. Kinds without a case here, tables
// and dates among them, shrink to {...}. Strings are quoted but not escaped, so the result is for
// messages, not for writing back as TOML.
std::string written_text(const toml::node& n) {
    if (const auto* v = n.as_floating_point()) return real_text(v->get());
    if (const auto* v = n.as_integer()) return std::to_string(v->get());
    if (const auto* v = n.as_boolean()) return v->get() ? "true" : "false";
    if (const auto* v = n.as_string()) return "\"" + v->get() + "\"";
    if (const auto* a = n.as_array()) {
        std::string s = "[";
        for (std::size_t i = 0; i < a->size(); ++i) s += (i ? ", " : "") + written_text((*a)[i]);
        return s + "]";
    }
    return "{...}";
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
int line_of(const toml::key& k) { return static_cast<int>(k.source().begin.line); }

std::string word_list(const std::vector<std::string>& words) {
    std::string s;
    // The first word is tested before the last, so a single word gets no "and"; three give "a, b
    // and c".
    for (std::size_t i = 0; i < words.size(); ++i)
        s += (i == 0 ? "" : i + 1 == words.size() ? " and " : ", ") + words[i];
    return s;
}

std::string comment(std::string_view text, std::string_view closing) {
    std::string out, line = "#";
    auto add = [&](std::string_view word) {
        // The added 1 is the space before the word, so a line holds at most 89 characters. A line
        // that is still a bare "#" takes the word whatever its length; otherwise an overlong word
        // would leave an empty comment line above it.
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
        // After the last word end equals text.size(), so pos passes the end and the loop stops.
        pos = end + 1;
    }
    // Passed as a single word, the closing remark can move to a new line but cannot be split at
    // its spaces.
    add(closing);
    out.append(line).push_back('\n');
    return out;
}

std::string choice_list(std::span<const char* const> choices) {
    std::string s;
    for (const char* c : choices) s += std::string(s.empty() ? "\"" : ", \"") + c + "\"";
    return s;
}

std::string markdown_line(const std::string& key, const std::string& type, const std::string& dflt,
                          const std::string& admitted, const std::string& meaning) {
    auto cell = [](std::string s) {
        // A bare pipe would end the Markdown cell. Stepping by 2 skips the backslash and the pipe
        // just written: in "a|b" the pipe at 1 is replaced and the search resumes at 3. A smaller
        // step would find the same pipe again without end.
        for (std::size_t at = 0; (at = s.find('|', at)) != std::string::npos; at += 2) s.replace(at, 1, "\\|");
        return s;
    };
    std::string row = "| `";
    row.append(key).append("` | ").append(type).append(" | ").append(cell(dflt)).append(" | ");
    row.append(cell(admitted)).append(" | ").append(cell(meaning)).append(" |\n");
    return row;
}

namespace {
// Where a value is written: its own line, else the line of its key.
int line_or(const toml::node& n, int fallback) {
    const int l = line_of(n);
    return l > 0 ? l : fallback;
}

// The reason may be null or empty; both give no suffix, so callers can append the result
// unconditionally.
std::string reason(const Range& r) { return r.why && *r.why ? std::string(": ") + r.why : ""; }
}  // namespace

// Must not return: the checkers below use their pointers right after a failed test has called it,
// with no other guard. A line of 0 or less is left out of the message.
void Source::bad(int line, const std::string& what) const {
    throw InputError(name_ + (line > 0 ? ", line " + std::to_string(line) : std::string()) + ": " +
                     what);
}

double Source::real(const Range& range, const std::string& what, const toml::node& n, int line,
                    const std::string& context) const {
    line = line_or(n, line);
    double x = 0.0;
    if (const auto* v = n.as_floating_point())
        x = v->get();
    else if (const auto* i = n.as_integer())
        x = static_cast<double>(i->get());
    else
        bad(line, context + "'" + what + "' must be a real number, found " + type_name(n));
    // NaN fails here because its comparisons are false, and an infinity fails against an open
    // infinite end. The message shows the node as written, so an integer 3 is reported as 3, not
    // 3.0.
    if (!range.admits(x))
        bad(line, context + what + " = " + written_text(n) + " must be " + range_text(range, false) +
                      reason(range));
    return x;
}

// Checks in two stages: first what the slot can hold, then the field's own range. read_number
// narrows the result to the slot's type, so lo and hi must be limits of that type.
long long Source::integer(const Range& range, long long lo, long long hi, const std::string& what,
                          const toml::node& n, int line, const std::string& context) const {
    line = line_or(n, line);
    const auto* i = n.as_integer();
    if (!i) {
        std::string hint;
        if (n.is_floating_point()) hint = " (write it without a decimal point)";
        bad(line, context + "'" + what + "' must be an integer, found " + type_name(n) + hint);
    }
    const long long v = i->get();
    if (v < lo || v > hi) {
        // Beyond what the key can hold at all: the ends it admits, made finite.
        Range held = range;
        // Ends of the range that are tighter than the slot are kept, the others replaced. For a
        // range >= 1 in an int slot, 3000000000 is told "in [1, 2147483647]": 1 stays, the
        // infinite upper end gives way.
        if (!(held.lo > static_cast<double>(lo))) held = {static_cast<double>(lo), true, held.hi, held.hi_in, held.why};
        if (!(held.hi < static_cast<double>(hi))) held = {held.lo, held.lo_in, static_cast<double>(hi), true, held.why};
        bad(line, context + what + " = " + std::to_string(v) + " is out of range: it must be " +
                      range_text(held, true) + reason(range));
    }
    if (!range.admits(static_cast<double>(v)))
        bad(line, context + what + " = " + std::to_string(v) + " must be " + range_text(range, true) +
                      reason(range));
    return v;
}

int Source::choice(std::span<const char* const> choices, const std::string& what,
                   const toml::node& n, int line, const std::string& context) const {
    line = line_or(n, line);
    const auto* v = n.as_string();
    if (!v)
        bad(line, context + "'" + what + "' must be one of " + choice_list(choices) + ", found " + type_name(n));
    // The match is exact, case included. The index returned is what the record's setter receives,
    // so reordering the choices changes what a name means.
    for (std::size_t i = 0; i < choices.size(); ++i)
        if (v->get() == choices[i]) return static_cast<int>(i);
    bad(line, context + what + " = \"" + v->get() + "\" must be one of " + choice_list(choices));
}

bool Source::flag(const std::string& what, const toml::node& n, int line, const std::string& context) const {
    line = line_or(n, line);
    const auto* b = n.as_boolean();
    if (!b) bad(line, context + "'" + what + "' must be true or false, found " + type_name(n));
    return b->get();
}

std::string Source::text(const std::string& what, const toml::node& n, int line,
                         const std::string& context) const {
    line = line_or(n, line);
    const auto* s = n.as_string();
    if (!s) bad(line, context + "'" + what + "' must be a string, found " + type_name(n));
    if (s->get().empty()) bad(line, context + "'" + what + "' is empty");
    return s->get();
}

// An absent key gives null, while a key of the wrong kind throws, so null means only "not
// written". The pointer refers into root, which must outlive it.
const toml::table* Source::table(const toml::table& root, const char* key) const {
    const toml::node* n = root.get(key);
    if (!n) return nullptr;
    const toml::table* t = n->as_table();
    if (!t)
        bad(line_of(*n), "'" + std::string(key) + "' must be a table: write [" + key +
                             "] on a line of its own with its keys below");
    return t;
}

std::vector<const toml::table*> Source::tables(const toml::table& root, const char* key) const {
    std::vector<const toml::table*> out;
    const toml::node* n = root.get(key);
    if (!n) return out;
    const toml::array* a = n->as_array();
    // Once this test passes, as_table below cannot give null, so callers may dereference each
    // entry. The entries point into root.
    if (!a || !a->is_array_of_tables())
        bad(line_of(*n), "'" + std::string(key) + "' must be a list of tables: write [[" + key +
                             "]] above the keys of each");
    for (const toml::node& t : *a) out.push_back(t.as_table());
    return out;
}

std::string read_capped(const fs::path& file, const std::string& kind, std::size_t max_bytes) {
    const std::string name = file.string();
    std::error_code ec;
    // Tested before opening, since some systems let a folder be opened and fail only on reading.
    // With the error code a missing file does not throw here but goes on to the open, whose
    // message carries the system's reason.
    if (fs::is_directory(file, ec)) throw InputError(name + ": is a folder, not a " + kind);
    std::ifstream in(file, std::ios::binary);
    if (!in) throw InputError(name + ": cannot open the " + kind + ": " + std::strerror(errno));
    std::string text;
    char buf[65536];
    while (in) {
        in.read(buf, sizeof buf);
        // The last block is usually short and sets the fail state, yet its bytes count, so they
        // are appended before the loop tests the stream again.
        text.append(buf, static_cast<std::size_t>(in.gcount()));
        // Checked after each block, so an endless input stops at most one buffer beyond the cap. A
        // file of exactly max_bytes is accepted.
        if (text.size() > max_bytes)
            throw InputError(name + ": more than " + std::to_string(max_bytes) + " bytes; a " + kind +
                             " is a short text, so this is not one");
    }
    // Tests bad() and not fail(), because reaching the end of the file also sets the fail bit.
    if (in.bad()) throw InputError(name + ": cannot read the " + kind + ": " + std::strerror(errno));
    return text;
}

// Turns the parser's exception into InputError, so a syntax error reaches callers in the same type
// and form as a refused value.
toml::table parse_toml(std::string_view text, const std::string& name) {
    try {
        return toml::parse(text, std::string_view(name));
    } catch (const toml::parse_error& e) {
        throw InputError(name + ", line " + std::to_string(e.source().begin.line) +
                         ": not a valid TOML file: " + std::string(e.description()));
    }
}

TomlText read_toml(const fs::path& file, const std::string& kind, std::size_t max_bytes) {
    TomlText t;
    t.file = file;
    t.text = read_capped(file, kind, max_bytes);
    // Parsed from the text just stored, not from a second read, so text and document agree even if
    // the file changes meanwhile.
    t.document = std::make_shared<toml::table>(parse_toml(t.text, file.string()));
    return t;
}

fs::path beside(const fs::path& file, const std::string& path) {
    // A bare file name has no parent path and stands for the current folder.
    const fs::path here = file.has_parent_path() ? file.parent_path() : fs::path(".");
    // An absolute path replaces the folder when joined. From runs/a.toml, "../data" gives the data
    // folder beside runs. The ".." is resolved on the text alone, so the target need not exist and
    // symbolic links are not followed.
    return fs::absolute(here / path).lexically_normal();
}

}  // namespace olg::io
