/*
 * Turns the text of a data profile file into checked points, sets each beside the model's value at
 * the same age, and condenses the differences into distances per figure and one for the run.
 * Parsing stops at the first fault with an InputError, so the comparison can index its arrays by
 * figure and age without checks of its own. The comparison's rows then become the CSV output.
 */
#include "analysis/data_profiles.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "analysis/number_text.hpp"
#include "io/errors.hpp"
#include "io/toml_schema.hpp"

namespace olg {

namespace {

constexpr std::size_t kMaxDataBytes = std::size_t{1} << 20;
constexpr int kFirstAge = 20, kLastAge = kFirstAge + NAGE - 1;  // model age a is real age a + 19

// Strips blanks and tabs at both ends, and a carriage return only at the end, so that files with
// CRLF line ends read the same.
std::string trimmed(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return std::string(s.substr(b, e - b));
}

// Keeps empty fields: "20,x," gives three, the last one empty, and a line without a comma gives
// one. Quotes have no special meaning.
std::vector<std::string> fields_of(std::string_view line) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t comma = line.find(',', start);
        out.push_back(trimmed(line.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                 : comma - start)));
        if (comma == std::string_view::npos) return out;
        start = comma + 1;
    }
}

}  // namespace

DataProfiles parse_data_profiles(std::string_view text, const std::string& name) {
    DataProfiles out;
    out.file = name;
    auto bad = [&](int line, const std::string& what) {
        throw InputError(name + ", line " + std::to_string(line) + ": " + what);
    };
    // Holds the line that first gave each pair, for the message about a duplicate.
    std::map<std::pair<int, int>, int> seen;  // (figure, age) -> line
    std::array<bool, kDistFigures> nonzero{};
    // Lines count from 1, so 0 means that the figure has not occurred.
    std::array<int, kDistFigures> first_line{};
    int line = 0;
    size_t at = 0;
    bool header = false;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string_view raw = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? text.size() : end + 1;
        // Blank lines are counted before they are skipped, which keeps the numbers in messages
        // equal to those of the file.
        ++line;
        if (trimmed(raw).empty()) continue;
        const std::vector<std::string> f = fields_of(raw);
        if (!header) {
            if (f != std::vector<std::string>{"age", "figure", "value"})
                bad(line, "the header must be age,figure,value, found '" + trimmed(raw) + "'");
            header = true;
            continue;
        }
        if (f.size() != 3) bad(line, "a row holds age,figure,value: 3 fields, found " + std::to_string(f.size()));
        int age = 0;
        const auto [pa, ea] = std::from_chars(f[0].data(), f[0].data() + f[0].size(), age);
        // The end pointer must reach the end of the field: "20.5" parses as 20 but stops at the
        // point and is rejected. The range check also keeps the age a valid index in
        // compare_profiles.
        if (ea != std::errc() || pa != f[0].data() + f[0].size() || age < kFirstAge || age > kLastAge)
            bad(line, "age '" + f[0] + "' is not a real age of the model, a whole number from " +
                          std::to_string(kFirstAge) + " to " + std::to_string(kLastAge));
        int figure = -1;
        for (int k = 0; k < kDistFigures; ++k)
            if (f[1] == dist_figure_name[static_cast<size_t>(k)]) figure = k;
        if (figure < 0) {
            std::vector<std::string> names;
            for (std::string_view n : dist_figure_name) names.emplace_back(n);
            bad(line, "unknown figure '" + f[1] + "'; the figures are " + io::word_list(names));
        }
        double value = 0;
        const auto [pv, ev] = std::from_chars(f[2].data(), f[2].data() + f[2].size(), value);
        // from_chars accepts "inf" and "nan" as numbers, hence the separate test for a finite
        // value.
        if (ev != std::errc() || pv != f[2].data() + f[2].size() || !std::isfinite(value))
            bad(line, "value '" + f[2] + "' is not a finite number");
        const auto [it, fresh] = seen.emplace(std::pair{figure, age}, line);
        if (!fresh)
            bad(line, "age " + f[0] + " of figure " + f[1] + " is given twice (also on line " +
                          std::to_string(it->second) + ")");
        if (first_line[static_cast<size_t>(figure)] == 0) first_line[static_cast<size_t>(figure)] = line;
        if (value != 0.0) nonzero[static_cast<size_t>(figure)] = true;
        out.points.push_back({age, figure, value});
    }
    if (!header) throw InputError(name + ": empty; a data profile file starts with the header age,figure,value");
    if (out.points.empty()) throw InputError(name + ": no rows below the header age,figure,value");
    // Can only be decided after the last row, since single zeros are allowed. The message points
    // to the figure's first line.
    for (int k = 0; k < kDistFigures; ++k)
        if (first_line[static_cast<size_t>(k)] > 0 && !nonzero[static_cast<size_t>(k)])
            bad(first_line[static_cast<size_t>(k)],
                "every value of figure " + std::string(dist_figure_name[static_cast<size_t>(k)]) +
                    " is 0: a distance relative to the data needs data that are not all 0");
    return out;
}

DataProfiles read_data_profiles(const std::filesystem::path& file) {
    return parse_data_profiles(io::read_capped(file, "data profile file", kMaxDataBytes), file.string());
}

// Sums squares per figure, then takes roots. With data 6 and 8 and model values 9 and 12, the
// squared differences sum to 25 and the squared data to 100: the root mean square difference is
// sqrt(25 / 2), about 3.54, and the relative distance sqrt(25 / 100) = 0.5.
ProfileComparison compare_profiles(const Distribution& d, const DataProfiles& data) {
    ProfileComparison c;
    c.file = data.file;
    std::array<double, kDistFigures> ss_diff{}, ss_data{};
    std::array<int, kDistFigures> n{};
    for (const DataPoint& pt : data.points) {
        const size_t f = static_cast<size_t>(pt.figure);
        const double model = d.by_age[f][static_cast<size_t>(pt.age - kFirstAge)];
        c.rows.push_back({pt.age, pt.figure, model, pt.value});
        // Set before the test below, so a figure whose ages all lack a model value still counts as
        // having data, with 0 points.
        c.has_data[f] = true;
        if (!std::isfinite(model)) continue;
        const double e = model - pt.value;
        ss_diff[f] = ss_diff[f] + e * e;
        // Summed over the compared ages only, the same as the differences, so the number of points
        // cancels in the relative distance.
        ss_data[f] = ss_data[f] + pt.value * pt.value;
        ++n[f];
    }
    double sum = 0;
    int figures = 0;
    for (size_t f = 0; f < kDistFigures; ++f) {
        if (!c.has_data[f]) continue;
        ProfileDistance& p = c.figure[f];
        p.points = n[f];
        // The parser's check for a nonzero value is not enough here: the ages with nonzero data
        // may have no model value, or the squares of tiny values may underflow to 0.
        if (n[f] == 0 || !(ss_data[f] > 0.0)) {
            p.rms_difference = std::numeric_limits<double>::quiet_NaN();
            p.relative = p.rms_difference;
            continue;
        }
        p.rms_difference = std::sqrt(ss_diff[f] / n[f]);
        p.relative = std::sqrt(ss_diff[f] / ss_data[f]);
        // Figures with a NaN distance never reach this sum; relative distances 0.5 and 0.1 beside
        // one such figure give 0.3 for the run.
        sum = sum + p.relative;
        ++figures;
    }
    c.distance = figures > 0 ? sum / figures : std::numeric_limits<double>::quiet_NaN();
    return c;
}

std::string data_profiles_csv(const ProfileComparison& c) {
    std::string out = "age,figure,model,data\n";
    for (const ProfileComparison::Row& r : c.rows)
        out += std::to_string(r.age) + "," + std::string(dist_figure_name[static_cast<size_t>(r.figure)]) + "," +
               number_text(r.model) + "," + number_text(r.data) + "\n";
    return out;
}

void write_data_profiles_file(const ProfileComparison& c, const io::RunIo& rio) {
    auto f = rio.open("data_profiles.csv", io::Mode::Replace);
    f.text(data_profiles_csv(c));
    f.close();
}

}  // namespace olg
