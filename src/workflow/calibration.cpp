/*
 * Runs the search of a calibration file from start to end and leaves its record in the output
 * folder. run_calibration checks the input, takes the folder and hands run_search an Evaluator,
 * which turns a batch of trials into point folders, starts the runs still needed through run_batch
 * and scores the results by their moments. The evaluator's list of outcomes is the shared state:
 * evaluations refer to it by index, and the CSV, the JSON and best.toml are written from it. A
 * detached start submits a driver job instead and returns before any search begins.
 */
#include "workflow/calibration.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <ostream>

#include "io/errors.hpp"
#include "setup/demography.hpp"
#include "workflow/backends.hpp"
#include "workflow/detach.hpp"
#include "workflow/slurm_client.hpp"
#include "workflow/files.hpp"
#include "workflow/headline.hpp"
#include "workflow/output_folder.hpp"
#include "workflow/sweep.hpp"

namespace olg::workflow {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kRecordFile = "calibration.toml";

// Callable that scores the trials of the search. It keeps references to the calibration, the
// options, the stream and the signals, so these must outlive it, while the folder path is its own
// copy. The checksums of the demographic files are taken once, at construction, and the point
// folders are read against them.
class Evaluator {
public:
    Evaluator(const CalibrationFile& cf, const CalibrationOptions& opt, const fs::path& dir,
              std::ostream& out, StopSignals& signals)
        : cf_(cf),
          opt_(opt),
          dir_(dir),
          out_(out),
          signals_(signals),
          inputs_(input_records(cf.input_dir)) {}

    std::vector<PointOutcome> runs;  // by run number
    // Counts points, not trials: two trials of one point that ran in this invocation add 1, and a
    // complete result found in its folder adds 0.
    size_t ran_now = 0;
    std::map<std::string, PointStatus> status_of;  // the distinct points, as their folders last read
    // The signal that ended the search. Both paths that return nothing set it first, because
    // run_calibration builds its exit code from it.
    int stopped_by = 0;

    // Returns one value per trial, in the order of the batch, or nothing after a stop. On a stop
    // no outcome of the batch is appended, so runs holds whole batches only.
    std::optional<std::vector<TrialValue>> operator()(const std::vector<Trial>& batch,
                                                      size_t runs_before) {
        // Outcomes are appended in trial order and an evaluation's run number is its index here;
        // if the two counts drifted apart, the record would pair an evaluation with another
        // point's values.
        if (runs.size() != runs_before) throw std::logic_error("the evaluator lost count of the runs");
        // A stop request that came while no batch ran (the search, or a
        // batch whose points were all complete) stops here.
        if (signals_.wait(std::chrono::milliseconds(0)) != 0 || signals_.stopped() != 0) {
            stopped_by = signals_.stopped();
            return std::nullopt;
        }
        std::vector<PointOutcome> got(batch.size());
        std::vector<Point> points;  // the distinct valid points of the batch
        std::vector<long> point_of(batch.size(), -1);
        // Trials with the same point id share one entry in points, so a batch holds each folder
        // once. For the ids A, B, A this gives points = {A, B} and point_of = {0, 1, 0}; -1 stays
        // for an invalid trial.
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
                // A point that the parameter rules refuse does not end the search: it scores the
                // penalty, without a folder or a run.
                o.status = "invalid";
                o.why = e.what();
                o.objective = cf_.penalty;
            }
        }

        // The batch runs the points without a result; a point whose run
        // failed before is not run again (it would fail the same way),
        // unless a signal ended it (the batch then runs it once more).
        std::vector<PointState> states(points.size());
        std::vector<Point> batch_points;
        // Maps a place in batch_points back to its place in points, since some failed points are
        // left out. With three points of which the second is left out it is {0, 2}, so r.states[1]
        // belongs to states[2].
        std::vector<size_t> batch_index;
        size_t to_run = 0;
        for (size_t i = 0; i < points.size(); ++i) {
            states[i] = read_point_folder(point_folder(dir_, points[i]), points[i].params_text, inputs_, opt_.batch.build_rule());
            keep_as_asked(opt_.batch, point_folder(dir_, points[i]), states[i]);
            status_of[points[i].id] = states[i].status;
            if (states[i].status == PointStatus::failed && !ended_by_signal(states[i])) continue;
            to_run += states[i].status != PointStatus::complete;
            // Complete points go along too, but to_run counts only the others; when it stays 0,
            // run_batch is not called and the states read above are used.
            batch_points.push_back(points[i]);
            batch_index.push_back(i);
        }
        std::vector<bool> fresh_run(points.size(), false);
        if (to_run > 0) {
            // The stage of the first trial stands for the whole batch and decides which thread
            // setting applies.
            const bool local_round = !batch.empty() && batch.front().stage == Stage::local;
            const BatchResult r =
                run_batch(batch_points, batch_options(to_run, local_round), out_, signals_);
            for (size_t j = 0; j < batch_points.size(); ++j) status_of[batch_points[j].id] = r.states[j].status;
            if (r.stopped_by != 0) {
                stopped_by = r.stopped_by;
                return std::nullopt;
            }
            for (size_t j = 0; j < batch_points.size(); ++j) {
                const size_t i = batch_index[j];
                // This must come before the assignment below, which replaces the old status: a
                // point counts as run now when it was not complete before the batch, whether or
                // not it then succeeded.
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
    // The options of a batch of `count` points to run: the global batch or
    // a round of the local searches, each with its own threads.
    BatchOptions batch_options(size_t count, bool local_round) const {
        BatchOptions b = opt_.batch;
        b.root = dir_;
        b.input_dir = cf_.input_dir;
        b.tag = "calibrate";
        b.slurm.job_name = "olgsim-calibrate";
        // A thread count given for the local rounds is taken as it is. One given for the global
        // batch passes both branches untouched. In either case the number of runs at once stays as
        // the options set it.
        if (local_round && opt_.threads_per_search) {
            b.threads_per_run = *opt_.threads_per_search;
        } else if (local_round || !opt_.threads_given) {
            // The CPUs free now shared among the runs at once: on this
            // machine the cores (at most one run a core); on Slurm the
            // partition's idle CPUs, every task at once unless --jobs
            // throttles the array.
            const bool local = b.backend == "local";
            const std::optional<FreeCpus> cpus = free_cpus(b);
            // Without an answer about free CPUs the sizing falls back to one CPU and no cap.
            // Below, a slot count of 0 means every point at once, which is what Slurm gets when
            // jobs is 0; on this machine the free cores are the limit instead.
            const FreeCpus c = cpus ? *cpus : FreeCpus{1, 0};
            const BatchSize size = sized_to(c.free, b.jobs > 0 ? b.jobs : (local ? c.free : 0), count, c.most);
            b.threads_per_run = size.threads;
            // On Slurm jobs keeps its own meaning, the array throttle, so only the local value is
            // replaced.
            if (local) b.jobs = size.at_once;
        }
        return b;
    }

    // The status, moments and objective of a point from its folder.
    void judge(const PointState& st, PointOutcome& o) const {
        // Set first, so that each early return below leaves the penalty in place; only a converged
        // run with finite moments replaces it.
        o.objective = cf_.penalty;
        o.build = st.headline ? st.build : std::string();
        o.other_build = st.other_build && st.headline;
        if (st.status != PointStatus::complete || !st.headline) {
            o.status = "failed";
            o.why = outcome_text(st);
            return;
        }
        std::vector<double> m;
        for (const Target& t : cf_.targets) {
            const std::optional<double> x = st.headline->get(t.figure);
            // Stored before the check, so the outcome of a failed point still holds the moments up
            // to and including the one that was missing or not finite.
            o.moments.push_back(x);
            if (!x || !std::isfinite(*x)) {
                o.status = "failed";
                o.why = t.figure + " is not a finite number in the run's summary";
                return;
            }
            m.push_back(*x);
        }
        // An absent figure compares unequal to 1.0, so a summary without it counts as not
        // converged. The moments are in the outcome by now and stay there, while the objective
        // remains the penalty.
        if (st.headline->get("converged") != 1.0) {
            const std::optional<double> it = st.headline->get("iterations");
            o.status = "not_converged";
            const long long n = it ? static_cast<long long>(*it) : 0;
            o.why = "the equilibrium loop did not converge under its stopping rule in " +
                    std::to_string(n) + (n == 1 ? " iteration" : " iterations");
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

// The result is empty when the time cannot be converted.
std::string utc_now() {
    const std::time_t now = std::time(nullptr);
    char when[32] = "";
    std::tm tm{};
    if (::gmtime_r(&now, &tm)) std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return when;
}

// A detached calibration: its driver job submitted held, the folder's lock
// let go, then the job released to take it.
int detach_calibration(std::optional<OutputFolder>& folder, const BatchOptions& batch, std::ostream& out) {
    // Copied, because folder is emptied before the path is last used.
    const fs::path dir = folder->dir();
    BatchOptions b = batch;
    b.root = dir;
    b.tag = "calibrate";
    const std::string job = submit_driver(b);
    // The lock has to go before the release: a released job may start at once and would find the
    // folder still taken.
    folder.reset();
    const SlurmClient slurm;
    try {
        slurm.release(job);
    } catch (...) {
        // A held job that could not be released would stay in the queue, so it is cancelled before
        // the error goes on to the caller.
        slurm.cancel(job);
        throw;
    }
    out << "calibrate: submitted driver job " << job << " (one CPU); its console goes to "
        << (dir / "slurm" / "logs" / ("driver-" + job + ".out")).string() << "\n";
    print_detached(out, "calibrate", job, dir, {});
    return 0;
}

}  // namespace

int run_calibration(const CalibrationOptions& opt, std::ostream& out) {
    StopSignals signals;  // before any thread: the search's threads inherit the mask
    const auto started = Clock::now();

    // Everything is checked before anything is written.
    const CalibrationFile cf = read_calibration_file(opt.calibration_file);
    BatchOptions batch = opt.batch;
    batch.input_dir = cf.input_dir;
    if (opt.threads_per_search) {
        // The rounds' threads are checked as the global batch's are.
        BatchOptions rounds = batch;
        rounds.root = fs::absolute(opt.output_dir).lexically_normal();
        rounds.threads_per_run = *opt.threads_per_search;
        rounds.threads_option = "--threads-per-search";
        check_batch_options(rounds);
    }
    // A detached driver of this folder that has not started yet would find
    // the folder taken.
    if (const std::string job = live_driver_job(fs::absolute(opt.output_dir).lexically_normal());
        !job.empty() && !is_driver_job(job))
        throw InputError(fs::absolute(opt.output_dir).lexically_normal().string() +
                         ": the detached driver job " + job +
                         " of this calibration is pending or running; `olgsim status` shows its progress "
                         "(scancel " + job + " ends it)");
    std::optional<OutputFolder> folder;
    folder.emplace(opt.output_dir,
                   FolderOwner{"calibration", kRecordFile, "the calibration of another calibration file",
                               "run this file there, keeping the runs of the points it shares"},
                   cf.text, opt.resume, batch);
    // Returns before the invocation is recorded, so the submitting process adds no entry of its
    // own to the list.
    if (batch.detach) return detach_calibration(folder, batch, out);
    const fs::path dir = folder->dir();

    // This invocation in the record of them all, kept up to date after
    // every batch, so that even a killed one leaves its cost.
    std::vector<Invocation> invocations = read_invocations(dir);
    invocations.push_back({utc_now(), 0.0, 0, batch.backend, "running"});
    write_invocations(dir, invocations);
    // Rewrites the last entry, which is this process's own, since nothing is appended after it.
    // The wall time comes from the steady clock, so a change of the system time does not disturb
    // it.
    auto record_invocation = [&](const std::string& ended) {
        invocations.back().wall_seconds = std::chrono::duration<double>(Clock::now() - started).count();
        invocations.back().ended = ended;
        write_invocations(dir, invocations);
    };
    // The callback goes into a copy because opt is const. The evaluator holds a reference to this
    // copy and passes the callback on to run_batch within the batch options, so the copy must live
    // as long as the search.
    CalibrationOptions with_record = opt;
    with_record.batch.run_ended = [&] {
        ++invocations.back().runs;
        record_invocation("running");
    };

    const SearchSettings& s = cf.search;
    out << "calibrate: " << cf.free.size() << " free parameters, " << cf.targets.size()
        << " targets; a global batch of the start and " << s.sobol_points << " Sobol points, then "
        << s.local_searches << " local searches ("
        << local_algorithm_names()[static_cast<size_t>(s.algorithm)] << ", " << s.searches_at_once
        << " at once, up to " << s.local_evaluations << " evaluations each); at most " << run_budget(s)
        << " runs\n"
        << std::flush;

    Evaluator evaluator(cf, with_record, dir, out, signals);
    const fs::path csv = dir / "calibration.csv";
    size_t ran_before = 0;
    // new_runs counts points new to the search, while the difference of ran_now counts those that
    // really ran: with 9 before and 12 after, the line says 3 run now even if 5 points were new,
    // for instance because two had complete results in their folders.
    const SearchProgress progress = [&](const SearchRecord& rec, const std::string& what,
                                        size_t evaluations, size_t new_runs) {
        write_file_whole(csv, calibration_csv(cf, rec, evaluator.runs));
        record_invocation("running");
        out << "calibrate: " << what << ": " << evaluations
            << (evaluations == 1 ? " evaluation, " : " evaluations, ") << new_runs
            << (new_runs == 1 ? " new point (" : " new points (") << evaluator.ran_now - ran_before
            << " run now); " << rec.runs << " of at most " << run_budget(s) << " points";
        ran_before = evaluator.ran_now;
        // best counts evaluations from 1, so that 0 can mean none, while run is an index from 0
        // into the evaluator's outcomes.
        if (rec.best > 0) {
            const Evaluation& b = rec.evaluations[rec.best - 1];
            out << "; best objective " << fixed(b.value.objective, 6) << " (evaluation " << b.number
                << ": " << values_text(evaluator.runs[b.run].values) << ")";
        } else {
            out << "; no evaluation has an objective yet";
        }
        out << "\n" << std::flush;
    };
    const BatchEvaluator evaluate = [&](const std::vector<Trial>& batch, size_t runs_before) {
        return evaluator(batch, runs_before);
    };
    const SearchRecord rec = run_search(cf.start_u, cf.search, evaluate, progress);

    CalibrationTiming time;
    // This comes before the copies below, because it sets the final wall time and ending that
    // calibration.json takes over.
    record_invocation(rec.stopped ? "stopped" : rec.best == 0 ? "no objective" : "complete");
    time.wall_seconds = invocations.back().wall_seconds;
    time.ran_now = evaluator.ran_now;
    time.invocations = invocations;
    for (const auto& [id, st] : evaluator.status_of) time.counts.add(st);
    write_file_whole(csv, calibration_csv(cf, rec, evaluator.runs));
    write_file_whole(dir / "calibration.json", calibration_json(cf, rec, evaluator.runs, time));
    if (rec.best > 0) {
        const Evaluation& b = rec.evaluations[rec.best - 1];
        const PointOutcome& o = evaluator.runs[b.run];
        // The outcome keeps the values but not the parameter text, so the point is built again to
        // get the text for best.toml.
        const Point p = make_point(o.values, cf.params, "the best point", cf.file.string());
        write_file_whole(dir / "best.toml", best_toml(cf, b, o, p.params_text));
    }

    const double minutes = time.wall_seconds / 60.0;
    out << "calibrate: " << rec.evaluations.size() << " evaluations, " << rec.runs
        << " distinct points, " << time.ran_now << " run now, in " << clock_text(time.wall_seconds);
    // 12 runs in 90 seconds are 1.5 minutes and print 8 runs a minute; a resume that ran nothing
    // prints no rate.
    if (time.ran_now > 0 && minutes > 0)
        out << " (" << fixed(static_cast<double>(time.ran_now) / minutes, 3) << " runs a minute)";
    out << "; "
        << (rec.stopped        ? "stopped"
            : rec.budget_spent ? "the budget is spent"
                               : "every local search ended")
        << "\n";
    for (const LocalSearch& ls : rec.searches)
        out << "calibrate: local search " << ls.search << " (from evaluation " << ls.seed
            << "): " << ls.evaluations << " evaluations, " << ls.end
            << (ls.best > 0
                    ? ", best objective " + fixed(rec.evaluations[ls.best - 1].value.objective, 6)
                    : std::string())
            << "\n";
    if (rec.best > 0) {
        const Evaluation& b = rec.evaluations[rec.best - 1];
        out << "calibrate: the best point is evaluation " << b.number << ", "
            << (dir / "points" / evaluator.runs[b.run].point_id).string() << "; its parameter file is "
            << (dir / "best.toml").string() << "\n";
        print_best(out, cf, rec, evaluator.runs);
    } else if (!rec.stopped) {
        out << "calibrate: no evaluation gave an objective (every run failed or did not converge); the "
               "trace is "
            << csv.string() << "\n";
    }
    out << std::flush;
    // SIGTERM, which is 15, gives 143. A stop takes precedence over a best point already found,
    // although best.toml has been written by then.
    if (rec.stopped) return 128 + evaluator.stopped_by;
    return rec.best > 0 ? 0 : kExitIncomplete;
}

}  // namespace olg::workflow
