// olgsim estimate: the simulated method of moments on the model. Every
// evaluation of the moments at θ averages S simulated economies, replication
// r (from 0) running with the base's [population] and [aggregate] seeds plus
// r: the same seeds at every θ (common random numbers). Every economy is an
// ordinary run in DIR/points/<id>/, so an estimate that was stopped or
// killed picks up where it was, and repeats itself exactly.
//
// The steps (estimate()):
//   1. the calibration's global-then-local search of g'W1g, g = m(θ) − m_data,
//      W1 the identity or the inverse of the data moments' variances;
//   2. optimal weighting: Σ_sim from the noise seeds' economies at the
//      first-step estimate, W2 = (Ω/N + Σ_sim/S)⁻¹, and one local search of
//      g'W2g from the first-step estimate;
//   3. at the estimate: Σ_sim again, the central-difference Jacobian G with a
//      step that moves the moments well above their noise, up to four
//      Gauss–Newton steps (each kept while it lowers the objective; G and
//      Σ_sim are then measured again there), then V, the standard errors, the correlations, the
//      sensitivity, J and the identification warnings.
//
// The steps see the economies only through an EconomyEvaluator: the model's
// runs (run_estimation) or a known function (the tests).
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "workflow/batch.hpp"
#include "workflow/estimation_file.hpp"
#include "workflow/estimation_math.hpp"
#include "workflow/search.hpp"

namespace olg::workflow {

// One simulated economy: the free parameters' values (in the order of the
// [[free]] tables) and its seed offset.
struct Economy {
    std::vector<double> theta;
    size_t seed_offset = 0;
};

struct EconomyOutcome {
    std::string status = "failed";  // ok, not_converged, failed, invalid
    std::string why;                // for every status but ok
    std::vector<double> moments;    // one per data moment, when ok
    std::string point_id;           // its run's folder under points/ ("" without one)
};

// The outcomes of a batch of economies, in order; nothing when a stop
// request ended the batch.
using EconomyEvaluator =
    std::function<std::optional<std::vector<EconomyOutcome>>(const std::vector<Economy>&)>;

// One evaluation of the objective, as the trace holds it.
struct EstimationEvaluation {
    std::string step;  // "first", "second", "gauss_newton"
    size_t number = 0;  // within its step's search (from 1)
    Stage stage = Stage::start;
    int search = 0, round = 0;
    size_t repeat_of = 0;
    std::vector<double> theta;
    std::string status;  // ok unless a replication was not
    std::string why;
    double objective = 0;          // g'Wg with the step's W; the penalty unless ok
    std::vector<double> moments;   // the average over the replications, when ok
};

// The Jacobian at a point and the check of its steps.
struct JacobianCheck {
    std::vector<double> steps;      // h_j, in the parameters' units
    Matrix ratio;                   // m×k: |Δm_i| over the noise of moment i (step_signal_to_noise)
    std::vector<double> best_ratio; // per parameter, the largest of its column
    std::vector<int> doublings;     // how often each step was doubled
    std::vector<std::string> one_sided;  // per parameter, why its difference is one-sided ("" if not)
    Matrix G;
};

struct EstimationResult {
    std::string status = "complete";  // complete, stopped, no objective
    int stopped_by = 0;
    std::vector<EstimationEvaluation> trace;
    std::vector<double> first_step;   // the first step's estimate
    std::vector<double> theta;        // the estimate
    std::vector<double> moments;      // m(θ̂), averaged over the replications
    std::vector<double> mismatch;     // g(θ̂)
    double objective = 0;
    size_t gauss_newton_kept = 0;     // Gauss–Newton steps that lowered the objective
    Matrix W;                         // the weighting of the estimate
    Matrix sigma_sim;                 // one economy's moments' covariance at θ̂
    Matrix sigma_sim_first;           // ... at the first-step estimate (optimal weighting)
    Matrix mismatch_cov;              // Ω/N + Σ_sim/S at θ̂
    JacobianCheck jacobian;
    Matrix V, correlation, lambda, scaled_sensitivity;
    std::vector<double> se;
    std::vector<double> moment_diff_se;  // se of g(θ̂): sqrt diag((I + GΛ) C (I + GΛ)')
    double condition_number = 0;      // of the Jacobian scaled to the bounds and the noise
    std::optional<JTest> j;
    std::vector<std::string> warnings;
    size_t economies = 0;             // distinct economies evaluated
};

// The bound above which the scaled Jacobian's condition number warns.
inline constexpr double kConditionBound = 1000;
// A step must move some moment by this many standard deviations of its noise.
inline constexpr double kStepNoiseRatio = 10;

// Runs the steps on `evaluate`, printing progress to `out`. Throws
// std::invalid_argument for settings the search cannot work with.
EstimationResult estimate(const EstimationFile& ef, const EconomyEvaluator& evaluate, std::ostream& out);

// The files of an estimate.
std::string estimate_json(const EstimationFile& ef, const EstimationResult& r, double wall_seconds,
                          size_t runs_now);
std::string estimate_csv(const EstimationFile& ef, const EstimationResult& r);
std::string moments_csv(const EstimationFile& ef, const EstimationResult& r);
std::string evaluations_csv(const EstimationFile& ef, const EstimationResult& r);

struct EstimationOptions {
    std::filesystem::path estimation_file;
    std::filesystem::path output_dir;
    bool resume = false;
    bool threads_given = false;
    BatchOptions batch;
};

// Checks the estimation file (nothing is written or run when it is bad),
// runs the estimate on the backend and writes DIR/estimate.json,
// DIR/estimate.csv, DIR/moments.csv and DIR/evaluations.csv. Returns 0 with
// an estimate, kExitIncomplete (4) when no evaluation gave an objective, 128
// + the signal when stopped. Throws InputError, OutputError, SlurmError.
int run_estimation(const EstimationOptions& opt, std::ostream& out);

}  // namespace olg::workflow
