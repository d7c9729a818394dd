#include "workflow/calibration.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>

#include "io/errors.hpp"
#include "setup/demography.hpp"
#include "workflow/backends.hpp"
#include "workflow/files.hpp"
#include "workflow/headline.hpp"
#include "workflow/slurm_client.hpp"
#include "workflow/sweep.hpp"

namespace olg::workflow {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kRecordFile = "calibration.toml";
constexpr const char* kObjectiveText =
    "the sum over the targets of weight * ((model - target) / target)^2; a point whose run failed, "
    "did not converge under its stopping rule or broke a parameter-file rule gets the penalty";

std::string fixed(double x, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", digits, x);
    return buf;
}

std::string values_text(const std::vector<std::pair<std::string, double>>& values) {
    std::string s;
    for (const auto& [key, x] : values) s += (s.empty() ? "" : ", ") + key + " = " + exact_text(x);
    return s;
}

// One search's evaluations: points made from trials, run in batches on the
// backend, their figures read back into objective values.
class Evaluator {
public:
    Evaluator(const CalibrationFile& cf, const CalibrationOptions& opt, const fs::path& dir,
              std::ostream& out, StopSignals& signals)
        : cf_(cf), opt_(opt), dir_(dir), out_(out), signals_(signals), inputs_(input_records(cf.input_dir)) {}

    std::vector<PointOutcome> runs;  // by run number
    size_t ran_now = 0;
    int stopped_by = 0;

    std::optional<std::vector<TrialValue>> operator()(const std::vector<Trial>& batch, size_t runs_before) {
        if (runs.size() != runs_before) throw std::logic_error("the evaluator lost count of the runs");
        // A stop request that came while no batch ran (the search, or a
        // batch whose points were all complete) stops here.
        if (signals_.wait(std::chrono::milliseconds(0)) != 0 || signals_.stopped() != 0) {
            stopped_by = signals_.stopped();
            return std::nullopt;
        }
        std::vector<PointOutcome> got(batch.size());
        std::vector<Point> points;                // the distinct valid points of the batch
        std::vector<long> point_of(batch.size(), -1);
        std::map<std::string, size_t> by_id;
        for (size_t k = 0; k < batch.size(); ++k) {
            PointOutcome& o = got[k];
            o.values = free_values(cf_, batch[k].u);
            try {
                Point p = make_point(o.values, cf_.params, "point (" + values_text(o.values) + ")",
                                     cf_.file.string());
                o.point_id = p.id;
                const auto [it, fresh] = by_id.emplace(p.id, points.size());
                if (fresh) points.push_back(std::move(p));
                point_of[k] = static_cast<long>(it->second);
            } catch (const InputError& e) {
                o.status = "invalid";
                o.why = e.what();
                o.objective = cf_.penalty;
            }
        }

        // The batch runs the points without a result; a point whose run
        // failed before is not run again (it would fail the same way).
        std::vector<PointState> states(points.size());
        std::vector<Point> batch_points;
        std::vector<size_t> batch_index;
        size_t to_run = 0;
        for (size_t i = 0; i < points.size(); ++i) {
            states[i] = read_point_folder(point_folder(dir_, points[i]), points[i].params_text, inputs_);
            if (states[i].status == PointStatus::failed) continue;
            to_run += states[i].status != PointStatus::complete;
            batch_points.push_back(points[i]);
            batch_index.push_back(i);
        }
        std::vector<bool> fresh_run(points.size(), false);
        if (to_run > 0) {
            const BatchResult r = run_batch(batch_points, batch_options(to_run), out_, signals_);
            if (r.stopped_by != 0) {
                stopped_by = r.stopped_by;
                return std::nullopt;
            }
            for (size_t j = 0; j < batch_points.size(); ++j) {
                const size_t i = batch_index[j];
                fresh_run[i] = states[i].status != PointStatus::complete;
                states[i] = r.states[j];
            }
        }

        std::vector<TrialValue> values(batch.size());
        for (size_t k = 0; k < batch.size(); ++k) {
            PointOutcome& o = got[k];
            if (point_of[k] >= 0) {
                const size_t i = static_cast<size_t>(point_of[k]);
                judge(states[i], o);
                o.ran_now = fresh_run[i];
                if (fresh_run[i]) {
                    ++ran_now;
                    fresh_run[i] = false;  // a second trial of the same point ran nothing more
                }
            }
            values[k] = {o.objective, o.status == "ok"};
            runs.push_back(std::move(o));
        }
        return values;
    }

private:
    BatchOptions batch_options(size_t count) const {
        BatchOptions b = opt_.batch;
        b.root = dir_;
        b.input_dir = cf_.input_dir;
        b.tag = "calibrate";
        b.slurm.job_name = "olgsim-calibrate";
        if (b.backend == "local" && !opt_.threads_given) {
            // The cores shared among the runs of the batch.
            const size_t cores = usable_cores();
            const size_t slots = b.jobs > 0 ? b.jobs : cores;
            const size_t at_once = count < slots ? count : slots;
            const size_t threads = cores / at_once;
            b.threads_per_run = threads > 0 ? static_cast<int>(threads) : 1;
            b.jobs = at_once;
        }
        return b;
    }

    // The status, moments and objective of a point from its folder.
    void judge(const PointState& st, PointOutcome& o) const {
        o.objective = cf_.penalty;
        if (st.status != PointStatus::complete || !st.headline) {
            o.status = "failed";
            o.why = outcome_text(st);
            return;
        }
        std::vector<double> m;
        for (const Target& t : cf_.targets) {
            const std::optional<double> x = st.headline->get(t.figure);
            o.moments.push_back(x);
            if (!x || !std::isfinite(*x)) {
                o.status = "failed";
                o.why = t.figure + " is not a finite number in the run's summary";
                return;
            }
            m.push_back(*x);
        }
        if (st.headline->get("converged") != 1.0) {
            const std::optional<double> it = st.headline->get("iterations");
            o.status = "not_converged";
            const long long n = it ? static_cast<long long>(*it) : 0;
            o.why = "the equilibrium loop did not converge under its stopping rule in " + std::to_string(n) +
                    (n == 1 ? " iteration" : " iterations");
            return;
        }
        o.status = "ok";
        o.objective = objective(cf_, m);
    }

    const CalibrationFile& cf_;
    const CalibrationOptions& opt_;
    fs::path dir_;
    std::ostream& out_;
    StopSignals& signals_;
    std::vector<InputRecord> inputs_;
};

ordered_json number_or_null(const std::optional<double>& x) {
    return x ? ordered_json(*x) : ordered_json(nullptr);
}

ordered_json point_json(const CalibrationFile& cf, const Evaluation& e, const PointOutcome& o) {
    ordered_json j;
    j["evaluation"] = e.number;
    j["point_id"] = o.point_id;
    j["folder"] = o.point_id.empty() ? "" : "points/" + o.point_id;
    ordered_json params = ordered_json::object();
    for (const auto& [key, x] : o.values) params[key] = x;
    j["parameters"] = params;
    j["status"] = o.status;
    j["objective"] = o.objective;
    j["moments"] = ordered_json::array();
    for (size_t i = 0; i < cf.targets.size(); ++i) {
        const Target& t = cf.targets[i];
        ordered_json m;
        m["figure"] = t.figure;
        m["target"] = t.value;
        m["weight"] = t.weight;
        const std::optional<double> x = i < o.moments.size() ? o.moments[i] : std::nullopt;
        m["model"] = number_or_null(x);
        if (x) {
            const double d = (*x - t.value) / t.value;
            m["relative_deviation"] = d;
            m["contribution"] = t.weight * (d * d);
        } else {
            m["relative_deviation"] = nullptr;
            m["contribution"] = nullptr;
        }
        j["moments"].push_back(m);
    }
    if (o.status != "ok") j["why"] = o.why;
    return j;
}

struct Timing {
    double wall_seconds = 0;
    size_t ran_now = 0;
};

std::string calibration_json(const CalibrationFile& cf, const SearchRecord& rec,
                             const std::vector<PointOutcome>& runs, const Timing& time) {
    const SearchSettings& s = cf.search;
    ordered_json j;
    j["program"] = "olgsim";
    j["version"] = OLGSIM_VERSION;
    j["calibration_file"] = fs::absolute(cf.file).lexically_normal().string();
    j["base"] = cf.base.string();
    j["input_dir"] = cf.input_dir.string();
    j["objective"] = kObjectiveText;
    j["free"] = ordered_json::array();
    for (const FreeParameter& f : cf.free)
        j["free"].push_back({{"key", f.key}, {"lower", f.lower}, {"upper", f.upper}, {"start", f.start}});
    j["targets"] = ordered_json::array();
    for (const Target& t : cf.targets)
        j["targets"].push_back({{"figure", t.figure}, {"value", t.value}, {"weight", t.weight}});
    j["search"] = {{"sobol_points", s.sobol_points},
                   {"local_searches", s.local_searches},
                   {"searches_at_once", s.searches_at_once},
                   {"local_algorithm", local_algorithm_names()[static_cast<size_t>(s.algorithm)]},
                   {"local_evaluations", s.local_evaluations},
                   {"max_evaluations", s.max_runs},
                   {"initial_step", s.initial_step},
                   {"xtol", s.xtol},
                   {"ftol", s.ftol},
                   {"penalty", cf.penalty}};
    j["status"] = rec.stopped ? "stopped" : rec.best == 0 ? "no objective" : "complete";
    j["ended"] = rec.stopped        ? "stopped by a signal"
                 : rec.budget_spent ? "the budget of max_evaluations runs is spent"
                                    : "every local search ended";
    j["evaluations"] = rec.evaluations.size();
    j["runs"] = rec.runs;
    j["runs_now"] = time.ran_now;
    j["wall_seconds"] = time.wall_seconds;
    j["runs_per_minute"] = time.wall_seconds > 0 ? static_cast<double>(time.ran_now) / (time.wall_seconds / 60.0) : 0.0;
    j["start"] = rec.evaluations.empty() ? ordered_json(nullptr)
                                         : point_json(cf, rec.evaluations[0], runs[rec.evaluations[0].run]);
    if (rec.best > 0) {
        const Evaluation& b = rec.evaluations[rec.best - 1];
        j["best"] = point_json(cf, b, runs[b.run]);
        j["best"]["parameter_file"] = "best.toml";
    } else {
        j["best"] = nullptr;
    }
    j["local_searches"] = ordered_json::array();
    for (const LocalSearch& ls : rec.searches) {
        ordered_json x;
        x["search"] = ls.search;
        x["wave"] = ls.wave;
        x["seed_evaluation"] = ls.seed;
        x["blend"] = ls.blend;
        x["start"] = ordered_json::object();
        const std::vector<std::pair<std::string, double>> v = free_values(cf, ls.start);
        for (const auto& [key, val] : v) x["start"][key] = val;
        x["evaluations"] = ls.evaluations;
        x["best_evaluation"] = ls.best;
        x["best_objective"] = ls.best > 0 ? ordered_json(rec.evaluations[ls.best - 1].value.objective)
                                          : ordered_json(nullptr);
        x["end"] = ls.end;
        j["local_searches"].push_back(x);
    }
    j["trace"] = ordered_json::array();
    for (const Evaluation& e : rec.evaluations) {
        const PointOutcome& o = runs[e.run];
        ordered_json row;
        row["evaluation"] = e.number;
        row["stage"] = stage_name(e.trial.stage);
        row["search"] = e.trial.search;
        row["round"] = e.trial.round;
        row["point_id"] = o.point_id;
        for (const auto& [key, x] : o.values) row[key] = x;
        row["status"] = o.status;
        row["objective"] = o.objective;
        for (size_t i = 0; i < cf.targets.size(); ++i)
            row[cf.targets[i].figure] = number_or_null(i < o.moments.size() ? o.moments[i] : std::nullopt);
        row["repeat_of"] = e.repeat_of > 0 ? ordered_json(e.repeat_of) : ordered_json(nullptr);
        if (o.status != "ok") row["why"] = o.why;
        j["trace"].push_back(row);
    }
    return j.dump(2) + "\n";
}

std::string best_toml(const CalibrationFile& cf, const Evaluation& e, const PointOutcome& o,
                      const std::string& params_text) {
    std::string s = "# olgsim calibrate: the best point of " + fs::absolute(cf.file).lexically_normal().string() +
                    "\n# evaluation " + std::to_string(e.number) + ", point " + o.point_id + ", objective " +
                    exact_text(o.objective) + "; its figures against the targets:\n";
    for (size_t i = 0; i < cf.targets.size(); ++i)
        s += "#   " + cf.targets[i].figure + " = " + exact_text(*o.moments[i]) + " (target " +
             exact_text(cf.targets[i].value) + ")\n";
    s += "# `olgsim --config best.toml --input-dir " + cf.input_dir.string() +
         "` runs it as it is.\n#\n";
    return s + params_text;
}

// The closing table: the start and the best point, parameters and moments.
void print_summary(std::ostream& out, const CalibrationFile& cf, const SearchRecord& rec,
                   const std::vector<PointOutcome>& runs) {
    const PointOutcome& start = runs[rec.evaluations[0].run];
    const PointOutcome& best = runs[rec.evaluations[rec.best - 1].run];
    char line[256];
    std::snprintf(line, sizeof line, "  %-26s %-14s %-14s %s\n", "parameter", "start", "best", "bounds");
    out << line;
    for (size_t i = 0; i < cf.free.size(); ++i) {
        const FreeParameter& f = cf.free[i];
        std::string bounds = "[";
        bounds.append(exact_text(f.lower)).append(", ").append(exact_text(f.upper)).push_back(']');
        std::snprintf(line, sizeof line, "  %-26s %-14s %-14s %s\n", f.key.c_str(),
                      fixed(start.values[i].second, 8).c_str(), fixed(best.values[i].second, 8).c_str(),
                      bounds.c_str());
        out << line;
    }
    std::snprintf(line, sizeof line, "  %-26s %-14s %-14s %-14s %s\n", "figure", "target", "start", "best",
                  "best against target");
    out << line;
    for (size_t i = 0; i < cf.targets.size(); ++i) {
        const Target& t = cf.targets[i];
        auto shown = [&](const PointOutcome& o) {
            return i < o.moments.size() && o.moments[i] ? fixed(*o.moments[i], 8) : std::string("-");
        };
        const double d = (*best.moments[i] - t.value) / t.value;
        std::snprintf(line, sizeof line, "  %-26s %-14s %-14s %-14s %+.3f %%\n", t.figure.c_str(),
                      fixed(t.value, 8).c_str(), shown(start).c_str(), shown(best).c_str(), 100.0 * d);
        out << line;
    }
    out << "  objective: start " << fixed(start.objective, 6) << (start.status == "ok" ? "" : " (" + start.status + ")")
        << ", best " << fixed(best.objective, 6) << "\n";
}

}  // namespace

std::string calibration_csv(const CalibrationFile& cf, const SearchRecord& rec,
                            const std::vector<PointOutcome>& runs) {
    std::string s = "evaluation,stage,search,round,point_id";
    auto cell = [&s](const std::string& text) {
        s.push_back(',');
        s.append(text);
    };
    for (const FreeParameter& f : cf.free) cell(f.key);
    cell("status");
    cell("objective");
    for (const Target& t : cf.targets) cell(t.figure);
    cell("repeat_of");
    s.push_back('\n');
    for (const Evaluation& e : rec.evaluations) {
        const PointOutcome& o = runs[e.run];
        s.append(std::to_string(e.number));
        cell(stage_name(e.trial.stage));
        cell(std::to_string(e.trial.search));
        cell(std::to_string(e.trial.round));
        cell(o.point_id);
        for (const auto& [key, x] : o.values) cell(exact_text(x));
        cell(o.status);
        cell(exact_text(o.objective));
        for (size_t i = 0; i < cf.targets.size(); ++i)
            cell(i < o.moments.size() && o.moments[i] ? exact_text(*o.moments[i]) : std::string());
        cell(e.repeat_of > 0 ? std::to_string(e.repeat_of) : std::string());
        s.push_back('\n');
    }
    return s;
}

int run_calibration(const CalibrationOptions& opt, std::ostream& out) {
    StopSignals signals;  // before any thread: the search's threads inherit the mask
    const auto started = Clock::now();

    // Everything is checked before anything is written.
    const CalibrationFile cf = read_calibration_file(opt.calibration_file);
    if (opt.batch.backend == "slurm") {
        const SlurmClient check;  // every Slurm command is there
    }
    const fs::path dir = fs::absolute(opt.output_dir).lexically_normal();
    const fs::path record = dir / kRecordFile;
    if (!opt.resume) {
        const auto earlier = read_file(record);
        if (earlier && *earlier != cf.text)
            throw InputError(dir.string() + " holds the calibration of another calibration file (" +
                             record.string() + "); give --resume to run this file there, keeping the "
                             "runs of the points it shares, or choose another --output-dir");
    }
    std::error_code ec;
    fs::create_directories(dir / "points", ec);
    if (ec) throw OutputError((dir / "points").string() + ": cannot create the folder: " + ec.message());
    const FolderLock lock(dir, "calibration");
    write_file_whole(record, cf.text);

    const SearchSettings& s = cf.search;
    out << "calibrate: " << cf.free.size() << " free parameters, " << cf.targets.size()
        << " targets; a global batch of the start and " << s.sobol_points << " Sobol points, then "
        << s.local_searches << " local searches (" << local_algorithm_names()[static_cast<size_t>(s.algorithm)]
        << ", " << s.searches_at_once << " at once, up to " << s.local_evaluations
        << " evaluations each); at most " << s.max_runs << " runs\n"
        << std::flush;

    Evaluator evaluator(cf, opt, dir, out, signals);
    const fs::path csv = dir / "calibration.csv";
    size_t ran_before = 0;
    const SearchProgress progress = [&](const SearchRecord& rec, const std::string& what, size_t evaluations,
                                        size_t new_runs) {
        write_file_whole(csv, calibration_csv(cf, rec, evaluator.runs));
        out << "calibrate: " << what << ": " << evaluations << (evaluations == 1 ? " evaluation, " : " evaluations, ")
            << new_runs << (new_runs == 1 ? " new point (" : " new points (") << evaluator.ran_now - ran_before << " run now); " << rec.runs
            << " of at most " << s.max_runs << " points";
        ran_before = evaluator.ran_now;
        if (rec.best > 0) {
            const Evaluation& b = rec.evaluations[rec.best - 1];
            out << "; best objective " << fixed(b.value.objective, 6) << " (evaluation " << b.number << ": "
                << values_text(evaluator.runs[b.run].values) << ")";
        } else {
            out << "; no evaluation has an objective yet";
        }
        out << "\n" << std::flush;
    };
    const BatchEvaluator evaluate = [&](const std::vector<Trial>& batch, size_t runs_before) {
        return evaluator(batch, runs_before);
    };
    const SearchRecord rec = run_search(cf.start_u, cf.search, evaluate, progress);

    Timing time;
    time.wall_seconds = std::chrono::duration<double>(Clock::now() - started).count();
    time.ran_now = evaluator.ran_now;
    write_file_whole(csv, calibration_csv(cf, rec, evaluator.runs));
    write_file_whole(dir / "calibration.json", calibration_json(cf, rec, evaluator.runs, time));
    if (rec.best > 0) {
        const Evaluation& b = rec.evaluations[rec.best - 1];
        const PointOutcome& o = evaluator.runs[b.run];
        const Point p = make_point(o.values, cf.params, "the best point", cf.file.string());
        write_file_whole(dir / "best.toml", best_toml(cf, b, o, p.params_text));
    }

    const double minutes = time.wall_seconds / 60.0;
    out << "calibrate: " << rec.evaluations.size() << " evaluations, " << rec.runs << " distinct points, "
        << time.ran_now << " run now, in " << clock_text(time.wall_seconds);
    if (time.ran_now > 0 && minutes > 0) out << " (" << fixed(static_cast<double>(time.ran_now) / minutes, 3) << " runs a minute)";
    out << "; " << (rec.stopped ? "stopped" : rec.budget_spent ? "the budget is spent" : "every local search ended")
        << "\n";
    for (const LocalSearch& ls : rec.searches)
        out << "calibrate: local search " << ls.search << " (from evaluation " << ls.seed << "): "
            << ls.evaluations << " evaluations, " << ls.end
            << (ls.best > 0 ? ", best objective " + fixed(rec.evaluations[ls.best - 1].value.objective, 6) : std::string())
            << "\n";
    if (rec.best > 0) {
        const Evaluation& b = rec.evaluations[rec.best - 1];
        out << "calibrate: the best point is evaluation " << b.number << ", " << (dir / "points" / evaluator.runs[b.run].point_id).string()
            << "; its parameter file is " << (dir / "best.toml").string() << "\n";
        print_summary(out, cf, rec, evaluator.runs);
    } else if (!rec.stopped) {
        out << "calibrate: no evaluation gave an objective (every run failed or did not converge); the "
               "trace is " << csv.string() << "\n";
    }
    out << std::flush;
    if (rec.stopped) return 128 + evaluator.stopped_by;
    return rec.best > 0 ? 0 : kExitIncomplete;
}

}  // namespace olg::workflow
