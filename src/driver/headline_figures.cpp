/*
 * Holds the table that ties each headline figure's name to its place in summary.json and to a
 * function reading it from a Summary. Lookup by name and the type names both work from this table,
 * so a new row needs no change elsewhere in this code. The table is built on first use and lives
 * until the program ends, which keeps references and pointers to its rows valid.
 */
#include "driver/headline_figures.hpp"

namespace olg {

const std::vector<HeadlineFigure>& headline_figures() {
    using K = FigureKind;
    using V = FigureValue;
    // Each reader is a lambda without captures, as only those convert to the plain function
    // pointer in HeadlineFigure. The alternative it puts in V fixes the figure's type, hence the
    // explicit cast to long long for a count. JSON pointers count array elements from 0 and the
    // names count types from 1: ownership_rate_type2 is element 1.
    static const std::vector<HeadlineFigure> figures = {
        {"converged", "/equilibrium/converged", K::loop,
         [](const Summary& s) { return V{s.converged}; }, "whether the forecasting rules converged"},
        {"iterations", "/equilibrium/iterations_run", K::loop,
         [](const Summary& s) { return V{static_cast<long long>(s.iterations_run)}; },
         "iterations of the equilibrium loop run"},
        {"final_distance", "/equilibrium/final_distance", K::loop,
         [](const Summary& s) { return V{s.final_distance}; },
         "distance of the last estimates to the rules used"},
        {"K", "/window_means/capital", K::moment, [](const Summary& s) { return V{s.means.capital}; },
         "mean capital K over the statistics window, periods discard..periods of [simulation]"},
        {"L", "/window_means/labour", K::moment, [](const Summary& s) { return V{s.means.labour}; },
         "mean labour L"},
        {"Y", "/window_means/output", K::moment, [](const Summary& s) { return V{s.means.output}; },
         "mean output Y = Ags(s) K^ALPHA L^(1-ALPHA)"},
        {"K_over_Y", "/window_means/K_over_Y", K::moment,
         [](const Summary& s) { return V{s.means.K_over_Y}; }, "mean of K/Y"},
        {"C", "/window_means/consumption", K::moment,
         [](const Summary& s) { return V{s.means.consumption}; }, "mean consumption C"},
        {"R", "/window_means/interest", K::moment, [](const Summary& s) { return V{s.means.interest}; },
         "mean gross interest rate R"},
        {"w", "/window_means/wage", K::moment, [](const Summary& s) { return V{s.means.wage}; },
         "mean wage w"},
        {"rental_price", "/window_means/hprice", K::moment,
         [](const Summary& s) { return V{s.means.hprice}; }, "mean rental price of housing"},
        {"ownership_rate_type1", "/by_patience_type/ownership_rate/0", K::moment,
         [](const Summary& s) { return V{s.ownership_rate[0]}; },
         "ownership rate of patience type 1 (impatient)"},
        {"ownership_rate_type2", "/by_patience_type/ownership_rate/1", K::moment,
         [](const Summary& s) { return V{s.ownership_rate[1]}; },
         "ownership rate of patience type 2 (patient)"},
        {"debt_type1", "/by_patience_type/debt_outstanding/0", K::moment,
         [](const Summary& s) { return V{s.debt_outstanding[0]}; }, "debt outstanding of type 1"},
        {"debt_type2", "/by_patience_type/debt_outstanding/1", K::moment,
         [](const Summary& s) { return V{s.debt_outstanding[1]}; }, "debt outstanding of type 2"},
        {"den_haan_mean_error_pct", "/capital_rule_accuracy/dynamic/mean_abs_pct_error", K::moment,
         [](const Summary& s) { return V{s.dynamic.mean_abs_pct_error}; },
         "mean absolute error of the dynamic capital forecast, % of capital (Den Haan)"},
        {"den_haan_max_error_pct", "/capital_rule_accuracy/dynamic/max_abs_pct_error", K::moment,
         [](const Summary& s) { return V{s.dynamic.max_abs_pct_error}; },
         "largest absolute error of the dynamic capital forecast, % of capital (Den Haan)"},
    };
    return figures;
}

const HeadlineFigure* find_headline_figure(std::string_view name) {
    // Compares characters, not addresses, and is case-sensitive: "K" is found, "k" gives nullptr.
    // The first match wins, so a second row with the same name could never be reached.
    for (const HeadlineFigure& f : headline_figures())
        if (name == f.name) return &f;
    return nullptr;
}

// Every kind other than loop reads as "moment", so a new FigureKind needs a case of its own here.
const char* figure_kind_name(FigureKind k) { return k == FigureKind::loop ? "loop" : "moment"; }

const char* figure_type_name(const HeadlineFigure& f) {
    // In the order of the alternatives of FigureValue (bool, long long, double); reordering either
    // one alone would mislabel the figures.
    static const char* const names[] = {"boolean", "integer", "real"};
    // Reads the figure from a default Summary just to see which alternative comes back:
    // "iterations" yields a long long, index 1, so "integer". Every reader must therefore work on
    // an empty Summary, including those that take elements 0 and 1 of an array.
    return names[f.of(Summary{}).index()];
}

}  // namespace olg
