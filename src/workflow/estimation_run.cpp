// olgsim estimate on the model: every economy an ordinary run in a point
// folder, run in batches on the backend, its figures read back as moments.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <ostream>

#include "io/errors.hpp"
#include "workflow/backends.hpp"
#include "workflow/calibration_record.hpp"
#include "workflow/estimation.hpp"
#include "workflow/files.hpp"
#include "workflow/output_folder.hpp"
#include "workflow/progress.hpp"
#include "workflow/sweep.hpp"

namespace olg::workflow {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Answers a list of economies with one outcome each. An economy becomes a point, equal points are
// merged, folders that already hold a result are reused, the rest run as one batch, and judge
// turns each final state into moments or a reason. It keeps references to the estimation file, the
// options, the output stream and the signals, so all of these must outlive it.
class ModelEconomies {
public:
    // The input records are taken once, here, and every later look into a point folder compares
    // with them. inputs_ is built from cf_, and members are initialised in the order of their
    // declaration, so cf_ must stay declared before it.
    ModelEconomies(const EstimationFile& ef, const EstimationOptions& opt, const fs::path& dir,
                   std::ostream& out, StopSignals& signals)
        : ef_(ef), cf_(ef.calibration), opt_(opt), dir_(dir), out_(out), signals_(signals),
          inputs_(input_records(cf_.input_dir)) {}

    // Summed over all calls. A batch cut short by a signal adds nothing, because the call returns
    // before the count.
    size_t ran_now = 0;
    int stopped_by = 0;

    // The outcomes stand in the order of the list. Nothing is returned when a stop request came;
    // an economy that is invalid, fails or does not converge is reported in its own outcome
    // instead.
    std::optional<std::vector<EconomyOutcome>> operator()(const std::vector<Economy>& list) {
        // Looked at before any folder is read, so a request that arrived between two calls starts
        // no new batch.
        if (signals_.wait(std::chrono::milliseconds(0)) != 0 || signals_.stopped() != 0) {
            stopped_by = signals_.stopped();
            return std::nullopt;
        }
        std::vector<EconomyOutcome> got(list.size());
        std::vector<Point> points;
        // The index in points of each economy, or -1 where no point could be made; such an economy
        // keeps its invalid status and is not judged.
        std::vector<long> point_of(list.size(), -1);
        std::map<std::string, size_t> by_id;
        for (size_t k = 0; k < list.size(); ++k) {
            const Economy& e = list[k];
            // A fresh copy for each economy, so offsets do not add up along the list. Both seeds
            // move by the same offset: seeds 11 and 21 with an offset of 3 become 14 and 24.
            Params base = cf_.params;
            base.population_seed += static_cast<int>(e.seed_offset);
            base.aggregate_seed += static_cast<int>(e.seed_offset);
            std::vector<std::pair<std::string, double>> values;
            for (size_t j = 0; j < e.theta.size(); ++j) values.emplace_back(cf_.free[j].key, e.theta[j]);
            // An InputError marks this one economy as invalid with the message as its reason, and
            // the others go on.
            try {
                Point p = make_point(values, base,
                                     "economy (" + values_text(values) + ", seeds " +
                                         std::to_string(base.population_seed) + " and " +
                                         std::to_string(base.aggregate_seed) + ")",
                                     cf_.file.string());
                got[k].point_id = p.id;
                // The value offered is the index the next push_back will fill. If the id is
                // already known, emplace changes nothing and it points to the earlier index. Ids
                // A, B, A give two points and point_of 0, 1, 0, so the repeated economy costs no
                // second run.
                const auto [it, fresh] = by_id.emplace(p.id, points.size());
                if (fresh) points.push_back(std::move(p));
                point_of[k] = static_cast<long>(it->second);
            } catch (const InputError& err) {
                got[k].status = "invalid";
                got[k].why = err.what();
            }
        }
        std::vector<PointState> states(points.size());
        std::vector<Point> batch;
        std::vector<size_t> index;
        size_t to_run = 0;
        for (size_t i = 0; i < points.size(); ++i) {
            states[i] = read_point_folder(point_folder(dir_, points[i]), points[i].params_text, inputs_,
                                          opt_.batch.build_rule());
            // A point that failed by itself is not tried again and is judged as failed; one that a
            // signal ended goes back into the batch.
            if (states[i].status == PointStatus::failed && !ended_by_signal(states[i])) continue;
            // Complete points join the batch too but do not count as work. With point 0 complete,
            // 1 failed and 2 not yet run, index is 0, 2 and to_run is 1.
            to_run += states[i].status != PointStatus::complete;
            batch.push_back(points[i]);
            index.push_back(i);
        }
        // With nothing left to run, no batch is started and the states read from the folders are
        // judged as they are.
        if (to_run > 0) {
            const BatchResult br = run_batch(batch, batch_options(to_run), out_, signals_);
            if (br.stopped_by != 0) {
                stopped_by = br.stopped_by;
                return std::nullopt;
            }
            for (size_t j = 0; j < batch.size(); ++j) {
                // Must come before the next line, which overwrites the earlier state that tells a
                // new run from a reused one. br.states follows the batch, and index leads back to
                // the place in points.
                ran_now += states[index[j]].status != PointStatus::complete;
                states[index[j]] = br.states[j];
            }
        }
        for (size_t k = 0; k < list.size(); ++k)
            if (point_of[k] >= 0) judge(states[static_cast<size_t>(point_of[k])], got[k]);
        return got;
    }

private:
    // Starts from the user's batch options and sets the folders and names of this estimation.
    // count is the number of points that really need a run; it divides the cores below and is
    // above 0 because the caller checks to_run first.
    BatchOptions batch_options(size_t count) const {
        BatchOptions b = opt_.batch;
        b.root = dir_;
        b.input_dir = cf_.input_dir;
        b.tag = "estimate";
        b.slurm.job_name = "olgsim-estimate";
        // Without a thread count from the user, the cores are shared among the runs that can go at
        // once. With 16 cores, no job limit and 3 points, 3 runs get 5 threads each. With a limit
        // of 20 and 20 points the division gives 0, which is raised to 1.
        if (b.backend == "local" && !opt_.threads_given) {
            const size_t cores = usable_cores();
            const size_t slots = b.jobs > 0 ? b.jobs : cores;
            const size_t at_once = count < slots ? count : slots;
            const size_t threads = cores / at_once;
            b.threads_per_run = threads > 0 ? static_cast<int>(threads) : 1;
            b.jobs = at_once;
        }
        return b;
    }

    // Checks in order: the run completed, every figure is finite, the loop converged. The first
    // check that fails sets the status and reason, so an unconverged run with a figure that is not
    // finite counts as failed. Moments are left in the outcome only when its status is ok.
    void judge(const PointState& st, EconomyOutcome& o) const {
        if (st.status != PointStatus::complete || !st.headline) {
            o.status = "failed";
            o.why = outcome_text(st);
            return;
        }
        for (const DataMoment& m : ef_.moments) {
            const std::optional<double> x = st.headline->get(m.figure);
            if (!x || !std::isfinite(*x)) {
                o.status = "failed";
                o.why = m.figure + " is not a finite number in the run's summary";
                o.moments.clear();
                return;
            }
            o.moments.push_back(*x);
        }
        // A missing figure compares unequal to 1.0, so a summary without it also counts as not
        // converged.
        if (st.headline->get("converged") != 1.0) {
            const std::optional<double> it = st.headline->get("iterations");
            const long long n = it ? static_cast<long long>(*it) : 0;
            o.status = "not_converged";
            o.why = "the equilibrium loop did not converge under its stopping rule in " + std::to_string(n) +
                    (n == 1 ? " iteration" : " iterations");
            o.moments.clear();
            return;
        }
        o.status = "ok";
    }

    const EstimationFile& ef_;
    const CalibrationFile& cf_;
    const EstimationOptions& opt_;
    fs::path dir_;
    std::ostream& out_;
    StopSignals& signals_;
    std::vector<InputRecord> inputs_;
};

// Prints a table of parameters, a table of figures and a closing line. A dash stands for a value
// that was not computed, such as a standard error beyond the end of r.se.
void print_estimate(std::ostream& out, const EstimationFile& ef, const EstimationResult& r) {
    const CalibrationFile& cf = ef.calibration;
    char line[320];
    std::snprintf(line, sizeof line, "  %-26s %-14s %-14s %-14s %s\n", "parameter", "estimate", "se",
                  "first step", "bounds");
    out << line;
    for (size_t j = 0; j < r.theta.size(); ++j) {
        const FreeParameter& f = cf.free[j];
        std::string bounds = "[";
        bounds.append(exact_text(f.lower)).append(", ").append(exact_text(f.upper)).push_back(']');
        // The strings made by fixed live until the end of this whole statement, so their c_str
        // pointers are valid during the call; they must not be stored for use after it.
        std::snprintf(line, sizeof line, "  %-26s %-14s %-14s %-14s %s\n", f.key.c_str(),
                      fixed(r.theta[j], 8).c_str(), j < r.se.size() ? fixed(r.se[j], 4).c_str() : "-",
                      j < r.first_step.size() ? fixed(r.first_step[j], 8).c_str() : "-", bounds.c_str());
        out << line;
    }
    std::snprintf(line, sizeof line, "  %-26s %-14s %-14s %-14s %s\n", "figure", "data", "model",
                  "data se", "t of the difference");
    out << line;
    for (size_t i = 0; i < ef.moments.size() && !r.moments.empty(); ++i) {
        const double se = i < r.moment_diff_se.size() ? r.moment_diff_se[i] : 0.0;
        const bool t = se > 1e-9 * std::sqrt(r.mismatch_cov(i, i));
        std::snprintf(line, sizeof line, "  %-26s %-14s %-14s %-14s %s\n", ef.moments[i].figure.c_str(),
                      fixed(ef.moments[i].value, 8).c_str(), fixed(r.moments[i], 8).c_str(),
                      fixed(std::sqrt(ef.data_covariance(i, i)), 4).c_str(),
                      t ? fixed(r.mismatch[i] / se, 3).c_str() : "-");
        out << line;
    }
    out << "  objective " << fixed(r.objective, 6) << ", condition number " << fixed(r.condition_number, 4);
    if (r.j)
        out << ", J = " << fixed(r.j->statistic, 5) << " on " << r.j->degrees_of_freedom
            << (r.j->degrees_of_freedom == 1 ? " degree" : " degrees") << " of freedom, p = "
            << fixed(r.j->p_value, 4);
    out << "\n";
}

}  // namespace

// Reads the estimation file, prepares the output folder, runs the search and writes the records
// before it prints the tables. Errors thrown on the way pass to the caller.
int run_estimation(const EstimationOptions& opt, std::ostream& out) {
    // Declared first and so destroyed last, after the model that refers to it.
    StopSignals signals;
    const auto started = Clock::now();
    const EstimationFile ef = read_estimation_file(opt.estimation_file);
    const CalibrationFile& cf = ef.calibration;
    BatchOptions batch = opt.batch;
    batch.input_dir = cf.input_dir;
    const OutputFolder folder(opt.output_dir,
                              {"estimation", "estimation.toml", "the estimate of another estimation file",
                               "run this file there, keeping the runs of the economies they share"},
                              cf.text, opt.resume, batch);
    const fs::path& dir = folder.dir();

    out << "estimate: " << cf.free.size() << " free parameters, " << ef.moments.size() << " moments, "
        << weighting_name(ef.settings.weighting) << " weighting, " << ef.settings.replications
        << (ef.settings.replications == 1 ? " replication" : " replications") << " and "
        << ef.settings.noise_seeds << " noise seeds; the search: the start and " << cf.search.sobol_points
        << " Sobol points, then " << cf.search.local_searches << " local searches of up to "
        << cf.search.local_evaluations << " evaluations\n"
        << std::flush;

    ModelEconomies model(ef, opt, dir, out, signals);
    // Captures model by reference, so that the counts and the signal number its calls leave behind
    // can be read from this same object afterwards.
    const EconomyEvaluator evaluate = [&](const std::vector<Economy>& list) { return model(list); };
    EstimationResult r = estimate(ef, evaluate, out);
    // An empty answer from the evaluator does not say which signal came, so the number is carried
    // over here for the exit code.
    r.stopped_by = model.stopped_by;
    const double wall = std::chrono::duration<double>(Clock::now() - started).count();

    // These two are written even when there is no estimate, so a stopped or failed search still
    // leaves its trace and status. The two tables that follow need a theta.
    write_file_whole(dir / "evaluations.csv", evaluations_csv(ef, r));
    write_file_whole(dir / "estimate.json", estimate_json(ef, r, wall, model.ran_now));
    if (!r.theta.empty()) {
        write_file_whole(dir / "estimate.csv", estimate_csv(ef, r));
        write_file_whole(dir / "moments.csv", moments_csv(ef, r));
    }
    out << "estimate: " << r.trace.size() << " evaluations, " << r.economies << " economies, "
        << model.ran_now << " run now, in " << clock_text(wall) << "; " << r.status << "\n";
    if (!r.theta.empty()) {
        print_estimate(out, ef, r);
        out << "estimate: " << (dir / "estimate.json").string() << ", estimate.csv and moments.csv\n";
    }
    out << std::flush;
    // Tested before theta, so a stopped search never returns 0. SIGINT, number 2, gives 130 and
    // SIGTERM, number 15, gives 143.
    if (r.status == "stopped") return 128 + r.stopped_by;
    return r.theta.empty() ? kExitIncomplete : 0;
}

}  // namespace olg::workflow
