/*
 * Measures how the economy reacts to a shift of the aggregate state by stepping it forward from
 * saved positions and comparing paths. impulse_responses lists the paths, runs them in parallel
 * with EconomyStepper and stores each period's figures through record. Afterwards, on one thread,
 * it pairs each shocked path with the baseline of its date and hands the pairs to irf_estimate.
 * History supplies the households' ages and states, also beyond the panel's end. Both paths of a
 * pair read the same uniforms and the same households, so their difference comes from the shock
 * alone.
 */
#include "analysis/irf.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include "analysis/number_text.hpp"
#include "panel/continuation.hpp"
#include "panel/stages.hpp"

namespace olg {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The households' ages and combined states of every period a path may
// reach: the panel's own, then those of the panel's continuation.
class History {
public:
    History(const ModelInputs& m, const Panel& panel, int beyond, io::Console& console)
        : panel_(panel), np_(static_cast<size_t>(panel.num_pop)), last_(panel.length.periods) {
        if (beyond <= 0) return;
        panel::PanelContinuation cont(m.p, m.demo, m.ch, panel, m.p.accuracy_seed, console);
        ages_.resize(np_ * static_cast<size_t>(beyond));
        states_.resize(np_ * static_cast<size_t>(beyond));
        for (int k = 0; k < beyond; ++k) {
            const size_t at = np_ * static_cast<size_t>(k);
            // cont lives only in this constructor and holds one period at a time, so each period
            // is copied out before advance() moves on.
            std::copy(cont.ages(), cont.ages() + np_, ages_.begin() + static_cast<std::ptrdiff_t>(at));
            std::copy(cont.states(), cont.states() + np_, states_.begin() + static_cast<std::ptrdiff_t>(at));
            if (k + 1 < beyond) cont.advance();
        }
    }
    const std::uint8_t* ages(int t) const {
        // Period last_ + 1 sits at offset 0; t must not exceed last_ + beyond, the last period
        // stored.
        return t <= last_ ? panel_.ages(t) : ages_.data() + np_ * static_cast<size_t>(t - last_ - 1);
    }
    const std::uint8_t* states(int t) const {
        return t <= last_ ? panel_.states(t) : states_.data() + np_ * static_cast<size_t>(t - last_ - 1);
    }

private:
    // Held by reference, so the panel must outlive the History.
    const Panel& panel_;
    size_t np_;
    int last_;
    std::vector<std::uint8_t> ages_, states_;  // periods last_ + 1, ... one after the other
};

// One path: its start date, and its shock (kBaseline: none) with the
// steps its first aggregate state moves by.
constexpr int kBaseline = -1;
// draw is an index into starts.periods and starts.at, not a period; shift counts aggregate states,
// 0 for a baseline and negative for a down shock.
struct PathTask {
    int draw;
    int shock;
    int shift;
};

// The figures of a stepped period, by variable.
void record(const Params& p, const Chains& ch, const SteppedPeriod& s, std::array<double, kIrfVariables>& v) {
    const double A = ch.Ags(s.A);
    v[iv_productivity] = A;
    v[iv_K] = s.K_start;
    v[iv_L] = s.L;
    v[iv_Y] = A * std::pow(s.K_start, p.ALPHA) * std::pow(s.L, 1.0 - p.ALPHA);
    v[iv_C] = s.C;
    v[iv_R] = s.interest;
    v[iv_w] = s.wage;
    v[iv_rental_price] = s.hprice;
    v[iv_ownership1] = s.owners[0];
    v[iv_ownership2] = s.owners[1];
    v[iv_debt1] = s.debt[0];
    v[iv_debt2] = s.debt[1];
}

}  // namespace

std::vector<int> irf_start_periods(const SimLength& len, int draws) {
    const int first = len.discard > 2 ? len.discard : 2;
    const long long span = len.periods - first + 1;
    std::vector<int> out;
    // With discard 100, periods 1099 and 4 draws, span is 1000 and the dates are 100, 350, 600 and
    // 850. The product is formed in long long so that it does not overflow an int before the
    // division.
    for (int d = 0; d < draws; ++d)
        out.push_back(first + static_cast<int>(static_cast<long long>(d) * span / draws));
    return out;
}

IrfEstimate irf_estimate(const std::vector<double>& baseline, const std::vector<double>& shocked) {
    const size_t n = baseline.size();
    const double nd = static_cast<double>(n);
    double diff = 0, base = 0;
    for (size_t d = 0; d < n; ++d) {
        diff = diff + (shocked[d] - baseline[d]);
        base = base + baseline[d];
    }
    const double mean_diff = diff / nd, mean_base = base / nd;
    // A ratio to zero has no value. If the means do not differ either, as for a type without debt
    // on both paths, the response is reported as 0.
    if (mean_base == 0.0) {
        const bool still = mean_diff == 0.0;
        return {still ? 0.0 : kNaN, still ? 0.0 : kNaN};
    }
    const double r = mean_diff / mean_base;
    double ss = 0;
    for (size_t d = 0; d < n; ++d) {
        // What the common ratio r leaves unexplained at this date. For baselines 10, 10 and
        // shocked values 11, 13, r is 0.2 and the residuals are -1 and 1, so the response is 20
        // and its standard error 100 * sqrt(2 / 2) / 10 = 10.
        const double e = (shocked[d] - baseline[d]) - r * baseline[d];
        ss = ss + e * e;
    }
    return {100.0 * r, 100.0 * std::sqrt(ss / (nd * (nd - 1.0))) / std::abs(mean_base)};
}

ImpulseResponses impulse_responses(const ModelInputs& m, const KGrid& kgrid, const Panel& panel,
                                   const HouseholdSolution& sol, const StartPositions& starts, int horizon,
                                   io::Console& console, int shock_size) {
    const Params& p = m.p;
    const Chains& ch = m.ch;
    const int last = panel.length.periods;
    const int dates = static_cast<int>(starts.periods.size());
    ImpulseResponses out;
    out.horizon = horizon;
    out.start_dates = dates;
    if (dates == 0 || horizon <= 0) return out;

    // Every path reaches at most period last + horizon - 1, and its last
    // period's succession reads the ages of the period after it.
    const int reach = starts.periods.back() + horizon;
    // reach is taken from the last entry of starts.periods, so the dates must ascend. With last
    // 1000, a latest start of 990 and horizon 20, reach is 1010 and ten periods are added.
    const History history(m, panel, reach - last, console);
    const std::vector<double> u = panel::aggregate_uniforms(reach, p.aggregate_seed);
    const panel::AggregateChain chain(ch);
    // A household's combined state with the aggregate state A.
    std::array<std::array<std::uint8_t, NS + 1>, NAGG + 1> in_state{};
    // The panel's states contain the panel's own aggregate state, which a shocked path departs
    // from. This table swaps that part and keeps the rest. States count from 1, so row and column
    // 0 stay unused.
    for (int A = 1; A <= NAGG; ++A)
        for (int s = 1; s <= NS; ++s)
            in_state[static_cast<size_t>(A)][static_cast<size_t>(s)] =
                static_cast<std::uint8_t>(state_index(ch.y_of_s(s), A, ch.beta_of_s(s)));

    // The paths: every date's baseline, and each shock its first state admits.
    std::vector<PathTask> tasks;
    std::vector<int> start_state(static_cast<size_t>(dates));
    for (int d = 0; d < dates; ++d) {
        // The aggregate state is common to all households, so household 1 can stand for the panel.
        const int A = ch.a_of_s(panel.state_sim(1, starts.periods[static_cast<size_t>(d)]));
        start_state[static_cast<size_t>(d)] = A;
        // The baseline must go in before its date's shocks, because the pairing below takes the
        // last baseline seen.
        tasks.push_back({d, kBaseline, 0});
        if (A + shock_size <= NAGG) tasks.push_back({d, irf_up, shock_size});
        if (A - shock_size >= 1) tasks.push_back({d, irf_down, -shock_size});
    }
    using PathValues = std::vector<std::array<double, kIrfVariables>>;  // by period
    // Sized in full beforehand, so each thread writes only to the slots of its own paths and needs
    // no lock.
    std::vector<PathValues> values(tasks.size(), PathValues(static_cast<size_t>(horizon)));

    const EconomyStepper stepper(m, kgrid, sol, panel.num_pop);
    const int ntasks = static_cast<int>(tasks.size());
#pragma omp parallel
    {
        StepBuffers buf(panel.num_pop);
        std::vector<std::uint8_t> states(static_cast<size_t>(panel.num_pop));
#pragma omp for schedule(dynamic, 1)
        for (int k = 0; k < ntasks; ++k) {
            const PathTask task = tasks[static_cast<size_t>(k)];
            const int t0 = starts.periods[static_cast<size_t>(task.draw)];
            // A copy, so that the other paths of this date still start from the untouched
            // position.
            EconomyPosition pos = starts.at[static_cast<size_t>(task.draw)];
            int A = start_state[static_cast<size_t>(task.draw)] + task.shift;
            for (int q = 0; q < horizon; ++q) {
                const int t = t0 + q;
                // The first period keeps the start state plus the shift; only later periods draw.
                // Both paths of a pair use the same u[t], so once their aggregate states coincide
                // they stay equal.
                if (q > 0) A = chain.next(A, u[static_cast<size_t>(t)]);
                const std::uint8_t* s = history.states(t);
                const auto& relabel = in_state[static_cast<size_t>(A)];
                for (size_t i = 0; i < states.size(); ++i) states[i] = relabel[s[i]];
                const SteppedPeriod sp =
                    stepper.step(pos, history.ages(t), states.data(), history.ages(t + 1), A, buf, false);
                record(p, ch, sp, values[static_cast<size_t>(k)][static_cast<size_t>(q)]);
            }
        }
    }

    // Pairs of each shock, in date order: a date's baseline comes first.
    for (int sh = 0; sh < kIrfShocks; ++sh) {
        std::vector<size_t> base_of, shocked_of;
        size_t base = 0;
        // For tasks in the order baseline, up, baseline, down, baseline, up, the up shock gets
        // base_of {0, 4} and shocked_of {1, 5}.
        for (size_t k = 0; k < tasks.size(); ++k) {
            if (tasks[k].shock == kBaseline) base = k;
            if (tasks[k].shock != sh) continue;
            base_of.push_back(base);
            shocked_of.push_back(k);
        }
        const size_t n = base_of.size();
        out.draws[static_cast<size_t>(sh)] = static_cast<int>(n);
        // The standard error divides by n - 1. draws still keeps the count, while the estimates
        // stay empty and irf_csv writes no rows for this shock.
        if (n < 2) continue;
        std::vector<double> b(n), x(n);
        for (int v = 0; v < kIrfVariables; ++v) {
            auto& est = out.at[static_cast<size_t>(sh)][static_cast<size_t>(v)];
            for (int q = 0; q < horizon; ++q) {
                for (size_t d = 0; d < n; ++d) {
                    b[d] = values[base_of[d]][static_cast<size_t>(q)][static_cast<size_t>(v)];
                    x[d] = values[shocked_of[d]][static_cast<size_t>(q)][static_cast<size_t>(v)];
                }
                est.push_back(irf_estimate(b, x));
            }
        }
    }
    return out;
}

std::string irf_csv(const ImpulseResponses& r) {
    std::string out = "variable,shock,period,response,standard_error\n";
    for (int v = 0; v < kIrfVariables; ++v)
        for (int sh = 0; sh < kIrfShocks; ++sh) {
            const auto& est = r.at[static_cast<size_t>(sh)][static_cast<size_t>(v)];
            for (size_t q = 0; q < est.size(); ++q)
                out += std::string(irf_variable_name[static_cast<size_t>(v)]) + "," +
                       std::string(irf_shock_name[static_cast<size_t>(sh)]) + "," + std::to_string(q) + "," +
                       number_text(est[q].response) + "," + number_text(est[q].standard_error) + "\n";
        }
    return out;
}

void write_irf_file(const ImpulseResponses& r, const io::RunIo& rio) {
    auto f = rio.open("irf.csv", io::Mode::Replace);
    f.text(irf_csv(r));
    f.close();
}

}  // namespace olg
