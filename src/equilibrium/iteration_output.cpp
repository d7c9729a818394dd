#include "equilibrium/iteration_output.hpp"

#include <array>

#include "io/fixed_format.hpp"

namespace olg {

namespace {

void report_rule(io::Console& con, const char* label, const char* fit_label,
                 const std::array<double, NCOEF>& coef, double rsq) {
    con.line() << label;
    for (double c : coef) con.raw(io::format_F(c, 16, 4));
    con.line() << fit_label << rsq;
}

void append_rule(const io::RunIo& rio, const char* name, int iteration,
                 const std::array<double, NCOEF>& coef, double rsq) {
    auto f = rio.open(name, io::Mode::Append);
    f.text(io::list_int(iteration));
    f.end_record();
    for (double c : coef) f.F(c, 16, 4);
    f.F(rsq, 16, 4);
    f.close();
}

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

}  // namespace

void start_iteration_files(const io::RunIo& rio) {
    for (const char* f : {"intermediate_coeffKs.txt", "intermediate_coeffLs.txt",
                          "intermediate_minK.txt", "intermediate_maxK.txt"}) {
        io::create_empty(rio.file(f));
    }
}

void append_bounds(const CapitalBounds& bounds, const io::RunIo& rio) {
    append_value(rio, "intermediate_minK.txt", bounds.minK);
    append_value(rio, "intermediate_maxK.txt", bounds.maxK);
}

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
