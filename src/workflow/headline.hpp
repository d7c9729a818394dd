// The headline figures of a run, read from its summary.json: the columns of
// sweep.csv after the point's id, swept values and status, and the names a
// calibration's targets use. The names are stable; new figures are added at
// the end.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace olg::workflow {

struct HeadlineColumn {
    const char* name;     // the column of sweep.csv
    const char* pointer;  // where summary.json holds it (a JSON pointer)
    const char* meaning;
};

// Every headline column, in table order.
const std::vector<HeadlineColumn>& headline_columns();

struct Headline {
    std::vector<double> value;       // converged is 1 or 0
    std::vector<std::string> text;   // as the table prints it: exact, shortest form
    std::vector<std::string> json;   // as sweep.json writes it

    // The figure of column `name`; nothing for an unknown name.
    std::optional<double> get(std::string_view name) const;
};

// A real as the tables print it: the shortest text that reads back as the
// same double.
std::string exact_text(double x);

// The headline figures of the text of a summary.json. Throws
// std::runtime_error naming the first entry that is missing or of the wrong
// kind.
Headline read_headline(const std::string& summary_json);

}  // namespace olg::workflow
