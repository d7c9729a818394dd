/*
 * Looks for forecasting rules that reproduce themselves. Each pass builds a capital grid and price
 * tables from the current rules and bounds, has the callback solve and simulate, and regresses the
 * simulated capital and labour on the states and the states times capital. If the estimates lie
 * close enough to the rules that went in, the loop stops with them; otherwise rules and bounds
 * move part of the way and the next pass starts from there. Progress goes to the console and to
 * text files, and the result carries the history together with the last pass's sample, grid and
 * prices.
 */
#include "equilibrium/iterations.hpp"

#include <chrono>
#include <cmath>
#include <string>

#include "io/fixed_format.hpp"

namespace olg {

namespace {

constexpr int kNobs = NKEEP - 1;  // observation n: capital formed in period 501 + n

// One regression of the next period's capital or this period's labour on
// the regressor matrix rows 1..999.
LeastSquares regress(const Vec1<double, NKEEP>& dep, const std::vector<double>& X) {
    // The offset of 1 pairs regressor row n with dep(n + 1): row 1 goes with dep(2), and row 999
    // with dep(1000). dep(1) is not used as an observation. X is stored column by column, so kNobs
    // is also the distance between columns.
    return drlse(kNobs, dep.data() + 1, NCOEF, X.data(), kNobs);
}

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

// Only a message: the loop goes on with the estimates even when the rank is short.
void warn_if_not_unique(io::Console& con, const LeastSquares& r, const char* what) {
    if (r.rank < NCOEF) {
        con.line() << "WARNING: the least-squares solution of the " << what
                   << " rule is not unique (rank " << r.rank << " of " << NCOEF << ")";
    }
}

}  // namespace

// The differences are summed, not averaged, so p.tolerance has to be read against a sum over NCOEF
// coefficients. With sums of 0.03 for capital and 0.05 for labour the distance is 0.05.
double rule_distance(const Rules& a, const Rules& b) {
    double dK = 0.0, dL = 0.0;
    for (int i = 1; i <= NCOEF; ++i) dK += std::fabs(a.K(i) - b.K(i));
    for (int i = 1; i <= NCOEF; ++i) dL += std::fabs(a.L(i) - b.L(i));
    return dL >= dK ? dL : dK;
}

EquilibriumResult iterations(const Params& p, const Demography& demo, const Chains& ch,
                             const Mat1<double, NKEEP, NAGG>& exxe_states,
                             const SolveAndSimulate& solve_and_simulate, const io::RunIo& rio) {
    io::Console& con = rio.console;
    // The passes below append to these four files, so they must be emptied once before the loop or
    // they would carry on from an earlier run.
    for (const char* f : {"intermediate_coeffKs.txt", "intermediate_coeffLs.txt",
                          "intermediate_minK.txt", "intermediate_maxK.txt"}) {
        io::create_empty(rio.file(f));
    }
    EquilibriumResult res;
    res.rules.coefK = p.coefK_init;
    res.rules.coefL = p.coefL_init;
    double minK = p.iniK - p.kgrid_halfwidth;
    double maxK = p.iniK + p.kgrid_halfwidth;

    // Allocated once and filled again completely in each pass. Both regressions can share it
    // because regress takes it as const.
    std::vector<double> X(static_cast<size_t>(kNobs) * NCOEF);
    for (int iter = 1; iter <= p.max_iter; ++iter) {
        const auto wall0 = std::chrono::steady_clock::now();
        IterationRecord rec;
        rec.iteration = iter;
        rec.minK = minK;
        rec.maxK = maxK;
        // The copy has to be made before the regressions overwrite res.rules; the distance and the
        // damping both need the rules this pass started from.
        const Rules old = res.rules;
        {
            auto f = rio.open("intermediate_minK.txt", io::Mode::Append);
            f.F(minK, 16, 4);
            f.close();
        }
        {
            auto f = rio.open("intermediate_maxK.txt", io::Mode::Append);
            f.F(maxK, 16, 4);
            f.close();
        }
        io::create_empty(rio.file("exp_pens.txt"));
        io::create_empty(rio.file("exp_inc.txt"));
        const KGrid kgrid = kgrid_generation(p, minK, maxK, con);
        write_k_grid(kgrid, rio);
        // Uses res.rules before the new estimates replace them, so prices and simulation belong to
        // the rules kept in old.
        const PriceTables prices = build_price_tables(p, demo, ch, kgrid, res.rules, iter, rio);

        RegressionSample sample = solve_and_simulate(iter, kgrid, prices);

        // Regressor matrix rows 1..999: the state indicators, then the
        // indicators times the capital the period starts with.
        for (int j = 1; j <= NAGG; ++j) {
            for (int n = 1; n <= kNobs; ++n) {
                // Column-major position with indices counted from 0. For n = 1 and j = 1 the state
                // column starts at 0 and the capital column at 999 * 7 = 6993.
                X[static_cast<size_t>(n - 1) + static_cast<size_t>(kNobs) * static_cast<size_t>(j - 1)] =
                    exxe_states(n, j);
                X[static_cast<size_t>(n - 1) + static_cast<size_t>(kNobs) * static_cast<size_t>(j + NAGG - 1)] =
                    sample.exxe_capital(n, j);
            }
        }
        const LeastSquares rk = regress(sample.dipK, X);
        warn_if_not_unique(con, rk, "capital");
        const LeastSquares rl = regress(sample.dipL, X);
        warn_if_not_unique(con, rl, "labour");
        for (int i = 0; i < NCOEF; ++i) {
            // From here until the damping step res.rules holds the plain estimates.
            res.rules.coefK[static_cast<size_t>(i)] = rk.B[static_cast<size_t>(i)];
            res.rules.coefL[static_cast<size_t>(i)] = rl.B[static_cast<size_t>(i)];
        }
        // Copied before the damping, so the history keeps what the regression gave and not the
        // mixture used next.
        rec.estimate = res.rules;
        rec.SSEK = rk.SSE;
        rec.SSTK = rk.SST;
        rec.SSEL = rl.SSE;
        rec.SSTL = rl.SST;

        // The share of the total sum of squares that the rule explains: SSE = 2 and SST = 100 give
        // 0.98.
        rec.RsquaredK = 1.0 - rk.SSE / rk.SST;
        report_rule(con, "coefK=", "Rsquared k=", res.rules.coefK, rec.RsquaredK);
        append_rule(rio, "intermediate_coeffKs.txt", iter, res.rules.coefK, rec.RsquaredK);
        rec.RsquaredL = 1.0 - rl.SSE / rl.SST;
        report_rule(con, "coefL=", "Rsquared l=", res.rules.coefL, rec.RsquaredL);
        append_rule(rio, "intermediate_coeffLs.txt", iter, res.rules.coefL, rec.RsquaredL);

        {
            auto f = rio.open("exxe.txt", io::Mode::Replace);
            // Writes all NKEEP rows, one more than the regression uses, column after column.
            for (int j = 1; j <= NAGG; ++j)
                for (int n = 1; n <= NKEEP; ++n) f.F(exxe_states(n, j), 16, 4);
            for (int j = 1; j <= NAGG; ++j)
                for (int n = 1; n <= NKEEP; ++n) f.F(sample.exxe_capital(n, j), 16, 4);
            f.close();
        }
        {
            auto f = rio.open("dipK.txt", io::Mode::Replace);
            for (int n = 1; n <= NKEEP; ++n) f.F(sample.dipK(n), 16, 4);
            f.close();
        }
        {
            auto f = rio.open("dipL.txt", io::Mode::Replace);
            for (int n = 1; n <= NKEEP; ++n) f.F(sample.dipL(n), 16, 4);
            f.close();
        }

        // Measured before damping, so it is the full gap between estimate and starting rule; a
        // small damping factor does not make it look smaller.
        rec.crit = rule_distance(res.rules, old);
        // The comparison is strict, so a tolerance of 0 never stops the loop early.
        const bool stop = rec.crit < p.tolerance;
        // On the stopping pass the rules stay undamped and the bounds stay those of the grid just
        // used.
        if (!stop) {
            for (int i = 0; i < NCOEF; ++i) {
                const size_t k = static_cast<size_t>(i);
                // With damping 0.3, an old coefficient of 1.0 and an estimate of 1.2, the next
                // pass uses 0.3 * 1.2 + 0.7 * 1.0 = 1.06.
                res.rules.coefK[k] = p.damping * res.rules.coefK[k] + (1.0 - p.damping) * old.coefK[k];
                res.rules.coefL[k] = p.damping * res.rules.coefL[k] + (1.0 - p.damping) * old.coefL[k];
            }
            double lo = sample.dipK(1), hi = sample.dipK(1);
            for (int n = 2; n <= NKEEP; ++n) {
                if (sample.dipK(n) < lo) lo = sample.dipK(n);
                if (sample.dipK(n) > hi) hi = sample.dipK(n);
            }
            con.line() << "min value of dipK is" << lo;
            con.line() << "max value of dipK is" << hi;
            // The bounds follow the simulated range gradually: with weight 0.5, a minK of 3 and a
            // lowest capital of 4 the next minK is 3.5.
            minK = p.bounds_weight * lo + (1.0 - p.bounds_weight) * minK;
            maxK = p.bounds_weight * hi + (1.0 - p.bounds_weight) * maxK;
        }
        rec.wall_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        con.line() << "wall time of iteration" << iter << " (sec):" << rec.wall_seconds;
        res.history.push_back(rec);
        // Overwritten in each pass, so the last one remains. Sample, grid and prices belong to the
        // rules that pass started from, not to the updated res.rules.
        res.last_sample = sample;
        res.last_kgrid = kgrid;
        res.last_prices = prices;
        if (stop) {
            res.converged = true;
            break;
        }
    }
    // If the loop ran out of passes, these bounds and res.rules have already been moved on for a
    // pass that did not run.
    res.minK = minK;
    res.maxK = maxK;
    // Happens when max_iter is below 1; the result then holds the initial rules and bounds.
    if (res.history.empty()) return res;
    const IterationRecord& last = res.history.back();
    if (res.converged) {
        con.line() << "the forecasting rules converged after" << last.iteration
                   << " iterations, distance" << last.crit;
    } else {
        con.line() << "the forecasting rules did not converge in" << last.iteration
                   << " iterations, last distance" << last.crit;
    }
    return res;
}

}  // namespace olg
