// The headline figures of a run: the few numbers of its summary that a
// sweep tabulates (sweep.csv, sweep.json) and a calibration can target.
// This table is their one declaration. A figure states its column name,
// where summary.json holds it, which number of the Summary it is, and its
// meaning; summary.json writes every figure at its place from here, and the
// sweep and the calibration read them back from there.
//
// To add a figure: compute it in make_summary (a member of Summary) and add
// its row at the end of the table. The names are stable; figures are only
// ever added at the end.
#pragma once

#include <string_view>
#include <variant>
#include <vector>

#include "driver/summary.hpp"

namespace olg {

enum class FigureKind {
    loop,    // a record of the equilibrium loop (whether and how it converged)
    moment,  // a moment of the simulated economy: a calibration can target it
};

using FigureValue = std::variant<bool, long long, double>;

struct HeadlineFigure {
    const char* name;     // the column of sweep.csv, the name a calibration target uses
    const char* pointer;  // where summary.json holds it (a JSON pointer)
    FigureKind kind;
    FigureValue (*of)(const Summary&);  // the figure of a summary
    const char* meaning;
};

// Every headline figure, in table order.
const std::vector<HeadlineFigure>& headline_figures();

// The figure called `name`; nullptr for an unknown name.
const HeadlineFigure* find_headline_figure(std::string_view name);

const char* figure_kind_name(FigureKind k);
// The figure's type: "boolean", "integer" or "real".
const char* figure_type_name(const HeadlineFigure& f);

}  // namespace olg
