/*
 * Minimises an objective over the unit cube in two stages: one global batch of the starting point
 * and Sobol points, then local NLopt searches from the best of them, run in waves. The searches of
 * a wave advance in lockstep, so that their questions form one batch per round. Every batch goes
 * through Book, which answers repeated points from its record, enforces the run budget and notes a
 * stop. Evaluation numbers start at 1 and index the record as number - 1; 0 means none.
 */
#include "workflow/search.hpp"

#include <algorithm>
#include <boost/random/sobol.hpp>
#include <cmath>
#include <cstdint>
#include <map>
#include <nlopt.hpp>
#include <stdexcept>

#include "workflow/lockstep.hpp"

namespace olg::workflow {

namespace {

double clamp01(double x) {
    if (!(x > 0.0)) return 0.0;  // a NaN too
    if (x > 1.0) return 1.0;
    return x;
}

nlopt::algorithm nlopt_algorithm(LocalAlgorithm a) {
    switch (a) {
        case LocalAlgorithm::bobyqa:
            return nlopt::LN_BOBYQA;
        case LocalAlgorithm::neldermead:
            return nlopt::LN_NELDERMEAD;
        case LocalAlgorithm::sbplx:
            return nlopt::LN_SBPLX;
    }
    return nlopt::LN_BOBYQA;
}

// NLopt's C++ interface reports failures as exceptions, so the codes that arrive here are ordinary
// ends; local_search words the others.
std::string end_text(nlopt::result r) {
    switch (r) {
        case nlopt::SUCCESS:
            return "converged";
        case nlopt::STOPVAL_REACHED:
            return "reached the stop value";
        case nlopt::FTOL_REACHED:
            return "converged: the objective changes by less than ftol";
        case nlopt::XTOL_REACHED:
            return "converged: the steps are shorter than xtol";
        case nlopt::MAXEVAL_REACHED:
            return "used its local_evaluations";
        case nlopt::MAXTIME_REACHED:
            return "ran out of time";
        default:
            return "NLopt result " + std::to_string(static_cast<int>(r));
    }
}

// The record, the distinct points seen, and the budget.
class Book {
public:
    // The arguments are held by reference and must outlive the Book.
    Book(const SearchSettings& s, const BatchEvaluator& evaluate, const SearchProgress& progress)
        : s_(s), evaluate_(evaluate), progress_(progress) {}

    SearchRecord rec;

    // Evaluates one batch. Returns the value of each trial, in order, or
    // nothing for a trial the budget leaves out; false when stopped.
    bool batch(const std::vector<Trial>& trials, std::vector<std::optional<TrialValue>>& values,
               const std::string& what) {
        values.assign(trials.size(), std::nullopt);
        if (rec.stopped) return false;
        std::vector<Trial> todo;
        std::map<std::vector<double>, size_t> in_batch;  // u -> index in todo
        std::vector<long> slot(trials.size(), -1);       // index in todo, or -1
        // Sorts each trial into one of four cases: already in the record, a duplicate within this
        // batch (it shares the slot of the first), beyond the budget, or new. Points match only
        // when every coordinate is exactly equal.
        for (size_t k = 0; k < trials.size(); ++k) {
            const std::vector<double>& u = trials[k].u;
            if (first_.count(u)) continue;
            if (auto it = in_batch.find(u); it != in_batch.end()) {
                slot[k] = static_cast<long>(it->second);
                continue;
            }
            // Only new points use the budget. With 10 runs done, a budget of 12 and 4 new points,
            // the first two are taken and the others left out. The loop goes on because a later
            // trial may be a repeat, which costs nothing.
            if (rec.runs + todo.size() >= run_budget(s_)) {
                rec.budget_spent = true;
                continue;
            }
            in_batch[u] = todo.size();
            slot[k] = static_cast<long>(todo.size());
            todo.push_back(trials[k]);
        }
        std::vector<TrialValue> got;
        if (!todo.empty()) {
            // The second argument is the number of runs made before this batch, which is also the
            // run index of its first point. When the evaluator returns nothing, no trial of the
            // batch is recorded, not even a repeat.
            std::optional<std::vector<TrialValue>> r = evaluate_(todo, rec.runs);
            if (!r) {
                rec.stopped = true;
                return false;
            }
            if (r->size() != todo.size())
                throw std::logic_error("the evaluator returned " + std::to_string(r->size()) +
                                       " values for " + std::to_string(todo.size()) + " points");
            got = std::move(*r);
        }
        const size_t runs_before = rec.runs, evaluations_before = rec.evaluations.size();
        // Records in the order of the trials, so a duplicate within the batch finds its first
        // occurrence already in first_. With 5 evaluations and 5 runs before, the trials A, A, B
        // become evaluations 6, 7 and 8 with runs 5, 5 and 6, and 7 repeats 6.
        for (size_t k = 0; k < trials.size(); ++k) {
            Evaluation e;
            e.trial = trials[k];
            if (auto it = first_.find(trials[k].u); it != first_.end()) {
                const Evaluation& f = rec.evaluations[it->second - 1];
                e.value = f.value;
                e.run = f.run;
                e.repeat_of = f.number;
            } else if (slot[k] >= 0) {
                e.value = got[static_cast<size_t>(slot[k])];
                e.run = runs_before + static_cast<size_t>(slot[k]);
            } else {
                continue;  // left out by the budget
            }
            e.number = rec.evaluations.size() + 1;
            if (e.repeat_of == 0) first_[e.trial.u] = e.number;
            values[k] = e.value;
            rec.evaluations.push_back(std::move(e));
        }
        // Raised only now, since the budget check and the run indices above need the count from
        // before the batch.
        rec.runs += todo.size();
        rec.best = best_evaluation(rec.evaluations);
        if (progress_ && rec.evaluations.size() > evaluations_before)
            progress_(rec, what, rec.evaluations.size() - evaluations_before, todo.size());
        return true;
    }

private:
    const SearchSettings& s_;
    const BatchEvaluator& evaluate_;
    const SearchProgress& progress_;
    std::map<std::vector<double>, size_t> first_;  // u -> its first evaluation
};

struct Objective {
    const Ask* ask;
};

// The clamp gives Book keys inside the cube and free of NaN, which would break the ordering of its
// map. RoundsEnded becomes forced_stop, the exception NLopt provides for ending a search from
// within its objective.
double nlopt_objective(const std::vector<double>& x, std::vector<double>& /*grad*/, void* data) {
    const Objective& o = *static_cast<const Objective*>(data);
    std::vector<double> u(x.size());
    for (size_t i = 0; i < x.size(); ++i) u[i] = clamp01(x[i]);
    try {
        return (*o.ask)(u);
    } catch (const RoundsEnded&) {
        throw nlopt::forced_stop();
    }
}

// One local search from `start`, asking through `ask`; returns why it ended.
std::string local_search(const std::vector<double>& start, const SearchSettings& s, const Ask& ask) {
    const size_t n = start.size();
    nlopt::opt opt(nlopt_algorithm(s.algorithm), static_cast<unsigned>(n));
    opt.set_lower_bounds(std::vector<double>(n, 0.0));
    opt.set_upper_bounds(std::vector<double>(n, 1.0));
    // Counts each call of the objective, including those answered from the record, so a search can
    // end on this limit with fewer runs. The tolerances and the initial step below are absolute;
    // xtol and the step are in units of the cube's side.
    opt.set_maxeval(static_cast<int>(s.local_evaluations));
    opt.set_xtol_abs(s.xtol);
    opt.set_ftol_abs(s.ftol);
    opt.set_initial_step(std::vector<double>(n, s.initial_step));
    Objective o{&ask};
    opt.set_min_objective(nlopt_objective, &o);
    std::vector<double> x = start;
    double f = 0;
    // forced_stop and roundoff_limited both derive from std::runtime_error, so they must be caught
    // before it. The empty text marks a search cut short, and run_search replaces it with the
    // reason.
    try {
        return end_text(opt.optimize(x, f));
    } catch (const nlopt::forced_stop&) {
        return "";  // the rounds ended: the caller says why
    } catch (const nlopt::roundoff_limited&) {
        return "limited by roundoff";
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(std::string("NLopt refused the local search: ") + e.what());
    } catch (const std::runtime_error& e) {
        return std::string("NLopt failed: ") + e.what();
    }
}

}  // namespace

const std::vector<std::string>& local_algorithm_names() {
    static const std::vector<std::string> names(kLocalAlgorithmNames.begin(), kLocalAlgorithmNames.end());
    return names;
}

const char* stage_name(Stage s) {
    switch (s) {
        case Stage::start:
            return "start";
        case Stage::sobol:
            return "sobol";
        case Stage::local:
            return "local";
    }
    return "?";
}

// An explicit max_runs wins. Otherwise the budget is what all stages could use at most: 64 Sobol
// points and 4 searches of 50 evaluations give 1 + 64 + 200 = 265.
size_t run_budget(const SearchSettings& s) {
    return s.max_runs > 0 ? s.max_runs : 1 + s.sobol_points + s.local_searches * s.local_evaluations;
}

// Returns the evaluation's number, not its position in the vector, so it also holds for a filtered
// list. The strict comparison keeps the earliest of equal objectives, and 0 means that none was
// ok.
size_t best_evaluation(const std::vector<Evaluation>& evaluations) {
    const Evaluation* best = nullptr;
    for (const Evaluation& e : evaluations)
        if (e.value.ok && (!best || e.value.objective < best->value.objective)) best = &e;
    return best ? best->number : 0;
}

std::vector<std::vector<double>> sobol_points(size_t dimension, size_t count) {
    // 32-bit integers: every coordinate is k / 2^32 exactly.
    boost::random::sobol_engine<std::uint_least32_t, 32> gen(dimension);
    // The generator yields one coordinate per call, a whole point at a time, so the loops must run
    // over points first. A raw value of 2^31 becomes 0.5, and the largest, 2^32 - 1, stays below
    // 1.
    const double scale = std::ldexp(1.0, -32);
    std::vector<std::vector<double>> points(count, std::vector<double>(dimension));
    for (auto& p : points)
        for (double& x : p) x = static_cast<double>(gen()) * scale;
    return points;
}

SearchRecord run_search(const std::vector<double>& start, const SearchSettings& s,
                        const BatchEvaluator& evaluate, const SearchProgress& progress) {
    const size_t n = start.size();
    if (n == 0) throw std::invalid_argument("the search has no free parameter");
    if (s.algorithm == LocalAlgorithm::bobyqa && n < 2)
        throw std::invalid_argument("bobyqa needs at least two free parameters");
    if (s.local_evaluations < 1)
        throw std::invalid_argument("the search needs a budget of at least one evaluation");
    Book book(s, evaluate, progress);

    // The global batch: the starting point and the Sobol points.
    std::vector<Trial> global;
    Trial t0;
    // The starting point goes first in the batch and the budget is at least 1, so it is evaluated
    // even when the Sobol points do not all fit.
    for (double x : start) t0.u.push_back(clamp01(x));
    global.push_back(t0);
    for (std::vector<double>& u : sobol_points(n, s.sobol_points)) {
        Trial t;
        t.u = std::move(u);
        t.stage = Stage::sobol;
        global.push_back(std::move(t));
    }
    std::vector<std::optional<TrialValue>> values;
    if (!book.batch(global, values, "the global batch")) return book.rec;

    // The seeds of the local searches: the best distinct points of the
    // global batch that gave an objective.
    std::vector<size_t> seeds;
    for (const Evaluation& e : book.rec.evaluations)
        if (e.value.ok && e.repeat_of == 0) seeds.push_back(e.number);
    // Stable, so seeds with equal objectives keep their order of evaluation and the choice is
    // repeatable.
    std::stable_sort(seeds.begin(), seeds.end(), [&](size_t a, size_t b) {
        return book.rec.evaluations[a - 1].value.objective < book.rec.evaluations[b - 1].value.objective;
    });
    if (seeds.size() > s.local_searches) seeds.resize(s.local_searches);
    const size_t count = seeds.size();
    // This is 0 when there are no seeds, but then the loop below does not run and never divides by
    // it.
    const size_t at_once = s.searches_at_once == 0 ? count : std::min(s.searches_at_once, count);

    for (size_t first = 0; first < count && !book.rec.stopped && !book.rec.budget_spent;
         first += at_once) {
        const size_t wave_size = std::min(at_once, count - first);
        const int wave = static_cast<int>(first / at_once) + 1;
        // Later waves start between their seed and the best point so far,
        // nearer the best the later they come (TikTak's weights).
        const std::vector<double>& best = book.rec.evaluations[book.rec.best - 1].trial.u;
        // `best` refers into the vector of evaluations, which grows during the rounds and may
        // move. It is therefore read only while the starts are set, before the lockstep begins.
        std::vector<LocalSearch> searches(wave_size);
        for (size_t k = 0; k < wave_size; ++k) {
            LocalSearch& ls = searches[k];
            const size_t i = first + k;  // 0-based rank of the seed
            ls.search = static_cast<int>(i) + 1;
            ls.wave = wave;
            ls.seed = seeds[i];
            ls.start = book.rec.evaluations[seeds[i] - 1].trial.u;
            if (wave > 1) {
                // With 4 seeds in waves of 2, the third has theta = sqrt(3/4) = 0.866: a seed
                // coordinate of 0.2 and a best of 0.6 start at about 0.546. The fourth would get 1
                // and is capped at 0.995, so a trace of its seed remains.
                double theta = std::sqrt(static_cast<double>(i + 1) / static_cast<double>(count));
                if (theta < 0.1) theta = 0.1;
                if (theta > 0.995) theta = 0.995;
                ls.blend = theta;
                for (size_t d = 0; d < n; ++d)
                    ls.start[d] = clamp01((1.0 - theta) * ls.start[d] + theta * best[d]);
            }
        }
        int round = 0;
        // Called with one round's questions. q.search is the index within the wave, while the
        // trial carries the search's number across all waves. The result of batch() needs no
        // check: after a stop every value is empty, and an empty value is passed on as an empty
        // answer.
        const Answer answer = [&](const std::vector<Question>& questions) {
            ++round;
            std::vector<Trial> trials;
            for (const Question& q : questions) {
                Trial t;
                t.u = q.x;
                t.stage = Stage::local;
                t.search = searches[q.search].search;
                t.round = round;
                trials.push_back(std::move(t));
            }
            std::vector<std::optional<TrialValue>> got;
            book.batch(trials, got,
                       "round " + std::to_string(round) + " of the local searches" +
                           (count > at_once ? " of wave " + std::to_string(wave) : std::string()));
            std::vector<std::optional<double>> out;
            for (const auto& v : got)
                out.push_back(v ? std::optional<double>(v->objective) : std::nullopt);
            return out;
        };
        // Each body writes only to its own entry of `searches`; the Book is used in `answer`
        // alone.
        const SearchBody body = [&](size_t k, const Ask& ask) {
            searches[k].end = local_search(searches[k].start, s, ask);
        };
        run_in_lockstep(wave_size, body, answer);
        for (LocalSearch& ls : searches) {
            if (ls.end.empty()) ls.end = book.rec.stopped ? "stopped" : "the budget is spent";
            // Repeats are included, so `evaluations` counts the points this search asked for and
            // got a value for, not its runs.
            std::vector<Evaluation> own;
            for (const Evaluation& e : book.rec.evaluations)
                if (e.trial.stage == Stage::local && e.trial.search == ls.search) own.push_back(e);
            ls.evaluations = own.size();
            ls.best = best_evaluation(own);
            book.rec.searches.push_back(std::move(ls));
        }
    }
    return book.rec;
}

}  // namespace olg::workflow
