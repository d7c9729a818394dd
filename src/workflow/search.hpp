// A global-then-local search for the minimum of an objective on the unit
// cube, evaluated in batches: the TikTak method of Arnoud, Guvenen and
// Kleineberg (2019). First one batch of the starting point and a Sobol
// sequence, then local searches (NLopt's BOBYQA, Nelder-Mead or Subplex)
// started from the best points of that batch, several at once in lockstep
// rounds: each round asks every running search for one point and evaluates
// those points as one batch. Later waves of local searches start between
// their Sobol point and the best point found so far.
//
// The search knows nothing of the model: `evaluate` turns a batch of points
// into objective values (a model run each, or a known function in a test).
// Given the same settings and the same values it asks for the same points in
// the same order, whatever the timing of its threads.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace olg::workflow {

enum class LocalAlgorithm { bobyqa, neldermead, sbplx };

// The names of the file ("bobyqa", "neldermead", "sbplx"), in enum order.
inline constexpr std::array<const char*, 3> kLocalAlgorithmNames = {"bobyqa", "neldermead", "sbplx"};
const std::vector<std::string>& local_algorithm_names();

struct SearchSettings {
    size_t sobol_points = 24;     // the global batch beside the starting point
    size_t local_searches = 4;    // started from the best points of the global batch
    size_t searches_at_once = 0;  // a wave of local searches; 0: all at once
    LocalAlgorithm algorithm = LocalAlgorithm::bobyqa;
    size_t local_evaluations = 40;  // the most evaluations of one local search
    size_t max_runs = 0;            // the most distinct points in all; 0: run_budget's default
    double initial_step = 0.1;      // a local search's first step, a share of each side
    double xtol = 1e-3;             // a local search ends when its steps are this small
    double ftol = 1e-6;             // ... or when the objective improves by less than this
};

// The most distinct points of a search: max_runs, or by default every point
// it can ask for, 1 + sobol_points + local_searches * local_evaluations.
size_t run_budget(const SearchSettings& s);

enum class Stage { start, sobol, local };
const char* stage_name(Stage s);  // "start", "sobol", "local"

// A point the search asks for.
struct Trial {
    std::vector<double> u;  // in [0, 1]^n
    Stage stage = Stage::start;
    int search = 0;  // local search (from 1); 0 in the global batch
    int round = 0;   // round of its wave of local searches (from 1); 0 in the global batch
};

struct TrialValue {
    double objective = 0;
    bool ok = false;  // false: a penalty, the point did not give an objective
};

// Evaluates the distinct new points of one batch, in order; nothing when
// the search must stop (a stop request). `runs_before` points were
// evaluated before this batch.
using BatchEvaluator = std::function<std::optional<std::vector<TrialValue>>(
    const std::vector<Trial>& batch, size_t runs_before)>;

struct Evaluation {
    size_t number = 0;  // from 1, in the order the search asked
    Trial trial;
    TrialValue value;
    size_t run = 0;        // the distinct point (from 0, in the order first evaluated)
    size_t repeat_of = 0;  // the first evaluation of the same point; 0: this is the first
};

struct LocalSearch {
    int search = 0, wave = 0;   // from 1
    size_t seed = 0;            // the global-batch evaluation it started from
    std::vector<double> start;  // where it started (after the blend of later waves)
    double blend = 0;           // the weight of the best point in the start
    size_t evaluations = 0;
    size_t best = 0;  // its best evaluation (0: none with an objective)
    std::string end;  // why it ended
};

struct SearchRecord {
    std::vector<Evaluation> evaluations;
    std::vector<LocalSearch> searches;
    size_t runs = 0;       // distinct points evaluated
    size_t best = 0;       // number of the best evaluation with an objective; 0: none
    bool stopped = false;  // a stop request ended the search
    bool budget_spent = false;
};

// The best evaluation of a record with an objective (lowest objective, the
// earlier one on a tie); 0 when none has one.
size_t best_evaluation(const std::vector<Evaluation>& evaluations);

// Called after every batch with the record so far, what the batch was
// ("the global batch", "round 3 of the local searches"), its evaluations
// and its new points.
using SearchProgress = std::function<void(const SearchRecord& record, const std::string& batch,
                                          size_t evaluations, size_t new_runs)>;

// The first `count` points of the Sobol sequence in `dimension` dimensions
// (Boost.Random's, whose first point is the centre of the cube).
std::vector<std::vector<double>> sobol_points(size_t dimension, size_t count);

// Runs the search from `start` (in [0, 1]^n). Throws std::invalid_argument
// for settings that cannot work, and whatever `evaluate` throws.
SearchRecord run_search(const std::vector<double>& start, const SearchSettings& settings,
                        const BatchEvaluator& evaluate, const SearchProgress& progress = {});

}  // namespace olg::workflow
