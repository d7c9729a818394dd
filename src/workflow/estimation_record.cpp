// The files of an estimate: estimate.json, estimate.csv, moments.csv and the
// trace of every evaluation, evaluations.csv. Every real in its shortest
// exact form, so the files are the same whichever backend ran the economies.
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "workflow/calibration_record.hpp"
#include "workflow/estimation.hpp"
#include "workflow/headline.hpp"

namespace olg::workflow {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr double kZ95 = 1.959963984540054;  // the 97.5 % quantile of the standard normal

// JSON has no spelling for NaN or an infinity, so such a value goes out as null and the document
// still parses.
ordered_json real_or_null(double x) { return std::isfinite(x) ? ordered_json(x) : ordered_json(nullptr); }

// Gives an array of rows, so a 2 by 3 matrix becomes [[a, b, c], [d, e, f]]. A matrix without rows
// becomes null rather than [], which tells a reader that there is no such result.
ordered_json matrix_json(const Matrix& x) {
    if (x.rows == 0) return nullptr;
    ordered_json rows = ordered_json::array();
    for (size_t i = 0; i < x.rows; ++i) {
        ordered_json row = ordered_json::array();
        for (size_t j = 0; j < x.cols; ++j) row.push_back(real_or_null(x(i, j)));
        rows.push_back(row);
    }
    return rows;
}

// Pairs v with cf.free by position, so v must follow the order of the free parameters and must not
// be longer than that list. An empty v gives null, not an empty object.
ordered_json by_key(const CalibrationFile& cf, const std::vector<double>& v) {
    if (v.empty()) return nullptr;
    ordered_json j = ordered_json::object();
    for (size_t i = 0; i < v.size(); ++i) j[cf.free[i].key] = real_or_null(v[i]);
    return j;
}

std::vector<std::string> keys(const CalibrationFile& cf) {
    std::vector<std::string> k;
    for (const FreeParameter& f : cf.free) k.push_back(f.key);
    return k;
}

std::vector<std::string> figures(const EstimationFile& ef) {
    std::vector<std::string> f;
    for (const DataMoment& m : ef.moments) f.push_back(m.figure);
    return f;
}

// A real cell, empty when it is not a finite number.
std::string cell(double x) { return std::isfinite(x) ? exact_text(x) : std::string(); }

}  // namespace

// Sets the same top-level keys whatever the outcome: a result that r does not hold becomes null,
// so a reader can look up a key without first checking the status. wall_seconds and runs_now go
// into the timing entry alone, which keeps what varies between reruns apart from the results.
std::string estimate_json(const EstimationFile& ef, const EstimationResult& r, double wall_seconds,
                          size_t runs_now) {
    const CalibrationFile& cf = ef.calibration;
    // An empty theta marks a search that gave no estimate. The scalars of r, such as the objective
    // and the condition number, have no empty state of their own, so this flag decides whether
    // they are written or replaced by null.
    const bool have = !r.theta.empty();
    const bool have_se = !r.se.empty();
    ordered_json j;
    j["program"] = "olgsim";
    j["version"] = OLGSIM_VERSION;
    j["estimation_file"] = fs::absolute(cf.file).lexically_normal().string();
    j["status"] = r.status;
    j["parameters"] = keys(cf);
    j["moments"] = figures(ef);
    j["estimates"] = by_key(cf, r.theta);
    j["standard_errors"] = by_key(cf, r.se);
    ordered_json intervals = nullptr;
    if (have_se) {
        intervals = ordered_json::object();
        // A list of two plain numbers becomes a JSON array, the lower end first. An estimate of 2
        // with a standard error of 0.5 gives about [1.02, 2.98].
        for (size_t i = 0; i < r.se.size(); ++i)
            intervals[cf.free[i].key] = {r.theta[i] - kZ95 * r.se[i], r.theta[i] + kZ95 * r.se[i]};
    }
    j["intervals_95"] = intervals;
    j["covariance"] = matrix_json(r.V);
    j["correlation"] = matrix_json(r.correlation);
    // The list of pairs that each begin with a string becomes a JSON object. Its rows and columns
    // entries name the axes of both matrices: parameters down, moments across.
    j["sensitivity"] = have_se ? ordered_json{{"rows", keys(cf)},
                                              {"columns", figures(ef)},
                                              {"lambda", matrix_json(r.lambda)},
                                              {"per_standard_error", matrix_json(r.scaled_sensitivity)},
                                              {"meaning",
                                               "lambda = -(G'WG)^-1 G'W: a change dg of the mismatch "
                                               "moves the estimates by lambda dg; per_standard_error "
                                               "(i, j) is how far parameter i moves when data moment "
                                               "j rises by its standard error"}}
                               : ordered_json(nullptr);
    // r.j is optional; without it the statistic, its p-value and its degrees of freedom are all
    // null together.
    j["j_statistic"] = r.j ? ordered_json(r.j->statistic) : ordered_json(nullptr);
    j["j_p_value"] = r.j ? ordered_json(r.j->p_value) : ordered_json(nullptr);
    j["j_degrees_of_freedom"] = r.j ? ordered_json(r.j->degrees_of_freedom) : ordered_json(nullptr);
    j["condition_number"] = have ? real_or_null(r.condition_number) : ordered_json(nullptr);
    j["condition_bound"] = kConditionBound;
    j["warnings"] = r.warnings;
    j["objective"] = have ? ordered_json(r.objective) : ordered_json(nullptr);
    j["first_step_estimates"] = by_key(cf, r.first_step);
    j["gauss_newton_steps_kept"] = r.gauss_newton_kept;
    j["model_moments"] = have ? ordered_json(r.moments) : ordered_json(nullptr);
    j["data_moments"] = ordered_json::array();
    for (const DataMoment& m : ef.moments) j["data_moments"].push_back(m.value);
    j["data_covariance"] = matrix_json(ef.data_covariance);
    j["simulated_covariance"] = matrix_json(r.sigma_sim);
    j["simulated_covariance_first_step"] = matrix_json(r.sigma_sim_first);
    j["mismatch_covariance"] = matrix_json(r.mismatch_cov);
    j["weighting"] = std::string(weighting_name(ef.settings.weighting));
    j["weighting_matrix"] = matrix_json(r.W);
    j["jacobian"] = matrix_json(r.jacobian.G);
    j["jacobian_steps"] = by_key(cf, r.jacobian.steps);
    j["jacobian_step_doublings"] =
        r.jacobian.doublings.empty() ? ordered_json(nullptr) : ordered_json(r.jacobian.doublings);
    j["jacobian_step_noise_ratio"] = matrix_json(r.jacobian.ratio);
    // Holds just the parameters with a non-empty one_sided entry, so with none of them it is an
    // empty object and not null.
    ordered_json one_sided = ordered_json::object();
    for (size_t i = 0; i < r.jacobian.one_sided.size(); ++i)
        if (!r.jacobian.one_sided[i].empty()) one_sided[cf.free[i].key] = r.jacobian.one_sided[i];
    j["jacobian_one_sided"] = one_sided;
    j["jacobian_step_noise_ratio_meaning"] =
        "(i, j): |m_i(theta + h_j) - m_i(theta - h_j)| over the standard deviation of moment i in the "
        "average of the replications; each parameter's largest should be above " +
        exact_text(kStepNoiseRatio);
    j["replications"] = ef.settings.replications;
    j["noise_seeds"] = ef.settings.noise_seeds;
    j["observations"] = ef.settings.observations;
    j["seeds"] = {{"population", cf.params.population_seed}, {"aggregate", cf.params.aggregate_seed}};
    // Counts the entries of the trace, repeats included, and so equals the number of data rows in
    // evaluations.csv.
    j["evaluations"] = r.trace.size();
    j["economies"] = r.economies;
    j["timing"] = {{"wall_seconds", wall_seconds}, {"runs_now", runs_now}};
    return j.dump(2) + "\n";
}

// Appends ",text" (GCC 12 warns falsely on "," + std::string).
static void put(std::string& s, const std::string& text) {
    s.push_back(',');
    s.append(text);
}

// One row for each entry of theta, or the header alone when theta is empty. The estimates may
// exist without standard errors; the last three cells are then blank but keep their commas, so a
// row still has five fields.
std::string estimate_csv(const EstimationFile& ef, const EstimationResult& r) {
    const CalibrationFile& cf = ef.calibration;
    std::string s = "parameter,estimate,standard_error,lower_95,upper_95\n";
    for (size_t i = 0; i < r.theta.size(); ++i) {
        s.append(cf.free[i].key);
        put(s, exact_text(r.theta[i]));
        const bool se = i < r.se.size();
        put(s, se ? cell(r.se[i]) : std::string());
        put(s, se ? cell(r.theta[i] - kZ95 * r.se[i]) : std::string());
        put(s, se ? cell(r.theta[i] + kZ95 * r.se[i]) : std::string());
        s.push_back('\n');
    }
    return s;
}

// Walks the data moments and reads r.moments and r.mismatch at the same index, so both must be in
// the order of ef.moments and at least as long.
std::string moments_csv(const EstimationFile& ef, const EstimationResult& r) {
    std::string s = "figure,data,model,difference,standard_error,t\n";
    if (r.moments.empty()) return s;
    for (size_t i = 0; i < ef.moments.size(); ++i) {
        const double d = r.mismatch[i];
        s.append(ef.moments[i].figure);
        put(s, exact_text(ef.moments[i].value));
        put(s, exact_text(r.moments[i]));
        put(s, exact_text(d));
        const bool have = i < r.moment_diff_se.size();
        const double se = have ? r.moment_diff_se[i] : 0.0;
        // With as many moments as parameters the mismatch is zero and so is
        // its noise: no t.
        const bool t = have && se > 1e-9 * std::sqrt(r.mismatch_cov(i, i));
        put(s, have ? cell(se) : std::string());
        put(s, t ? cell(d / se) : std::string());
        s.push_back('\n');
    }
    return s;
}

// The header takes its middle columns from the free parameters and the data moments, so the cells
// below must be put in exactly this order. A column added here needs its cell at the same place in
// the row loop.
std::string evaluations_csv(const EstimationFile& ef, const EstimationResult& r) {
    const CalibrationFile& cf = ef.calibration;
    std::string s = "step,evaluation,stage,search,round";
    for (const FreeParameter& f : cf.free) put(s, f.key);
    s.append(",status,objective");
    for (const DataMoment& m : ef.moments) put(s, m.figure);
    s.append(",repeat_of\n");
    for (const EstimationEvaluation& e : r.trace) {
        s.append(e.step);
        put(s, std::to_string(e.number));
        put(s, stage_name(e.stage));
        put(s, std::to_string(e.search));
        put(s, std::to_string(e.round));
        // Nothing pads a short theta: it must have one value for each free parameter, or the later
        // cells would shift to the left.
        for (double x : e.theta) put(s, exact_text(x));
        put(s, e.status);
        // Written with exact_text and not with cell, so an infinite objective shows as inf instead
        // of a blank.
        put(s, exact_text(e.objective));
        // An evaluation that ended without moments still gets one blank cell for each figure,
        // which keeps repeat_of in its column.
        for (size_t i = 0; i < ef.moments.size(); ++i)
            put(s, i < e.moments.size() ? exact_text(e.moments[i]) : std::string());
        put(s, e.repeat_of > 0 ? std::to_string(e.repeat_of) : std::string());
        s.push_back('\n');
    }
    return s;
}

}  // namespace olg::workflow
