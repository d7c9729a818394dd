/*
 * Turns the forecasting rules into tables over aggregate states and capital nodes. The first pass
 * visits each node and state, forecasts capital and labour, prices them, and values the pensions
 * at that node's return. The second pass walks back through the working ages and needs the first
 * to be complete, because it reads its wages and returns and starts from the pension values stored
 * at retirement age. A forecast or value that fails its check ends the build with an exception, so
 * no partly filled table is returned.
 */
#include <cmath>
#include <string>

#include "equilibrium/price_tables.hpp"
#include "io/errors.hpp"

namespace olg {

namespace {

[[noreturn]] void fault(int iteration, int s, int iK, const std::string& what) {
    throw ModelError("iteration " + std::to_string(iteration) + ", aggregate state " +
                     std::to_string(s) + ", capital grid point " + std::to_string(iK) + ": " + what);
}

// Infinities are refused as well as NaN, so an overflow or a division by zero stops here too.
void require_finite(double x, const char* name, int iteration, int s, int iK) {
    if (!std::isfinite(x)) fault(iteration, s, iK, std::string(name) + " is not a finite number");
}

}  // namespace

PriceTables build_price_tables(const Params& p, const Demography& demo, const Chains& ch,
                               const KGrid& kgrid, const Rules& rules, int iteration) {
    const int NK = kgrid.NK();
    PriceTables pt(NK);
    for (int iK = 1; iK <= NK; ++iK) {
        const double K = kgrid.K_grid(iK);
        for (int s = 1; s <= NAGG; ++s) {
            const Forecast f = forecast_capital_and_labour(rules, s, K);
            pt.Kp(s, iK) = f.Kp;
            pt.Lagg(s, iK) = f.L;
            // The negated test also catches a NaN forecast, which f.L <= 0.0 would let through. It
            // has to come before the price formulas, which take powers of labour.
            if (!(f.L > 0.0)) {
                fault(iteration, s, iK,
                      "the labour rule forecasts " + std::to_string(f.L) +
                          ", but aggregate labour must be positive");
            }
            require_finite(f.Kp, "the forecast capital", iteration, s, iK);
            pt.R(s, iK) = interest(p, ch, s, K, f.L);
            pt.W(s, iK) = wage(p, ch, s, K, f.L);
            require_finite(pt.R(s, iK), "the gross return", iteration, s, iK);
            require_finite(pt.W(s, iK), "the wage", iteration, s, iK);
            // Next period's capital need not fall on a node, so two node indices and their weights
            // are stored for interpolation. The bracket counts them from 0 and the tables from 1.
            const Bracket br = interpolation_bracket(kgrid.K_grid.data(), NK, f.Kp);
            for (int j = 1; j <= 2; ++j) {
                pt.wKp(j, s, iK) = br.w[j - 1];
                pt.iKp(j, s, iK) = br.idx[j - 1];
            }

            // Present value of the pensions still to come, discounted at
            // this node's return.
            pt.exp_pens(NRET, s, iK) = ch.pension_age(NAGE);
            // Runs backwards because each age builds on the one after it. With a pension of 10 at
            // the last two ages, survival 0.9 and a return of 1.05, the last age is worth 10 and
            // the one before 0.9 * 10 / 1.05 + 10, about 18.57.
            for (int a = NAGE - 1; a >= ret_age; --a) {
                pt.exp_pens(a - NWORK, s, iK) =
                    demo.surv(a) * pt.exp_pens(a - NWORK + 1, s, iK) / pt.R(s, iK) + ch.pension_age(a);
            }
            for (int a = 1; a <= NRET; ++a)
                require_finite(pt.exp_pens(a, s, iK), "the present value of pensions", iteration, s, iK);
            // The pension value is the same for each income state, so it is copied to all of them.
            // These entries start the recursion below, whose first step reads age NWORK + 1.
            for (int k = 1; k <= NY; ++k) pt.exp_inc(ret_age, pair_index(k, s), iK) = pt.exp_pens(1, s, iK);
        }
    }

    // Present value of wage income over the remaining working ages plus the
    // pensions, in expectation over next period's (income, aggregate) pair
    // at a fixed capital node.
    for (int a = NWORK; a >= 1; --a) {
        for (int iK = 1; iK <= NK; ++iK) {
            for (int m = 1; m <= NSA; ++m) {
                double acc = 0.0;
                for (int mp = 1; mp <= NSA; ++mp) acc = acc + ch.payay(m, mp) * pt.exp_inc(a + 1, mp, iK);
                const int A = ch.a_of_s(m);
                const int y = ch.y_of_s(m);
                const double v = pt.W(A, iK) * ch.zy(y) * ch.eta(a) + demo.surv(a) * acc / pt.R(A, iK);
                // Checking before the store stops at the oldest age that goes wrong, before
                // younger ages can inherit the value through acc.
                require_finite(v, "the present value of income", iteration, A, iK);
                pt.exp_inc(a, m, iK) = v;
            }
        }
    }
    return pt;
}

void write_price_tables(const PriceTables& pt, const io::RunIo& rio) {
    auto pens = rio.open("exp_pens.txt", io::Mode::Replace);
    for (double v : pt.exp_pens.v) pens.F(v, 16, 4);
    pens.close();
    auto inc = rio.open("exp_inc.txt", io::Mode::Replace);
    for (double v : pt.exp_inc.v) inc.F(v, 16, 4);
    inc.close();
}

}  // namespace olg
