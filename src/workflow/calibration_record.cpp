/*
 * Turns the outcome of a parameter search into its written forms: a CSV table, a JSON record, a
 * commented parameter file for the best point and a short console report, and keeps the list of
 * invocations between runs of the program. The writers take the same two lists: an evaluation's
 * run field is its index into the outcomes in runs. Evaluation numbers such as rec.best count from
 * 1, with 0 for none, so lookups subtract 1. The best-point writers, best_toml and print_best,
 * need a best evaluation that has a figure for each target. The invocation list is read, extended
 * by the caller and written back whole.
 */
#include "workflow/calibration_record.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <ostream>

#include "workflow/files.hpp"
#include "workflow/headline.hpp"

namespace olg::workflow {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// This text goes into the JSON record as the definition of the objective, so it has to change
// together with the formula, which point_json also repeats for each target.
constexpr const char* kObjectiveText =
    "the sum over the targets of weight * ((model - target) / target)^2; a point whose run failed, "
    "did not converge under its stopping rule or broke a parameter-file rule gets the penalty";

// JSON null marks a figure that does not exist, which keeps it apart from a true zero.
ordered_json number_or_null(const std::optional<double>& x) {
    return x ? ordered_json(*x) : ordered_json(nullptr);
}

// Describes one point in full, for the start and best entries of the record. The moments array has
// one entry per target even when the run gave no figures, so a reader can match it to the targets
// by position.
ordered_json point_json(const CalibrationFile& cf, const Evaluation& e, const PointOutcome& o) {
    ordered_json j;
    j["evaluation"] = e.number;
    j["point_id"] = o.point_id;
    // Relative to the calibration's own folder; a point without an id gets an empty string instead
    // of a bare "points/".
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
        // The outcome may hold fewer moments than there are targets, so the index is checked
        // before the optional is read.
        const std::optional<double> x = i < o.moments.size() ? o.moments[i] : std::nullopt;
        m["model"] = number_or_null(x);
        if (x) {
            // Target 0.9 and model 0.99 give a deviation of 0.1, and with weight 2 a contribution
            // of 0.02. The target value must not be zero.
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

}  // namespace

// The digits are significant digits, not decimals, because the format is %g: 0.123456789 with 6
// digits gives 0.123457, and 1234567 gives 1.23457e+06. For display; the records use exact_text.
std::string fixed(double x, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", digits, x);
    return buf;
}

// Joins the pairs in their given order as "key = value", separated by commas; an empty list gives
// an empty string.
std::string values_text(const std::vector<std::pair<std::string, double>>& values) {
    std::string s;
    for (const auto& [key, x] : values) s += (s.empty() ? "" : ", ") + key + " = " + exact_text(x);
    return s;
}

// One search's evaluations: points made from trials, run in batches on the
// backend, their figures read back into objective values.

std::string calibration_csv(const CalibrationFile& cf, const SearchRecord& rec,
                            const std::vector<PointOutcome>& runs) {
    // One header line, then one row per evaluation in search order. Header and rows are built by
    // separate loops, so a column added to one must be added to the other at the same place.
    std::string s = "evaluation,stage,search,round,point_id";
    // Writes the comma before the text, which is why the first column of each row is appended
    // directly. Text is not quoted, so it must hold no comma or line break.
    auto cell = [&s](const std::string& text) {
        s.push_back(',');
        s.append(text);
    };
    for (const FreeParameter& f : cf.free) cell(f.key);
    cell("status");
    cell("objective");
    for (const Target& t : cf.targets) cell(t.figure);
    cell("repeat_of");
    cell("build");
    s.push_back('\n');
    for (const Evaluation& e : rec.evaluations) {
        const PointOutcome& o = runs[e.run];
        s.append(std::to_string(e.number));
        cell(stage_name(e.trial.stage));
        cell(std::to_string(e.trial.search));
        cell(std::to_string(e.trial.round));
        cell(o.point_id);
        // The header took its parameter columns from cf.free, so o.values must have the same
        // length and order for the columns to line up.
        for (const auto& [key, x] : o.values) cell(exact_text(x));
        cell(o.status);
        cell(exact_text(o.objective));
        // A missing figure still gets an empty cell, which keeps the later columns in place.
        for (size_t i = 0; i < cf.targets.size(); ++i)
            cell(i < o.moments.size() && o.moments[i] ? exact_text(*o.moments[i]) : std::string());
        cell(e.repeat_of > 0 ? std::to_string(e.repeat_of) : std::string());
        cell(o.build);
        s.push_back('\n');
    }
    return s;
}

std::string calibration_json(const CalibrationFile& cf, const SearchRecord& rec,
                             const std::vector<PointOutcome>& runs, const CalibrationTiming& time) {
    const SearchSettings& s = cf.search;
    ordered_json j;
    j["program"] = "olgsim";
    j["version"] = OLGSIM_VERSION;
    // Made absolute so that the record does not depend on the folder the program was started from.
    j["calibration_file"] = fs::absolute(cf.file).lexically_normal().string();
    j["base"] = cf.base.string();
    j["input_dir"] = cf.input_dir.string();
    j["objective"] = kObjectiveText;
    j["free"] = ordered_json::array();
    for (const FreeParameter& f : cf.free)
        j["free"].push_back(
            {{"key", f.key}, {"lower", f.lower}, {"upper", f.upper}, {"start", f.start}});
    j["targets"] = ordered_json::array();
    for (const Target& t : cf.targets)
        j["targets"].push_back({{"figure", t.figure}, {"value", t.value}, {"weight", t.weight}});
    // The algorithm's name is looked up by its enum value, so the list of names must follow the
    // enum's order. The entry max_evaluations holds the result of run_budget.
    j["search"] = {{"sobol_points", s.sobol_points},
                   {"local_searches", s.local_searches},
                   {"searches_at_once", s.searches_at_once},
                   {"local_algorithm", local_algorithm_names()[static_cast<size_t>(s.algorithm)]},
                   {"local_evaluations", s.local_evaluations},
                   {"max_evaluations", run_budget(s)},
                   {"initial_step", s.initial_step},
                   {"xtol", s.xtol},
                   {"ftol", s.ftol},
                   {"penalty", cf.penalty}};
    // A stop by signal takes precedence, even if a best point was already found; "no objective"
    // means the search ended with rec.best still 0.
    j["status"] = rec.stopped ? "stopped" : rec.best == 0 ? "no objective" : "complete";
    j["ended"] = rec.stopped        ? "stopped by a signal"
                 : rec.budget_spent ? "the budget of max_evaluations runs is spent"
                                    : "every local search ended";
    j["evaluations"] = rec.evaluations.size();
    j["runs"] = rec.runs;
    j["runs_now"] = time.ran_now;
    j["wall_seconds"] = time.wall_seconds;
    // 30 runs in 90 seconds give 30 / 1.5 = 20 per minute; a zero wall time gives 0 instead of a
    // division by zero.
    j["runs_per_minute"] =
        time.wall_seconds > 0 ? static_cast<double>(time.ran_now) / (time.wall_seconds / 60.0) : 0.0;
    // The cost of the whole calibration, over every invocation in the folder.
    double total_wall = 0;
    size_t total_runs = 0;
    ordered_json inv = ordered_json::array();
    for (const Invocation& v : time.invocations) {
        // The sums take just the listed invocations, so the present one counts only if the caller
        // has put it in the list; ran_now is not added here.
        total_wall += v.wall_seconds;
        total_runs += v.runs;
        inv.push_back({{"started", v.started},
                       {"wall_seconds", v.wall_seconds},
                       {"runs", v.runs},
                       {"backend", v.backend},
                       {"ended", v.ended}});
    }
    j["total_wall_seconds"] = total_wall;
    j["total_runs"] = total_runs;
    j["invocations"] = inv;
    j["counts"] = {{"complete", time.counts.complete}, {"failed", time.counts.failed},
                   {"incomplete", time.counts.incomplete}, {"pending", time.counts.pending}};
    // The first evaluation is the start; a search stopped before it has null here.
    j["start"] = rec.evaluations.empty()
                     ? ordered_json(nullptr)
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
        // The search works in the unit cube, so its start is mapped back to parameter values: with
        // bounds 0.92 and 0.96, a coordinate of 0.25 becomes 0.93.
        const std::vector<std::pair<std::string, double>> v = free_values(cf, ls.start);
        for (const auto& [key, val] : v) x["start"][key] = val;
        x["evaluations"] = ls.evaluations;
        x["best_evaluation"] = ls.best;
        // A local search without a best evaluation has ls.best 0, which must not be used as an
        // index.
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
        // Parameters and figures are direct keys of the row, named like the CSV columns, so the
        // trace reads as a flat table.
        for (const auto& [key, x] : o.values) row[key] = x;
        row["status"] = o.status;
        row["objective"] = o.objective;
        for (size_t i = 0; i < cf.targets.size(); ++i)
            row[cf.targets[i].figure] =
                number_or_null(i < o.moments.size() ? o.moments[i] : std::nullopt);
        row["repeat_of"] = e.repeat_of > 0 ? ordered_json(e.repeat_of) : ordered_json(nullptr);
        row["build"] = o.build.empty() ? ordered_json(nullptr) : ordered_json(o.build);
        // Written only when true; a reader must take its absence as false.
        if (o.other_build) row["other_build"] = true;
        if (o.status != "ok") row["why"] = o.why;
        j["trace"].push_back(row);
    }
    return j.dump(2) + "\n";
}

// Returns the earlier invocations in file order. A missing file, text that is not JSON or an
// unexpected structure gives an empty list, so a fresh folder needs no special case.
std::vector<Invocation> read_invocations(const fs::path& dir) {
    std::vector<Invocation> all;
    const auto text = read_file(dir / "invocations.json");
    if (!text) return all;
    // With exceptions turned off, a parse failure comes back as a discarded value, which the next
    // test catches.
    const ordered_json j = ordered_json::parse(*text, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("invocations") || !j["invocations"].is_array())
        return all;
    for (const ordered_json& v : j["invocations"]) {
        if (!v.is_object()) continue;
        Invocation i;
        i.started = v.value("started", "");
        i.wall_seconds = v.value("wall_seconds", 0.0);
        i.runs = v.value("runs", size_t{0});
        i.backend = v.value("backend", "");
        i.ended = v.value("ended", "");
        // One that never recorded its end was killed: it ran as long as its
        // record last said.
        if (i.ended == "running") i.ended = "killed";
        all.push_back(i);
    }
    return all;
}

// Replaces the file's content with the given list, so the caller must pass the earlier invocations
// along with the new one. The keys must match those in read_invocations, which fills a missing key
// with a default.
void write_invocations(const fs::path& dir, const std::vector<Invocation>& all) {
    ordered_json j;
    j["invocations"] = ordered_json::array();
    for (const Invocation& v : all)
        j["invocations"].push_back({{"started", v.started},
                                    {"wall_seconds", v.wall_seconds},
                                    {"runs", v.runs},
                                    {"backend", v.backend},
                                    {"ended", v.ended}});
    write_file_whole(dir / "invocations.json", j.dump(2) + "\n");
}

// Puts a header of # lines before the parameter text, which follows unchanged, so the result still
// parses as TOML. Each moment is dereferenced unchecked: call this only for a point that has a
// figure for each target.
std::string best_toml(const CalibrationFile& cf, const Evaluation& e, const PointOutcome& o,
                      const std::string& params_text) {
    std::string s = "# olgsim calibrate: the best point of " +
                    fs::absolute(cf.file).lexically_normal().string() + "\n# evaluation " +
                    std::to_string(e.number) + ", point " + o.point_id + ", objective " +
                    exact_text(o.objective) + "; its figures against the targets:\n";
    for (size_t i = 0; i < cf.targets.size(); ++i)
        s += "#   " + cf.targets[i].figure + " = " + exact_text(*o.moments[i]) + " (target " +
             exact_text(cf.targets[i].value) + ")\n";
    s +=
        "# `olgsim --config best.toml --input-dir " + cf.input_dir.string() + "` runs it as it is.\n#\n";
    return s + params_text;
}

// Needs at least one evaluation and rec.best above 0. The two outcomes must list their values in
// the order of cf.free, since they are read by position.
void print_best(std::ostream& out, const CalibrationFile& cf, const SearchRecord& rec,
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
    std::snprintf(line, sizeof line, "  %-26s %-14s %-14s %-14s %s\n", "figure", "target", "start",
                  "best", "best against target");
    out << line;
    for (size_t i = 0; i < cf.targets.size(); ++i) {
        const Target& t = cf.targets[i];
        // The start may have failed and lack a figure, which is shown as a dash; the best point's
        // figures are required below.
        auto shown = [&](const PointOutcome& o) {
            return i < o.moments.size() && o.moments[i] ? fixed(*o.moments[i], 8) : std::string("-");
        };
        // Printed as a signed percentage: target 0.9 and best 0.909 give +1.000 %.
        const double d = (*best.moments[i] - t.value) / t.value;
        std::snprintf(line, sizeof line, "  %-26s %-14s %-14s %-14s %+.3f %%\n", t.figure.c_str(),
                      fixed(t.value, 8).c_str(), shown(start).c_str(), shown(best).c_str(), 100.0 * d);
        out << line;
    }
    // A start that did not end "ok" has its status beside its objective, so that the number is not
    // taken for an ordinary fit.
    out << "  objective: start " << fixed(start.objective, 6)
        << (start.status == "ok" ? "" : " (" + start.status + ")") << ", best "
        << fixed(best.objective, 6) << "\n";
}

}  // namespace olg::workflow
