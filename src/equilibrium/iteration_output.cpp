/*
 * Prints the progress of the equilibrium loop to the console and keeps it in text files: rule
 * coefficients, capital bounds, the regression sample and the table iterations.csv. The functions
 * hold no state between calls and work from the records passed in. start_iteration_files has to
 * come before the first append of a run, because it empties the growing files and writes the
 * header that the rows of append_history_row line up with. Header and rows walk the same table,
 * kHistory, which history_columns also hands to other code.
 */
#include "equilibrium/iteration_output.hpp"

#include <array>
#include <charconv>
#include <cstdio>
#include <string>

#include "io/fixed_format.hpp"

namespace olg {

namespace {

void report_rule(io::Console& con, const char* label, const char* fit_label,
                 const std::array<double, NCOEF>& coef, double rsq) {
    con.line() << label;
    for (double c : coef) con.raw(io::format_F(c, 16, 4));
    con.line() << fit_label << rsq;
}

// The iteration number closes a record of its own; the NCOEF coefficients and then the fit follow
// it. A reader of the file therefore has to expect NCOEF + 2 values from one call.
void append_rule(const io::RunIo& rio, const char* name, int iteration,
                 const std::array<double, NCOEF>& coef, double rsq) {
    auto f = rio.open(name, io::Mode::Append);
    f.text(io::list_int(iteration));
    f.end_record();
    for (double c : coef) f.F(c, 16, 4);
    f.F(rsq, 16, 4);
    f.close();
}

// A rank below NCOEF means the regressor columns are linearly dependent, so many coefficient
// vectors fit equally well. A state that never occurs in the sample does this: its indicator
// column and its indicator-times-capital column are both zero, which takes 2 off the rank. The
// function only warns; the estimates stay as they are.
void warn_if_not_unique(io::Console& con, const RegressionFit& r, const char* what) {
    if (r.rank < NCOEF) {
        con.line() << "WARNING: the least-squares solution of the " << what
                   << " rule is not unique (rank " << r.rank << " of " << NCOEF << ")";
    }
}

void append_value(const io::RunIo& rio, const char* name, double x) {
    auto f = rio.open(name, io::Mode::Append);
    f.F(x, 16, 4);
    f.close();
}

// A real with the fewest digits that read back as the same binary64 value.
std::string shortest(double x) {
    // The shortest form of a binary64 value takes at most 24 characters, as in
    // -1.7976931348623157e+308, so the buffer is large enough and the error code is not looked at.
    // to_chars writes no terminating zero, which is why the string is built from the two pointers.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, r.ptr);
}

// The order of the entries is the order of the columns, in the header as in the rows. The lambdas
// capture nothing, so they convert to the plain function pointer of HistoryColumn. Counts pass
// through double, which is exact up to 2^53, and the flag turns them back into integers when they
// are written.
constexpr HistoryColumn kHistory[] = {
    {"iteration", [](const IterationRecord& r) { return double(r.iteration); }, true},
    {"distance", [](const IterationRecord& r) { return r.step.distance; }, false},
    {"distance_capital", [](const IterationRecord& r) { return r.step.coefficients.capital; }, false},
    {"distance_labour", [](const IterationRecord& r) { return r.step.coefficients.labour; }, false},
    {"forecast_distance_capital", [](const IterationRecord& r) { return r.step.forecasts.capital; }, false},
    {"forecast_distance_labour", [](const IterationRecord& r) { return r.step.forecasts.labour; }, false},
    {"rsquared_capital", [](const IterationRecord& r) { return r.step.estimate.capital.Rsquared(); }, false},
    {"rsquared_labour", [](const IterationRecord& r) { return r.step.estimate.labour.Rsquared(); }, false},
    {"den_haan_mean_capital", [](const IterationRecord& r) { return r.step.den_haan.mean_abs_pct_error; }, false},
    {"den_haan_max_capital", [](const IterationRecord& r) { return r.step.den_haan.max_abs_pct_error; }, false},
    {"periods_capital_outside_grid",
     [](const IterationRecord& r) { return double(r.step.periods_capital_outside_grid); }, true},
    {"share_at_lowest_debt", [](const IterationRecord& r) { return r.share_at_lowest_debt; }, false},
    {"share_at_highest_debt", [](const IterationRecord& r) { return r.share_at_highest_debt; }, false},
    {"minK", [](const IterationRecord& r) { return r.bounds.minK; }, false},
    {"maxK", [](const IterationRecord& r) { return r.bounds.maxK; }, false},
    {"gain", [](const IterationRecord& r) { return r.step.gain; }, false},
    {"rsquared_centred_capital", [](const IterationRecord& r) { return r.step.estimate.capital.Rsquared_centred(); },
     false},
    {"rsquared_centred_labour", [](const IterationRecord& r) { return r.step.estimate.labour.Rsquared_centred(); },
     false},
};

}  // namespace

// The span points into an array with static storage, so it stays valid for the whole run.
std::span<const HistoryColumn> history_columns() { return kHistory; }

void start_iteration_files(const io::RunIo& rio) {
    for (const char* f : {"intermediate_coeffKs.txt", "intermediate_coeffLs.txt",
                          "intermediate_minK.txt", "intermediate_maxK.txt"}) {
        io::create_empty(rio.file(f));
    }
    std::string head;
    // The comma goes in front of a name unless the header is still empty, so the line neither
    // starts nor ends with one.
    for (const HistoryColumn& c : kHistory) head += std::string(head.empty() ? "" : ",") + c.name;
    auto f = rio.open("iterations.csv", io::Mode::Replace);
    f.text(head);
    f.end_record();
    f.close();
}

void append_history_row(const IterationRecord& rec, const io::RunIo& rio) {
    std::string row;
    for (const HistoryColumn& c : kHistory) {
        if (!row.empty()) row += ',';
        const double v = c.value(rec);
        // A count of 12 is written as 12 through the cast; a real such as 0.1 goes through
        // shortest and reads back as the same number.
        row += c.integer ? std::to_string(static_cast<long long>(v)) : shortest(v);
    }
    auto f = rio.open("iterations.csv", io::Mode::Append);
    f.text(row);
    f.end_record();
    f.close();
}

void report_distances(const IterationRecord& rec, const Params& p, io::Console& con) {
    const IterationStep& st = rec.step;
    char buf[320];
    // p.criterion serves as an index, so it must be a value that has an entry in
    // kStopCriterionNames. snprintf cuts the line at the buffer's size instead of writing past it,
    // and %.6g needs at most 13 characters per number.
    std::snprintf(buf, sizeof buf,
                  "iteration %d: distance %.6g (%s); coefficients: capital %.6g, labour %.6g; "
                  "forecasts: capital %.6g, labour %.6g",
                  rec.iteration, st.distance,
                  kStopCriterionNames[static_cast<size_t>(p.criterion)], st.coefficients.capital,
                  st.coefficients.labour, st.forecasts.capital, st.forecasts.labour);
    con.line() << buf;
}

// The bounds files grow by one value per call, so the n-th value belongs to the n-th iteration
// begun, while the two exp files start afresh.
void begin_iteration_files(const CapitalBounds& bounds, const io::RunIo& rio) {
    append_value(rio, "intermediate_minK.txt", bounds.minK);
    append_value(rio, "intermediate_maxK.txt", bounds.maxK);
    io::create_empty(rio.file("exp_pens.txt"));
    io::create_empty(rio.file("exp_inc.txt"));
}

// The coefficients come from e.rules but rank and fit come from e.capital and e.labour, so the
// caller has to fill them from the same regressions.
void report_estimates(const RuleEstimate& e, io::Console& con) {
    warn_if_not_unique(con, e.capital, "capital");
    warn_if_not_unique(con, e.labour, "labour");
    report_rule(con, "coefK=", "Rsquared k=", e.rules.coefK, e.capital.Rsquared());
    report_rule(con, "coefL=", "Rsquared l=", e.rules.coefL, e.labour.Rsquared());
}

void append_estimates(int iteration, const RuleEstimate& e, const io::RunIo& rio) {
    append_rule(rio, "intermediate_coeffKs.txt", iteration, e.rules.coefK, e.capital.Rsquared());
    append_rule(rio, "intermediate_coeffLs.txt", iteration, e.rules.coefL, e.labour.Rsquared());
}

// The values are written in the order in which the sample's arrays store them, with the state
// indicators ahead of the indicators times capital. Replace mode means that the files hold the
// sample of the latest call only.
void write_regression_sample(const RegressionSample& s, const io::RunIo& rio) {
    {
        auto f = rio.open("exxe.txt", io::Mode::Replace);
        for (double x : s.state_dummies.v) f.F(x, 16, 4);
        for (double x : s.state_times_capital.v) f.F(x, 16, 4);
        f.close();
    }
    {
        auto f = rio.open("dipK.txt", io::Mode::Replace);
        for (double x : s.capital.v) f.F(x, 16, 4);
        f.close();
    }
    {
        auto f = rio.open("dipL.txt", io::Mode::Replace);
        for (double x : s.labour.v) f.F(x, 16, 4);
        f.close();
    }
}

void report_capital_range(const CapitalRange& r, io::Console& con) {
    con.line() << "min value of dipK is" << r.lo;
    con.line() << "max value of dipK is" << r.hi;
}

void report_outcome(const EquilibriumResult& res, io::Console& con) {
    // Without a record there is no last iteration, and back() on an empty vector is undefined.
    if (res.history.empty()) return;
    const IterationRecord& last = res.history.back();
    if (res.converged) {
        con.line() << "the forecasting rules converged after" << last.iteration
                   << " iterations, distance" << last.step.distance;
    } else {
        con.line() << "the forecasting rules did not converge in" << last.iteration
                   << " iterations, last distance" << last.step.distance;
    }
}

}  // namespace olg
