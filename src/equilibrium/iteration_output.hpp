// What the equilibrium iteration shows and keeps of each step: the console
// lines and the files of the loop, written after the step is computed.
#pragma once

#include <span>

#include "equilibrium/regression.hpp"
#include "equilibrium/solve_equilibrium.hpp"
#include "io/run_io.hpp"

namespace olg {

// One column of the iteration history: iterations.csv and the history of
// summary.json show the same columns of the same records.
struct HistoryColumn {
    const char* name;
    double (*value)(const IterationRecord&);
    bool integer;  // a count, written without a fraction
};
std::span<const HistoryColumn> history_columns();

// Creates intermediate_coeffKs.txt, intermediate_coeffLs.txt,
// intermediate_minK.txt and intermediate_maxK.txt empty, and iterations.csv
// with its header line.
void start_iteration_files(const io::RunIo& rio);

// Appends the record's row to iterations.csv: every real with the fewest
// digits that read back as the same number.
void append_history_row(const IterationRecord& rec, const io::RunIo& rio);

// One line with the stopping rule's distance and both kinds of distance.
void report_distances(const IterationRecord& rec, const Params& p, io::Console& con);

// Appends the bounds to intermediate_minK.txt and intermediate_maxK.txt,
// and empties exp_pens.txt and exp_inc.txt, so that a run stopped while
// the iteration's tables are built leaves none of an earlier grid's.
void begin_iteration_files(const CapitalBounds& bounds, const io::RunIo& rio);

// A warning for each rule whose estimate is not unique, then the "coefK="
// and "coefL=" blocks with their fit.
void report_estimates(const RuleEstimate& e, io::Console& con);

// Appends the iteration number, the 14 coefficients and the fit to
// intermediate_coeffKs.txt and intermediate_coeffLs.txt.
void append_estimates(int iteration, const RuleEstimate& e, const io::RunIo& rio);

// Rewrites exxe.txt (all 14 regressor columns), dipK.txt and dipL.txt.
void write_regression_sample(const RegressionSample& s, const io::RunIo& rio);

// "min value of dipK is" and "max value of dipK is".
void report_capital_range(const CapitalRange& r, io::Console& con);

// How the loop ended, after its last iteration.
void report_outcome(const EquilibriumResult& res, io::Console& con);

}  // namespace olg
