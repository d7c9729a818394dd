/*
 * Estimates parameters by minimising g'Wg, where g is the simulated moments, averaged over
 * replications, less the data moments. A first search uses a simple weighting, and optimal
 * weighting adds a second search with a matrix built from the noise measured at the first
 * estimate. A few Gauss–Newton steps then refine the point, and inference() derives standard
 * errors and warnings from it. All simulations pass through economies(), whose cache lets the
 * searches, noise, Jacobian and averages share results. noise() must come before jacobian(), which
 * judges its steps against r.sigma_sim. A false return means that the status is already in r and
 * the work ends.
 */
#include "workflow/estimation.hpp"

#include <cmath>
#include <map>
#include <ostream>
#include <stdexcept>
#include <utility>

#include "workflow/calibration_record.hpp"

namespace olg::workflow {

namespace {

// At most this many Gauss–Newton steps finish the search.
constexpr size_t kGaussNewtonSteps = 4;
// A step is doubled at most this often, and never beyond this share of the
// bounds.
constexpr int kMaxDoublings = 3;
constexpr double kMaxStepShare = 0.25;
// A parameter whose 95 % interval covers more than this share of its bounds
// is poorly identified.
constexpr double kCoverShare = 0.5;

// theta[i] belongs to cf.free[i]; this order holds for every parameter vector here.
std::string theta_text(const CalibrationFile& cf, const std::vector<double>& theta) {
    std::vector<std::pair<std::string, double>> v;
    for (size_t i = 0; i < theta.size(); ++i) v.emplace_back(cf.free[i].key, theta[i]);
    return values_text(v);
}

// The search works on unit points u, while economies, bounds and the cache use the parameter
// values this returns.
std::vector<double> theta_of(const CalibrationFile& cf, const std::vector<double>& u) {
    std::vector<double> t;
    for (const auto& [key, x] : free_values(cf, u)) t.push_back(x);
    return t;
}

// The moments of θ averaged over the replications.
struct Averaged {
    // While status is "ok" there is one moment per data moment. Otherwise `why` holds the reason
    // and the moments are empty.
    std::string status = "ok", why;
    std::vector<double> moments;
};

// Seed offsets are split in two ranges: 0 to S_ - 1 are the replications that are averaged, and
// those from S_ on measure noise. With 3 replications and 10 noise seeds these are 0 to 2 and 3 to
// 12. The object keeps references to its arguments, so they must outlive it.
class Steps {
public:
    Steps(const EstimationFile& ef, const EconomyEvaluator& evaluate, std::ostream& out)
        : ef_(ef), cf_(ef.calibration), evaluate_(evaluate), out_(out), S_(ef.settings.replications) {
        for (const DataMoment& m : ef.moments) data_.push_back(m.value);
    }

    // Filled in as the work goes on, so that the trace and warnings gathered so far survive an
    // early return or an exception.
    EstimationResult r;

    void run() {
        const size_t k = cf_.free.size();
        const Matrix& omega = ef_.data_covariance;
        const Weighting w = ef_.settings.weighting;
        std::vector<double> var;
        for (size_t i = 0; i < data_.size(); ++i) var.push_back(omega(i, i));
        // Optimal weighting also starts from the diagonal matrix, because its own matrix needs the
        // noise of the simulated moments, which can only be measured once there is an estimate.
        const Matrix W1 = w == Weighting::identity ? identity_matrix(data_.size())
                                                   : weighting_matrix(Weighting::diagonal, omega);

        out_ << "estimate: the first step, weighting "
             << (w == Weighting::identity ? "the identity" : "the inverse of the data moments' variances")
             << "; " << S_ << (S_ == 1 ? " economy" : " economies") << " at every evaluation\n"
             << std::flush;
        std::vector<double> u;
        if (!search("first", cf_.start_u, cf_.search, W1, u)) return;
        std::vector<double> theta = theta_of(cf_, u);
        r.first_step = theta;
        Matrix W = W1;

        if (w == Weighting::optimal) {
            out_ << "estimate: the first-step estimate is " << theta_text(cf_, theta)
                 << "; the noise of the simulated moments there\n"
                 << std::flush;
            if (!noise(theta, r.sigma_sim_first)) return;
            // The optimal weight is the inverse covariance of the mismatch, which joins the data's
            // sampling error and the simulation's noise over S_ replications.
            W = inverse(mismatch_covariance(omega, r.sigma_sim_first, static_cast<int>(S_)));
            SearchSettings s = cf_.search;
            // Without global points and with a single local search, this step only refines the
            // first estimate. The run limit leaves room for one point besides the local
            // evaluations: 200 of them give 201.
            s.sobol_points = 0;
            s.local_searches = 1;
            s.searches_at_once = 1;
            s.max_runs = 1 + s.local_evaluations;
            out_ << "estimate: the second step, weighting the inverse of the mismatch's covariance; one "
                    "local search from the first-step estimate\n"
                 << std::flush;
            // `u` is both the start and the result. That works because search() writes the result
            // only after run_search has finished with the start.
            if (!search("second", u, s, W, u)) return;
            theta = theta_of(cf_, u);
        }
        // The weighting stays fixed from here on, also when Gauss–Newton moves the estimate, so
        // that objectives of different points can be compared.
        r.W = W;

        // At the estimate: the noise, the Jacobian and one Gauss–Newton step.
        out_ << "estimate: the estimate of the search is " << theta_text(cf_, theta)
             << "; the noise and the Jacobian there\n"
             << std::flush;
        if (!noise(theta, r.sigma_sim)) return;
        // Each step is a share of the parameter's bounds: a share of 0.01 with bounds 0.2 and 0.7
        // gives 0.005.
        std::vector<double> steps(k);
        for (size_t j = 0; j < k; ++j)
            steps[j] = ef_.settings.jacobian_step * (cf_.free[j].upper - cf_.free[j].lower);
        if (!jacobian(theta, steps, r.jacobian)) return;
        // The search has evaluated this point already, so its moments come from the cache without
        // new simulations.
        Averaged at_theta;
        if (!average({theta}, at_theta)) return;
        std::vector<double> g = mismatch(at_theta.moments);
        double f = moment_objective(g, W);

        // Gauss–Newton steps from the search's estimate, each kept while it
        // lowers the objective: the searches stop at their xtol, and a step
        // ends the minimisation of moments that are linear near the estimate.
        for (size_t n = 1; n <= kGaussNewtonSteps; ++n) {
            std::optional<std::vector<double>> step;
            try {
                step = gauss_newton_step(theta, r.jacobian.G, W, g);
            } catch (const std::invalid_argument&) {
                break;  // G'WG singular: the warnings below say so
            }
            std::vector<double> t = *step;
            for (size_t j = 0; j < k; ++j) {
                // The negated test also catches a NaN, which is set to the lower bound; a plain
                // t[j] < lower would let it through.
                if (!(t[j] >= cf_.free[j].lower)) t[j] = cf_.free[j].lower;
                if (t[j] > cf_.free[j].upper) t[j] = cf_.free[j].upper;
            }
            // Clipping can undo the whole step, for instance when the estimate sits on a bound and
            // the step points outward. There is then nothing new to evaluate.
            if (t == theta) break;
            Averaged a;
            if (!average({t}, a)) return;
            EstimationEvaluation e;
            e.step = "gauss_newton";
            e.number = n;
            e.theta = t;
            e.status = a.status;
            e.why = a.why;
            // The penalty stands unless the point gave moments, as in the searches' entries of the
            // trace.
            e.objective = cf_.penalty;
            if (a.status == "ok") {
                e.moments = a.moments;
                e.objective = moment_objective(mismatch(a.moments), W);
            }
            r.trace.push_back(e);
            // A fall within rounding is no step: the minimum is reached.
            if (!(a.status == "ok" && e.objective < f - 1e-9 * f)) {
                // A point without moments ends the steps, and so does a fall of no more than 1e-9
                // of the objective: from f = 2 the new value must lie below 2 - 2e-9.
                out_ << "estimate: Gauss-Newton step " << n << " to " << theta_text(cf_, t)
                     << " does not lower the objective ("
                     << (a.status == "ok" ? fixed(e.objective, 6) : a.status) << "); the estimate stands\n"
                     << std::flush;
                break;
            }
            out_ << "estimate: Gauss-Newton step " << n << " lowers the objective from " << fixed(f, 6)
                 << " to " << fixed(e.objective, 6) << "; the noise and the Jacobian at " << theta_text(cf_, t)
                 << "\n"
                 << std::flush;
            // The noise and the Jacobian at the new point; when they cannot be
            // measured there, the previous point stands.
            const Matrix sigma_before = r.sigma_sim;
            // noise() and jacobian() write straight into r and may throw halfway, so both results
            // of the old point are copied first.
            const JacobianCheck jacobian_before = r.jacobian;
            try {
                if (!noise(t, r.sigma_sim)) return;
                // Starts from the steps used at the previous point, doublings included. They are
                // passed by value, so it does no harm that they belong to the very record being
                // rewritten.
                if (!jacobian(t, r.jacobian.steps, r.jacobian)) return;
            } catch (const EstimateFailed& err) {
                r.sigma_sim = sigma_before;
                r.jacobian = jacobian_before;
                // The point stays in the trace although it is not kept.
                r.warnings.push_back("Gauss-Newton step " + std::to_string(n) + " to " + theta_text(cf_, t) +
                                     " lowered the objective to " + fixed(e.objective, 6) +
                                     ", but the noise or the Jacobian cannot be measured there (" + err.what() +
                                     "); the estimate is the point before it");
                break;
            }
            ++r.gauss_newton_kept;
            // Point, moments, mismatch and objective move together, and only after the noise and
            // the Jacobian were measured at the same point. inference() relies on all of them
            // describing one θ.
            theta = t;
            at_theta = a;
            g = mismatch(a.moments);
            f = e.objective;
        }
        // A stopped or failed run does not get here, so its estimate fields stay unset while its
        // trace remains.
        r.theta = theta;
        r.moments = at_theta.moments;
        r.mismatch = g;
        r.objective = f;
        inference();
    }

private:
    // Simulated less data: a simulated 0.30 against 0.25 in the data gives 0.05.
    std::vector<double> mismatch(const std::vector<double>& m) const {
        std::vector<double> g(m.size());
        for (size_t i = 0; i < m.size(); ++i) g[i] = m[i] - data_[i];
        return g;
    }

    // The outcomes of economies, each evaluated once.
    bool economies(const std::vector<Economy>& list, std::vector<EconomyOutcome>& got) {
        // Collects what is neither in the cache nor already listed in this call, and hands it to
        // the evaluator as one batch. The key holds the exact doubles, so two points that differ
        // in the last bit count as different.
        std::vector<Economy> todo;
        std::map<std::pair<std::vector<double>, size_t>, size_t> fresh;
        for (const Economy& e : list) {
            const auto key = std::make_pair(e.theta, e.seed_offset);
            if (cache_.count(key) || fresh.count(key)) continue;
            fresh[key] = todo.size();
            todo.push_back(e);
        }
        if (!todo.empty()) {
            std::optional<std::vector<EconomyOutcome>> out = evaluate_(todo);
            // No value means that the evaluator was stopped. Nothing is cached then and `got` is
            // left as it was.
            if (!out) {
                r.status = "stopped";
                return false;
            }
            if (out->size() != todo.size())
                throw std::logic_error("the evaluator returned " + std::to_string(out->size()) +
                                       " outcomes for " + std::to_string(todo.size()) + " economies");
            // Failed outcomes are cached like good ones, so a point that gave no moments is not
            // tried again within this estimate.
            for (size_t i = 0; i < todo.size(); ++i)
                cache_[{todo[i].theta, todo[i].seed_offset}] = std::move((*out)[i]);
            r.economies = cache_.size();
        }
        got.clear();
        // Answers follow the order of `list`, duplicates included, and callers find their results
        // by position.
        for (const Economy& e : list) got.push_back(cache_.at({e.theta, e.seed_offset}));
        return true;
    }

    // The averages of the replications at each θ.
    bool average(const std::vector<std::vector<double>>& thetas, std::vector<Averaged>& out) {
        // The replications of one θ lie next to each other, so θ number i has its replication s at
        // i * S_ + s. With S_ = 3, i = 2 and s = 1 that is entry 7.
        std::vector<Economy> list;
        for (const auto& t : thetas)
            for (size_t s = 0; s < S_; ++s) list.push_back({t, s});
        std::vector<EconomyOutcome> got;
        if (!economies(list, got)) return false;
        out.assign(thetas.size(), Averaged{});
        for (size_t i = 0; i < thetas.size(); ++i) {
            Averaged& a = out[i];
            a.moments.assign(data_.size(), 0.0);
            for (size_t s = 0; s < S_ && a.status == "ok"; ++s) {
                const EconomyOutcome& o = got[i * S_ + s];
                if (o.status != "ok") {
                    // One failed replication voids the whole average. A mean over fewer
                    // replications would carry more noise than the S_ given to the covariance
                    // formulas.
                    a.status = o.status;
                    a.why = S_ == 1 ? o.why : "replication " + std::to_string(s + 1) + ": " + o.why;
                    a.moments.clear();
                    break;
                }
                // An outcome with status "ok" must hold at least as many moments as the data, in
                // the same order.
                for (size_t m = 0; m < data_.size(); ++m) a.moments[m] += o.moments[m];
            }
            if (a.status == "ok")
                for (double& x : a.moments) x /= static_cast<double>(S_);
        }
        return true;
    }
    bool average(const std::vector<std::vector<double>>& thetas, Averaged& one) {
        std::vector<Averaged> out;
        if (!average(thetas, out)) return false;
        one = out[0];
        return true;
    }

    // Inside a Gauss–Newton step run() catches this and goes back to the previous point; anywhere
    // else estimate() turns it into the status "failed".
    [[noreturn]] void fail(const std::string& what) { throw EstimateFailed(what); }

public:
    // Public because estimate() catches it by name outside the class.
    struct EstimateFailed : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

private:
    // One search of g'Wg; `best` is the unit point of its best evaluation.
    bool search(const std::string& step, const std::vector<double>& start, const SearchSettings& s,
                const Matrix& W, std::vector<double>& best) {
        std::vector<Averaged> runs;  // by run number
        const BatchEvaluator evaluate = [&](const std::vector<Trial>& batch,
                                            size_t runs_before) -> std::optional<std::vector<TrialValue>> {
            // `runs` grows by one entry per trial in batch order, which makes its index the run
            // number. A mismatch here would attach moments to the wrong evaluations in the trace
            // below.
            if (runs.size() != runs_before) throw std::logic_error("the estimate lost count of the runs");
            std::vector<std::vector<double>> thetas;
            for (const Trial& t : batch) thetas.push_back(theta_of(cf_, t.u));
            std::vector<Averaged> got;
            if (!average(thetas, got)) return std::nullopt;
            std::vector<TrialValue> values;
            for (Averaged& a : got) {
                // A trial without moments counts as the penalty and is marked not ok, so the
                // search can go on past it.
                TrialValue v{cf_.penalty, a.status == "ok"};
                if (v.ok) v.objective = moment_objective(mismatch(a.moments), W);
                values.push_back(v);
                runs.push_back(std::move(a));
            }
            return values;
        };
        const SearchProgress progress = [&](const SearchRecord& rec, const std::string& what,
                                            size_t evaluations, size_t new_points) {
            out_ << "estimate: " << step << " step, " << what << ": " << evaluations
                 << (evaluations == 1 ? " evaluation, " : " evaluations, ") << new_points
                 << (new_points == 1 ? " new point" : " new points") << "; " << economy_count()
                 << " economies so far";
            // rec.best counts evaluations from 1, and 0 means that there is no best one yet.
            if (rec.best > 0)
                out_ << "; best objective " << fixed(rec.evaluations[rec.best - 1].value.objective, 6);
            out_ << "\n" << std::flush;
        };
        const SearchRecord rec = run_search(start, s, evaluate, progress);
        // The trace is copied before the stop is looked at, so a stopped search still leaves its
        // evaluations. A repeated point shares the run, and so the moments, of its first
        // evaluation.
        for (const Evaluation& e : rec.evaluations) {
            EstimationEvaluation x;
            x.step = step;
            x.number = e.number;
            x.stage = e.trial.stage;
            x.search = e.trial.search;
            x.round = e.trial.round;
            x.repeat_of = e.repeat_of;
            x.theta = theta_of(cf_, e.trial.u);
            x.status = runs[e.run].status;
            x.why = runs[e.run].why;
            x.objective = e.value.objective;
            x.moments = runs[e.run].moments;
            r.trace.push_back(std::move(x));
        }
        if (rec.stopped) {
            r.status = "stopped";
            return false;
        }
        if (rec.best == 0) {
            r.status = "no objective";
            return false;
        }
        best = rec.evaluations[rec.best - 1].trial.u;
        return true;
    }

    size_t economy_count() const { return cache_.size(); }

    // Σ_sim at θ from the noise seeds' economies.
    bool noise(const std::vector<double>& theta, Matrix& sigma) {
        std::vector<Economy> list;
        // The offsets start at S_, so no noise draw reuses an economy from the averages.
        for (size_t n = 0; n < ef_.settings.noise_seeds; ++n) list.push_back({theta, S_ + n});
        std::vector<EconomyOutcome> got;
        if (!economies(list, got)) return false;
        std::vector<std::vector<double>> draws;
        for (size_t n = 0; n < got.size(); ++n) {
            if (got[n].status != "ok")
                fail("the economy of noise seed " + std::to_string(n + 1) + " at " + theta_text(cf_, theta) +
                     " gave no moments (" + got[n].status + ": " + got[n].why +
                     "), so the noise of the simulated moments cannot be measured");
            draws.push_back(got[n].moments);
        }
        // This is the covariance of a single economy's moments, not of their average, which is why
        // S_ is passed along wherever it is used.
        sigma = sample_covariance(draws);
        return true;
    }

    // The central-difference Jacobian at θ, doubling the steps that move no
    // moment well above its noise.
    bool jacobian(const std::vector<double>& theta, std::vector<double> steps, JacobianCheck& jc) {
        const size_t k = theta.size(), m = data_.size();
        jc.doublings.assign(k, 0);
        // Each pass evaluates all differences at the current steps. Points of parameters whose
        // step did not change come from the cache, so another pass costs simulations only for the
        // doubled ones.
        for (;;) {
            std::vector<std::vector<double>> points = jacobian_points(theta, steps);
            for (auto& p : points)
                for (size_t j = 0; j < k; ++j) {
                    // A side beyond a bound is moved onto it, which makes the difference narrower.
                    // With an upper bound of 1, θ = 0.98 and a step of 0.05, the points are 1.00
                    // and 0.93 and the width is 0.07, not 0.10.
                    if (p[j] < cf_.free[j].lower) p[j] = cf_.free[j].lower;
                    if (p[j] > cf_.free[j].upper) p[j] = cf_.free[j].upper;
                }
            std::vector<Averaged> got;
            if (!average(points, got)) return false;
            // A side without moments (its economies did not converge) gives
            // way to θ itself: a one-sided difference.
            Averaged at;
            bool have_at = false;
            std::vector<std::vector<double>> moments;
            jc.one_sided.assign(k, "");
            for (size_t p = 0; p < points.size(); ++p) {
                if (got[p].status != "ok") {
                    // Points come in pairs, plus side first: points 6 and 7 both belong to
                    // parameter 3, counted from 0, and each is the other's partner.
                    const size_t j = p / 2;
                    const size_t other = p % 2 == 0 ? p + 1 : p - 1;
                    if (got[other].status != "ok")
                        fail("neither point of the Jacobian's difference in " + cf_.free[j].key + " gave moments (" +
                             theta_text(cf_, points[p]) + ": " + got[p].status + ": " + got[p].why + ")");
                    if (!have_at) {
                        if (!average({theta}, at)) return false;
                        have_at = true;
                        if (at.status != "ok")
                            fail("the estimate " + theta_text(cf_, theta) + " gave no moments (" + at.status +
                                 ": " + at.why + ")");
                    }
                    // The message names the failed point, so it has to be built before that point
                    // is overwritten with θ.
                    jc.one_sided[j] = theta_text(cf_, points[p]) + " gave no moments (" + got[p].status + ": " +
                                      got[p].why + "); the difference is one-sided";
                    // Putting θ in the point's place, and its moments beside it, lets the division
                    // below find the one-sided width without a special case.
                    points[p] = theta;
                    moments.push_back(at.moments);
                    continue;
                }
                moments.push_back(got[p].moments);
            }
            // Records the steps this pass really used; the loop below may double `steps` for the
            // next one.
            jc.steps = steps;
            jc.ratio = step_signal_to_noise(moments, r.sigma_sim, static_cast<int>(S_));
            jc.best_ratio.assign(k, 0.0);
            jc.G = Matrix(m, k);
            bool again = false;
            for (size_t j = 0; j < k; ++j) {
                for (size_t i = 0; i < m; ++i)
                    if (jc.ratio(i, j) > jc.best_ratio[j]) jc.best_ratio[j] = jc.ratio(i, j);
                // jacobian_points gives θ + h_j e_j, then θ − h_j e_j, for each j;
                // a point beyond a bound is taken back to it.
                const double width = points[2 * j][j] - points[2 * j + 1][j];
                // Divides by the distance between the points as evaluated, not by twice the step,
                // since clipping or a one-sided difference may have shortened it.
                for (size_t i = 0; i < m; ++i)
                    jc.G(i, j) = (moments[2 * j][i] - moments[2 * j + 1][i]) / width;
                const double most = kMaxStepShare * (cf_.free[j].upper - cf_.free[j].lower);
                // A column is redone when even its clearest moment stays below the noise threshold
                // and there is room for a larger step. With bounds 0 and 1, a step of 0.05 can
                // grow to 0.1 and 0.2; 0.4 would exceed the share of 0.25, so it stops there.
                if (jc.best_ratio[j] < kStepNoiseRatio && jc.doublings[j] < kMaxDoublings &&
                    2.0 * steps[j] <= most) {
                    steps[j] *= 2.0;
                    ++jc.doublings[j];
                    again = true;
                }
            }
            for (size_t j = 0; j < k; ++j)
                out_ << "estimate: the step of " << cf_.free[j].key << ", " << fixed(jc.steps[j], 6)
                     << ", moves the moments up to " << fixed(jc.best_ratio[j], 4)
                     << " times their noise"
                     << (again && steps[j] != jc.steps[j] ? "; doubled" : "") << "\n";
            out_ << std::flush;
            // The last pass doubled nothing, so G, the ratios and jc.steps all belong to the same
            // steps.
            if (!again) return true;
        }
    }

    // Works on the final point that run() has stored and starts no simulations. Weak
    // identification only adds warnings; the estimate itself is not changed.
    void inference() {
        const size_t k = r.theta.size(), m = data_.size();
        const Matrix& G = r.jacobian.G;
        r.mismatch_cov = mismatch_covariance(ef_.data_covariance, r.sigma_sim, static_cast<int>(S_));

        // The condition number of G with each column scaled to its bounds and
        // each row to its moment's noise: how much more the best-identified
        // combination of the parameters moves the moments than the worst.
        Matrix scaled(m, k);
        // The scaling removes units, which would otherwise decide the condition number. An entry
        // of 2 with bounds 0.5 apart and a mismatch variance of 0.04 becomes 2 * 0.5 / 0.2 = 5.
        for (size_t i = 0; i < m; ++i)
            for (size_t j = 0; j < k; ++j)
                scaled(i, j) =
                    G(i, j) * (cf_.free[j].upper - cf_.free[j].lower) / std::sqrt(r.mismatch_cov(i, i));
        r.condition_number = condition_number(scaled);
        // Written as a negation so that a NaN condition number also gives the warning.
        if (!(r.condition_number <= kConditionBound))
            r.warnings.push_back(
                "the Jacobian of the moments is close to rank-deficient: its condition number (columns "
                "scaled to the bounds, rows to the moments' noise) is " +
                fixed(r.condition_number, 4) + ", above " + fixed(kConditionBound, 4) +
                ", so some combination of the parameters barely moves the moments and is not identified");
        // These ratios come from the last pass, after any doubling, so a warning here means that
        // larger steps were not allowed or did not help enough.
        for (size_t j = 0; j < k; ++j)
            if (r.jacobian.best_ratio[j] < kStepNoiseRatio)
                r.warnings.push_back("the step of " + cf_.free[j].key + " moves no moment more than " +
                                     fixed(r.jacobian.best_ratio[j], 4) + " times its noise (below " +
                                     fixed(kStepNoiseRatio, 3) +
                                     "): its column of the Jacobian is mostly noise");
        for (size_t j = 0; j < k; ++j)
            if (!r.jacobian.one_sided[j].empty())
                r.warnings.push_back("the Jacobian's column of " + cf_.free[j].key + ": " + r.jacobian.one_sided[j]);
        // Exact comparison is enough for clipped steps, because clipping in run() stores the bound
        // itself.
        for (size_t j = 0; j < k; ++j)
            if (r.theta[j] == cf_.free[j].lower || r.theta[j] == cf_.free[j].upper)
                r.warnings.push_back(cf_.free[j].key + " is estimated at a bound (" +
                                     exact_text(r.theta[j]) +
                                     "): the standard errors assume an interior estimate");

        try {
            r.V = sandwich_covariance(G, r.W, r.mismatch_cov);
            r.se = standard_errors(r.V);
            r.correlation = correlation(r.V);
            r.lambda = sensitivity(G, r.W);
        } catch (const std::invalid_argument& e) {
            // The four results are cleared together, so that a failure partway leaves no
            // covariance without its standard errors or sensitivity.
            r.V = Matrix();
            r.se.clear();
            r.correlation = Matrix();
            r.lambda = Matrix();
            r.warnings.push_back(std::string("no standard errors: G'WG cannot be inverted (") + e.what() +
                                 "); the moments do not identify the parameters at the estimate");
            // Everything below needs the covariance or the sensitivity, so it is left out, the J
            // test included. The point estimate and the status stay as they are.
            return;
        }
        std::vector<double> data_se;
        // Only the data's own sampling errors scale the sensitivity; the simulation noise does not
        // enter here.
        for (size_t i = 0; i < m; ++i) data_se.push_back(std::sqrt(ef_.data_covariance(i, i)));
        r.scaled_sensitivity = scaled_sensitivity(r.lambda, data_se);
        for (size_t j = 0; j < k; ++j) {
            const FreeParameter& f = cf_.free[j];
            // 1.96 standard errors on each side give the 95 % interval of a normal distribution,
            // cut at the bounds. With bounds 0 and 1, θ = 0.5 and a standard error of 0.15 it runs
            // from about 0.206 to 0.794; that covers 59 % of the bounds and gives the warning.
            double lo = r.theta[j] - 1.959963984540054 * r.se[j];
            double hi = r.theta[j] + 1.959963984540054 * r.se[j];
            if (lo < f.lower) lo = f.lower;
            if (hi > f.upper) hi = f.upper;
            if (hi - lo > kCoverShare * (f.upper - f.lower))
                r.warnings.push_back("the 95 % interval of " + f.key + " covers " +
                                     fixed(100.0 * (hi - lo) / (f.upper - f.lower), 3) +
                                     " % of its bounds: the moments identify it only weakly");
        }
        // The mismatch at the estimate, g(θ̂) ≈ (I + GΛ) g(θ0): its covariance.
        Matrix A = add(identity_matrix(m), multiply(G, r.lambda));
        // The covariance of a linear map A of the mismatch is A C A'. Fitting the parameters
        // absorbs part of the mismatch, so its covariance at the estimate is not simply
        // r.mismatch_cov.
        const Matrix Cg = multiply(multiply(A, r.mismatch_cov), transpose(A));
        // Rounding can leave a variance at or just below zero when the fit absorbs a moment
        // entirely; the square root of a negative number would be NaN, so it is set to 0.
        for (size_t i = 0; i < m; ++i) r.moment_diff_se.push_back(Cg(i, i) > 0.0 ? std::sqrt(Cg(i, i)) : 0.0);
        // The J statistic has its chi-square distribution only when W is the inverse of the
        // mismatch's covariance, so the other weightings get no test.
        if (ef_.settings.weighting == Weighting::optimal) r.j = j_test(r.mismatch, r.W, k);
    }

    const EstimationFile& ef_;
    const CalibrationFile& cf_;
    const EconomyEvaluator& evaluate_;
    std::ostream& out_;
    size_t S_;
    std::vector<double> data_;
    // Holds every outcome of this estimate by parameter values and seed offset. It is never
    // emptied, so its size is also the number of distinct economies.
    std::map<std::pair<std::vector<double>, size_t>, EconomyOutcome> cache_;
};

}  // namespace

// Both ends of the work meet here: a normal or stopped run returns with its status set in r, and a
// measurement that failed arrives as an exception and becomes a status and a warning. Other
// exceptions, such as a wrong number of outcomes, pass through to the caller.
EstimationResult estimate(const EstimationFile& ef, const EconomyEvaluator& evaluate, std::ostream& out) {
    Steps steps(ef, evaluate, out);
    try {
        steps.run();
    } catch (const Steps::EstimateFailed& e) {
        steps.r.status = "failed";
        steps.r.warnings.push_back(e.what());
    }
    // Warnings are printed once, at the end, also for a run that was stopped or failed.
    for (const std::string& w : steps.r.warnings) out << "estimate: warning: " << w << "\n";
    out << std::flush;
    return steps.r;
}

}  // namespace olg::workflow
