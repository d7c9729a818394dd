// The headline figures of a run, read from its summary.json: the columns of
// sweep.csv after the point's id, swept values and status, and the names a
// calibration's targets use. The figures are declared once, in
// driver/headline_figures.hpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/headline_figures.hpp"

namespace olg::workflow {

using HeadlineColumn = HeadlineFigure;

// Every headline column, in table order.
inline const std::vector<HeadlineColumn>& headline_columns() { return headline_figures(); }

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
