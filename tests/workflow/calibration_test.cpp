// olgsim calibrate: a bad calibration file stops it before anything is
// written, naming the key; on the model (one-iteration runs, a tiny budget)
// every evaluation is a point folder whose figures the trace holds exactly,
// best.toml reproduces the best point, a killed calibration resumes without
// running its finished points again and ends as an uninterrupted one, runs
// that do not converge are penalised, and the Slurm backend gives the same
// trace as the local one.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"
#include "workflow/batch.hpp"
#include "workflow/calibration_file.hpp"
#include "workflow/workflow_support.hpp"

namespace olg {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A calibration of one-iteration runs (a coefficient tolerance every first
// iteration passes, so that they converge) on the bundled inputs: the
// start and 4 Sobol points, then two local searches, 9 runs in all.
std::string calibration_file(const std::string& iteration = "max_iter = 1\ntolerance = 100\n") {
    // The text is 24 lines long and the bad-entry cases quote its line numbers, for example
    // `[iteration]` on 2, credit.M's key on 10 and its upper bound on 12, `sobol_points` on 21.
    // Adding or moving a line here shifts those expected messages. `iteration` replaces the whole
    // body of the `[iteration]` table, so each of its lines must end with a newline.
    return "input_dir = \"" + (test::source_dir() / "data").string() +
           "\"\n"
           "[iteration]\n" +
           iteration +
           "[[free]]\n"
           "key = \"preferences.beta[1]\"\n"
           "lower = 0.92\n"
           "upper = 0.96\n"
           "[[free]]\n"
           "key = \"credit.M\"\n"
           "lower = 0.6\n"
           "upper = 0.9\n"
           "[[target]]\n"
           "figure = \"ownership_rate_type1\"\n"
           "value = 0.7\n"
           "[[target]]\n"
           "figure = \"debt_type1\"\n"
           "value = 1.0\n"
           "weight = 2\n"
           "[search]\n"
           "sobol_points = 4\n"
           "local_searches = 2\n"
           "local_evaluations = 3\n"
           "max_evaluations = 9\n";
}

// Blocks until the program ends, so a test that must interrupt a calibration starts it through
// test::Background instead. File names in `args` may be relative, since the program runs in `cwd`.
test::ProcessResult calibrate(const std::vector<std::string>& args, const fs::path& cwd) {
    std::vector<std::string> argv = {test::olgsim_binary().string(), "calibrate"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run_process(argv, cwd);
}

// Throws on an empty cell, which fails the test. The results are compared with ==, so the trace
// has to print enough digits for each double to read back unchanged.
double real(const std::string& text) {
    return std::stod(text);
}

// Changes the first occurrence only, so `from` must be long enough to hit the intended line:
// "upper = 0.9" would match inside beta's "upper = 0.96", hence the newline in the cases that edit
// credit.M's bound. An empty `to` deletes the text. A `from` that is not found is reported as a
// failure, because otherwise the unchanged good file would be tested under the wrong name.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

// One edit of the good file and a fragment of the expected error. `from` and `to` are strings
// rather than literals because some are built at run time, such as the path of the data folder.
struct BadCase {
    const char* name;
    std::string from, to;  // the change to the good file
    const char* message;   // what the error says
};

TEST(CalibrationFile, EveryBadEntryExitsWith2NamingTheKeyBeforeAnythingIsWritten) {
    const std::string good = calibration_file();
    // Must repeat the second `[[free]]` block of calibration_file() exactly. Deleting it leaves
    // beta[1] as the one free parameter, one fewer than bobyqa accepts.
    const std::string m_block = "[[free]]\nkey = \"credit.M\"\nlower = 0.6\nupper = 0.9\n";
    const std::vector<BadCase> cases = {
        {"unknown key", "[iteration]", "seed = 3\n[iteration]", "cal.toml, line 2: unknown key 'seed'"},
        {"a parameter table", "[search]", "[credit]\nM = 0.8\n[search]",
         "unknown key 'credit'; a calibration file holds base, input_dir, [iteration]"},
        {"loop control out of range", "max_iter = 1", "max_iter = 0",
         "cal.toml, [iteration], line 3: max_iter = 0 must be >= 1"},
        {"unknown parameter", "\"credit.M\"", "\"credit.MM\"",
         "cal.toml, free parameter 2, line 10: unknown key 'MM' in [credit]"},
        {"a whole array", "\"preferences.beta[1]\"", "\"preferences.beta\"",
         "line 6: 'preferences.beta' is an array of 2 values: free one element"},
        {"an element past the array", "\"preferences.beta[1]\"", "\"preferences.beta[3]\"",
         "free parameter 1, line 6: 'preferences.beta[3]': 'beta' holds 2 values"},
        {"a whole number", "\"credit.M\"", "\"population.NPUP\"",
         "line 10: 'population.NPUP' is a whole number; a free parameter is a real"},
        {"a loop control", "\"credit.M\"", "\"iteration.damping\"",
         "line 10: 'iteration.damping' is a control of the equilibrium loop"},
        {"bounds the wrong way", "lower = 0.6", "lower = 0.95",
         "line 12: credit.M: upper = 0.9 must be above lower = 0.95"},
        {"a bound out of range", "upper = 0.9\n", "upper = 1.2\n",
         "free parameter 2 (upper), line 12: M = 1.2 must be in (0, 1]"},
        {"a missing bound", "upper = 0.9\n", "",
         "line 9: free parameter 2 (credit.M) needs both bounds"},
        {"start outside the bounds", "upper = 0.9\n", "upper = 0.9\nstart = 0.5\n",
         "line 13: credit.M: start = 0.5 lies outside [0.6, 0.9]"},
        {"the base value outside", "lower = 0.6", "lower = 0.8",
         "line 9: credit.M: its value in the base calibration, 0.75, lies outside [0.8, 0.9]: give a "
         "start"},
        {"a corner breaks a rule",
         "\"preferences.beta[1]\"\nlower = 0.92\nupper = 0.96\n[[free]]\nkey = \"credit.M\"\nlower = "
         "0.6\nupper = 0.9",
         "\"technology.DELTAH\"\nlower = 0.04\nupper = 0.5\n[[free]]\nkey = \"technology.COSTH\"\nlower "
         "= 0.02\nupper = 0.6",
         "the corner of the bounds (technology.DELTAH = upper 0.5, technology.COSTH = upper 0.6), line "
         "9: COSTH = 0.6 "
         "with DELTAH = 0.5"},
        {"free twice", "\"credit.M\"", "\"preferences.beta[1]\"",
         "line 10: 'preferences.beta[1]' is free twice"},
        {"free twice in two spellings", "\"credit.M\"", "\"preferences.beta[01]\"",
         "line 10: 'preferences.beta[01]' is free twice: line 6 frees 'preferences.beta[1]', the "
         "same element preferences.beta[1]"},
        {"a base that never ends", "[iteration]", "base = \"/dev/zero\"\n[iteration]",
         "cal.toml, line 2: base: /dev/zero: more than 1048576 bytes"},
        {"more Sobol points than a calibration runs", "sobol_points = 4", "sobol_points = 100001",
         "line 21: search.sobol_points = 100001 must be in [0, 100000]"},
        {"unknown figure", "\"debt_type1\"", "\"debt_type3\"",
         "line 17: figure = \"debt_type3\" is not a moment of the run summary; the figures are K, L,"},
        {"a record of the loop", "\"debt_type1\"", "\"converged\"",
         "figure = \"converged\" is not a moment"},
        {"a zero target", "value = 1.0", "value = 0",
         "line 18: debt_type1: value = 0 cannot be a target"},
        {"a negative weight", "weight = 2", "weight = -1",
         "line 19: debt_type1: weight = -1 must be > 0"},
        {"a target twice", "\"debt_type1\"", "\"ownership_rate_type1\"",
         "'ownership_rate_type1' is a target twice"},
        {"unknown search key", "sobol_points", "sobol", "line 21: unknown key 'sobol' in [search]"},
        {"a fraction of points", "sobol_points = 4", "sobol_points = 4.5",
         "line 21: 'search.sobol_points' must be an integer, found a real number"},
        {"a budget below the global batch", "max_evaluations = 9", "max_evaluations = 3",
         "search.max_evaluations = 3 is less than the global batch, 1 + sobol_points = 5"},
        {"unknown algorithm", "[search]", "[search]\nlocal_algorithm = \"cobyla\"",
         "search.local_algorithm = \"cobyla\" must be one of \"bobyqa\", \"neldermead\", \"sbplx\""},
        {"bobyqa on one parameter", m_block, "",
         "search.local_algorithm = \"bobyqa\" needs at least two free parameters"},
        {"more at once than searches", "[search]", "[search]\nsearches_at_once = 3",
         "search.searches_at_once = 3 is more than local_searches = 2"},
        {"more searches than seeds", "local_searches = 2", "local_searches = 6",
         "search.local_searches = 6 is more than the points of the global batch"},
        {"a step beyond half the box", "[search]", "[search]\ninitial_step = 0.7",
         "search.initial_step = 0.7 must be in (0, 0.5]"},
        {"no target",
         "[[target]]\nfigure = \"ownership_rate_type1\"\nvalue = 0.7\n[[target]]\nfigure = "
         "\"debt_type1\"\nvalue = 1.0\nweight = 2\n",
         "", "cal.toml: no target"},
        {"a bound that is not a number", "lower = 0.6", "lower = \"low\"",
         "line 11: credit.M: 'lower' must be a real number, found a string"},
        {"not TOML", "tolerance = 100", "tolerance = ", "cal.toml, line 4: not a valid TOML file"},
        {"missing inputs", (test::source_dir() / "data").string(), "/nonexistent",
         "cal.toml, line 1: input_dir: cannot open /nonexistent/survival_probability.text"},
        {"missing base", "[iteration]", "base = \"missing.toml\"\n[iteration]", "line 2: base: "},
    };
    // One folder serves all the cases: cal.toml is overwritten each time, and `out` must never
    // appear. If one case did create it, the check for `out` would fail in the later cases too, so
    // look at the first failure.
    test::TempDir dir("calbad");
    for (const BadCase& c : cases) {
        // The checks below do not stop the loop, so the case name is needed to tell which edit a
        // failure belongs to.
        SCOPED_TRACE(c.name);
        test::write_text(dir / "cal.toml", replaced(good, c.from, c.to));
        const auto r = calibrate({"cal.toml", "--output-dir", "out"}, dir.path());
        // Status 2 is the refusal of bad input, distinct from 4, which the penalty test expects
        // when a calibration ran but found no objective.
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
}

// Calls the reader and the mapping directly, without starting the program. Values are compared
// with == on purpose: a start or bound that came back one bit off would be a different parameter
// value from the one in the file.
TEST(CalibrationFile, MapsTheUnitCubeOntoTheBoundsWithTheStartAndTheUpperBoundExact) {
    test::TempDir dir("calmap");
    test::write_text(dir / "cal.toml",
                     replaced(calibration_file(), "upper = 0.96\n", "upper = 0.96\nstart = 0.9413\n"));
    const workflow::CalibrationFile cf = workflow::read_calibration_file(dir / "cal.toml");
    ASSERT_EQ(cf.free.size(), 2u);
    // The file gives credit.M no start, so the value comes from the base calibration; it has to
    // lie inside [0.6, 0.9], as the "base value outside" case shows.
    EXPECT_EQ(cf.free[1].start, 0.75);  // the base calibration's M
    EXPECT_EQ(cf.params.max_iter, 1);
    // The file does not set searches_at_once; the expected 2 equals its local_searches.
    EXPECT_EQ(cf.search.searches_at_once, 2u);
    // Returns key and value pairs in the order of the `[[free]]` blocks, so index 0 is beta[1] and
    // index 1 is credit.M.
    const auto at = [&](std::vector<double> u) { return workflow::free_values(cf, u); };
    // On the unit interval this start is (0.9413 - 0.92) / 0.04 = 0.5325, and mapping that back by
    // plain arithmetic could miss 0.9413 in the last bit.
    EXPECT_EQ(at(cf.start_u)[0].second, 0.9413);
    EXPECT_EQ(at(cf.start_u)[1].second, 0.75);
    // The plain formula lower + 1 * (upper - lower) need not give `upper` exactly in floating
    // point, hence the separate check at 1.
    EXPECT_EQ(at({1.0, 1.0})[0].second, 0.96);
    EXPECT_EQ(at({1.0, 1.0})[1].second, 0.9);
    EXPECT_EQ(at({0.0, 0.5})[0].second, 0.92);
    // Written as the formula rather than as 0.75, so that both sides round in the same way.
    EXPECT_EQ(at({0.0, 0.5})[1].second, 0.6 + 0.5 * (0.9 - 0.6));
    EXPECT_EQ(at({0.0, 0.5})[1].first, "credit.M");
    // The objective: weight * ((model - target) / target)^2, summed.
    const double d1 = (0.63 - 0.7) / 0.7, d2 = (0.8 - 1.0) / 1.0;
    // With these figures d1 is -0.1 and d2 is -0.2, so the sum is about 0.01 + 2 * 0.04 = 0.09.
    // The first target names no weight in the file and counts with weight 1.
    EXPECT_EQ(workflow::objective(cf, {0.63, 0.8}), 1.0 * (d1 * d1) + 2.0 * (d2 * d2));
}

// The figures of summary.json a trace row holds, by target.
std::map<std::string, double> summary_figures(const fs::path& folder) {
    // Element 0 of each array is patience type 1. The map's keys are the figure names of the
    // calibration file, which are also column names of the trace, so callers can look up one by
    // the other.
    const json s = json::parse(test::read_text(folder / "summary.json"));
    return {{"ownership_rate_type1", s["by_patience_type"]["ownership_rate"][0].get<double>()},
            {"debt_type1", s["by_patience_type"]["debt_outstanding"][0].get<double>()}};
}

// Three invocations share the folder `out`: one stopped by SIGINT, one killed, one left to finish.
// Later checks compare its trace with that of a calibration run in one go in `fresh`, so the order
// of the blocks matters.
TEST(Calibrate, AKilledCalibrationResumesWithoutRunningItsFinishedPointsAndBestTomlRepeatsTheBest) {
    test::TempDir dir("calrun");
    test::write_text(dir / "cal.toml", calibration_file());
    const fs::path out = dir / "out", points = out / "points";

    // One run at a time. Stopped by SIGINT while the second point runs: the
    // record says so.
    {
        // With one job the points finish one after another, so "one finished, one under way" is a
        // definite moment. With several jobs, more than one could finish between two looks at the
        // folder.
        test::Background b({"calibrate", "cal.toml", "--output-dir", "out", "--jobs", "1"}, dir.path());
        // Both conditions are needed: the finished point gives the resume something to reuse, and
        // the run under way ensures the signal lands in the middle of a point.
        ASSERT_TRUE(test::wait_for(b, [&] {
            return test::folders_with(points, "exit.json") == 1 && test::a_run_under_way(points);
        })) << b.output();
        b.signal(SIGINT);
        // 128 + 2, the number of SIGINT.
        EXPECT_EQ(b.wait(), 130) << b.output();
        EXPECT_NE(b.output().find("calibrate: stopped by SIGINT"), std::string::npos) << b.output();
        const json j = json::parse(test::read_text(out / "calibration.json"));
        EXPECT_EQ(j["status"], "stopped");
        EXPECT_EQ(j["evaluations"], 0);  // the global batch did not end
    }
    // Started again and killed (SIGKILL: no chance to tidy up) while the
    // third point runs.
    {
        test::Background b({"calibrate", "cal.toml", "--output-dir", "out", "--jobs", "1"}, dir.path());
        // Two finished points here means the first was kept and the interrupted second was run
        // again to its end; the third is the one cut off.
        ASSERT_TRUE(test::wait_for(b, [&] {
            return test::folders_with(points, "exit.json") == 2 && test::a_run_under_way(points);
        })) << b.output();
        b.signal(SIGKILL);
        EXPECT_EQ(b.wait(), 128 + SIGKILL);
    }
    // The modification times of the finished summaries are the evidence that a resume leaves them
    // alone, as a point run again would write its summary anew.
    std::map<fs::path, fs::file_time_type> finished;
    // The point cut off by SIGKILL may have a folder too, but without exit.json it does not count
    // as finished and must be run again.
    for (const auto& e : fs::directory_iterator(points))
        if (fs::exists(e.path() / "exit.json"))
            finished[e.path()] = fs::last_write_time(e.path() / "summary.json");
    // Without this, an empty map would let the check of the times below pass without testing
    // anything.
    ASSERT_EQ(finished.size(), 2u);

    // The global batch is the start and 4 Sobol points, 5 in all. Two were finished by the earlier
    // invocations, which leaves 3.
    auto r = calibrate({"cal.toml", "--output-dir", "out"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("calibrate: 5 points, 2 with a complete result, 3 to run"), std::string::npos)
        << r.out;
    for (const auto& [folder, time] : finished)
        EXPECT_EQ(fs::last_write_time(folder / "summary.json"), time);

    // The trace: every evaluation with its point's figures exactly, and the
    // objective computed from them.
    const std::string csv = test::read_text(out / "calibration.csv");
    EXPECT_EQ(csv.substr(0, csv.find('\n')),
              "evaluation,stage,search,round,point_id,preferences.beta[1],credit.M,status,objective,"
              "ownership_rate_type1,debt_type1,repeat_of,build");
    // There can be more rows than the 9 runs, because an evaluation that repeats an earlier point
    // gets a row but no new run. The lower bound also protects the fixed row indexes used below.
    const std::vector<test::Row> rows = test::csv_table(out / "calibration.csv");
    ASSERT_GE(rows.size(), 9u);
    // Counts, by point, the rows that are not marked as repeats.
    std::map<std::string, size_t> distinct;
    double lowest = 1e300;
    for (const test::Row& row : rows) {
        const auto& c = row.cell;
        SCOPED_TRACE(c.at("evaluation"));
        EXPECT_EQ(c.at("status"), "ok");
        const fs::path folder = points / c.at("point_id");
        const auto figures = summary_figures(folder);
        for (const auto& [figure, value] : figures) EXPECT_EQ(real(c.at(figure)), value) << figure;
        const double d1 = (real(c.at("ownership_rate_type1")) - 0.7) / 0.7;
        const double d2 = (real(c.at("debt_type1")) - 1.0) / 1.0;
        // Same expression and order of operations as the objective itself, so exact equality is a
        // fair demand.
        EXPECT_EQ(real(c.at("objective")), 1.0 * (d1 * d1) + 2.0 * (d2 * d2));
        // The point's parameter file holds the trial's values.
        const std::string params = test::read_text(folder / "params.toml");
        // The cell is searched for as text, so the trace and the parameter file must spell a
        // number alike. The newline at the end keeps 0.75 from matching 0.7512; for beta the comma
        // does so, as the array has a second element that is not free.
        EXPECT_NE(params.find("M = " + c.at("credit.M") + "\n"), std::string::npos);
        EXPECT_NE(params.find("beta = [" + c.at("preferences.beta[1]") + ", "), std::string::npos);
        if (c.at("repeat_of").empty()) ++distinct[c.at("point_id")];
        lowest = std::min(lowest, real(c.at("objective")));
    }
    EXPECT_EQ(distinct.size(), 9u);  // the budget
    // A point evaluated twice without a repeat_of entry would give 2 here.
    for (const auto& [id, n] : distinct) EXPECT_EQ(n, 1u) << id;
    EXPECT_EQ(rows[0].cell.at("stage"), "start");
    EXPECT_EQ(rows[0].cell.at("credit.M"), "0.75");
    // Rows 0 to 4 are the global batch, so row 5 is the first evaluation of a local search.
    EXPECT_EQ(rows[5].cell.at("stage"), "local");
    EXPECT_EQ(rows[5].cell.at("round"), "1");
    EXPECT_FALSE(rows[5].cell.at("repeat_of").empty());  // a local search starts at its seed

    const json j = json::parse(test::read_text(out / "calibration.json"));
    EXPECT_EQ(j["status"], "complete");
    EXPECT_EQ(j["runs"], 9);
    // The cost of all three invocations: the stopped one, the killed one
    // (as far as its record went) and this one; each run that ended counted
    // once.
    ASSERT_EQ(j["invocations"].size(), 3u);
    std::vector<std::string> ended;
    std::vector<int> ran;
    double wall = 0;
    for (const json& v : j["invocations"]) {
        ended.push_back(v["ended"]);
        ran.push_back(v["runs"]);
        wall += v["wall_seconds"].get<double>();
    }
    EXPECT_EQ(ended, (std::vector<std::string>{"stopped", "killed", "complete"}));
    // One point finished in the stopped invocation and one more in the killed one. The last ran
    // the 3 global points left and 4 new local ones: 1 + 1 + 7 = 9, the budget.
    EXPECT_EQ(ran, (std::vector<int>{1, 1, 7}));
    EXPECT_EQ(j["total_runs"], 9);
    EXPECT_EQ(j["runs_now"], 7);
    // A sum of doubles may differ in the last bits with the order of adding, so this comparison
    // allows a few units of rounding where the others demand equality.
    EXPECT_DOUBLE_EQ(j["total_wall_seconds"].get<double>(), wall);
    EXPECT_EQ(j["wall_seconds"], j["invocations"][2]["wall_seconds"]);
    // SIGKILL cannot be caught, so a time above zero shows that the record is updated during the
    // run and not just at its end.
    EXPECT_GT(j["invocations"][1]["wall_seconds"].get<double>(), 0.0);
    EXPECT_EQ(j["counts"], json({{"complete", 9}, {"failed", 0}, {"incomplete", 0}, {"pending", 0}}));
    EXPECT_EQ(j["evaluations"], rows.size());
    EXPECT_EQ(j["trace"].size(), rows.size());
    EXPECT_EQ(j["best"]["objective"].get<double>(), lowest);
    EXPECT_EQ(j["local_searches"].size(), 2u);
    const std::string best_id = j["best"]["point_id"];
    EXPECT_NE(
        r.out.find("the best point is evaluation " + std::to_string(j["best"]["evaluation"].get<int>())),
        std::string::npos)
        << r.out;

    // best.toml runs as it is and repeats the best point exactly.
    r = test::run_process(
        {test::olgsim_binary().string(), "--config", (out / "best.toml").string(), "--input-dir",
         (test::source_dir() / "data").string(), "--output-dir", (dir / "best").string()},
        dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // Both files are compared as text, so best.toml has to lead to the very same full set of
    // parameters as the best point's own run.
    EXPECT_EQ(test::read_text(dir / "best" / "config_used.toml"),
              test::read_text(points / best_id / "params.toml"));
    EXPECT_EQ(summary_figures(dir / "best"), summary_figures(points / best_id));
    const json a = json::parse(test::read_text(dir / "best" / "summary.json"));
    const json b = json::parse(test::read_text(points / best_id / "summary.json"));
    // The model results are compared part by part; the summaries as whole files are not required
    // to be equal.
    for (const char* part : {"window_means", "by_patience_type", "capital_rule_accuracy"})
        EXPECT_EQ(a[part], b[part]) << part;
    for (size_t i = 0; i < j["best"]["moments"].size(); ++i)
        EXPECT_EQ(
            j["best"]["moments"][i]["model"].get<double>(),
            summary_figures(dir / "best").at(j["best"]["moments"][i]["figure"].get<std::string>()));

    // The resumed calibration ends as an uninterrupted one (whose global
    // batch and rounds have threads of their own, and whose points keep
    // only their summaries), and the same command again runs nothing and
    // writes the same trace.
    r = calibrate({"cal.toml", "--output-dir", "fresh", "--threads-per-run", "2", "--threads-per-search", "3",
                   "--keep", "summary"},
                  dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Equal text means that neither the interruptions nor the number of threads changed a figure,
    // the order of the evaluations or the path of the searches.
    EXPECT_EQ(test::read_text(dir / "fresh" / "calibration.csv"), csv);
    EXPECT_NE(r.out.find("calibrate: 5 points, 0 with a complete result, 5 to run on the local backend, 2 threads each"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("to run on the local backend, 3 threads each"), std::string::npos) << r.out;
    // Guards against a batch that ignores both thread options and falls back to one thread.
    EXPECT_EQ(r.out.find("to run on the local backend, 1 thread each"), std::string::npos) << r.out;
    for (const auto& e : fs::directory_iterator(dir / "fresh" / "points")) {
        // Compared as a whole set, so a file that is missing and a file that should have been
        // dropped both fail.
        std::set<std::string> names;
        for (const auto& f : fs::directory_iterator(e.path())) names.insert(f.path().filename().string());
        EXPECT_EQ(names, (std::set<std::string>{"params.toml", "config_used.toml", "summary.json", "summary.txt",
                                                "iterations.csv", "exit.json", "olgsim.log"}))
            << e.path();
    }
    r = calibrate({"cal.toml", "--output-dir", "out"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(", 0 run now, in"), std::string::npos) << r.out;
    EXPECT_EQ(test::read_text(out / "calibration.csv"), csv);

    // Another calibration file in the folder only with --resume.
    test::write_text(dir / "other.toml", replaced(calibration_file(), "value = 0.7", "value = 0.65"));
    // The changed target would leave the model runs themselves valid but alter each objective, so
    // the folder's trace would no longer match the file. The command refuses and names the option.
    r = calibrate({"other.toml", "--output-dir", "out"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--resume"), std::string::npos) << r.err;
}

TEST(Calibrate, RunsThatDoNotConvergeArePenalisedAndLeaveNoBestPoint) {
    test::TempDir dir("calpen");
    // One iteration can never pass the forecast criterion.
    std::string text = calibration_file("max_iter = 1\ncriterion = \"forecast\"\n");
    // Start plus 2 Sobol points make 3 evaluations, which is also the budget set below, so the
    // global batch uses it up.
    text =
        replaced(text, "sobol_points = 4\nlocal_searches = 2", "sobol_points = 2\nlocal_searches = 1");
    test::write_text(dir / "cal.toml",
                     replaced(text, "max_evaluations = 9", "max_evaluations = 3\npenalty = 50"));
    const auto r = calibrate({"cal.toml", "--output-dir", "out"}, dir.path());
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    EXPECT_NE(r.out.find("no evaluation gave an objective"), std::string::npos) << r.out;
    const std::vector<test::Row> rows = test::csv_table(dir / "out" / "calibration.csv");
    ASSERT_EQ(rows.size(), 3u);
    for (const test::Row& row : rows) {
        EXPECT_EQ(row.cell.at("status"), "not_converged");
        // Compared as text: the penalty stands in the objective column in place of a computed
        // value, printed without decimals.
        EXPECT_EQ(row.cell.at("objective"), "50");
        EXPECT_FALSE(row.cell.at("debt_type1").empty());  // the figures are kept
    }
    const json j = json::parse(test::read_text(dir / "out" / "calibration.json"));
    // A status of its own, since the calibration did run to its end and yet has no best point to
    // report.
    EXPECT_EQ(j["status"], "no objective");
    EXPECT_TRUE(j["best"].is_null());
    EXPECT_NE(j["trace"][0]["why"].get<std::string>().find(
                  "did not converge under its stopping rule in 1 iteration"),
              std::string::npos);
    EXPECT_TRUE(j["local_searches"].empty());
    EXPECT_FALSE(fs::exists(dir / "out" / "best.toml"));
}

TEST(Calibrate, EachStageSharesTheFreeCpusAmongItsRunsAtOnce) {
    // `slots` limits the runs at once and `most` the threads of one run; 0 means no limit for
    // either. The runs at once are the smaller of `count` and `slots`, and the free CPUs are
    // divided among them, rounding down: 15 / 4 gives 3. Then 64 / 2 = 32 is cut to 16 by `most`,
    // and 2 / 4 = 0 is raised to 1. Both results are at least 1, even with nothing to run.
    struct Case {
        size_t free, slots, count;
        int most;
        size_t at_once;
        int threads;
    } const cases[] = {
        {15, 0, 4, 0, 4, 3},     // a round of 4 local searches on 15 CPUs
        {15, 0, 25, 0, 25, 1},   // the global batch: every task at once, one CPU each
        {15, 15, 25, 0, 15, 1},  // ... at most one run a core here
        {15, 3, 25, 0, 3, 5},    // an array throttled to 3 tasks at once
        {15, 0, 1, 0, 1, 15},    // a single point takes every CPU
        {64, 0, 2, 16, 2, 16},   // ... but never more than one node has
        {2, 0, 4, 0, 4, 1},      // fewer free CPUs than points: one thread each
        {0, 0, 0, 0, 1, 1},      // nothing free, nothing to run
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.free) + " CPUs, " + std::to_string(c.count) + " points");
        const workflow::BatchSize b = workflow::sized_to(c.free, c.slots, c.count, c.most);
        EXPECT_EQ(b.at_once, c.at_once);
        EXPECT_EQ(b.threads, c.threads);
    }
}

class CalibrateSlurm : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test body from running, so a machine without Slurm reports the
    // test as skipped, not failed. An empty reason means that a cluster is available.
    void SetUp() override {
        const std::string why = test::slurm_unavailable();
        if (!why.empty()) GTEST_SKIP() << "no Slurm cluster could be started here: " << why;
    }
};

TEST_F(CalibrateSlurm, TheTraceEqualsTheLocalBackendsByteForByte) {
    test::TempDir dir("calslurm");
    test::write_text(dir / "cal.toml", calibration_file());
    // The local result is the yardstick for both the attached and the detached Slurm calibration
    // below, so the test stops if it fails.
    auto local = calibrate({"cal.toml", "--output-dir", "local"}, dir.path());
    ASSERT_EQ(local.status, 0) << local.out << local.err;
    auto slurm = calibrate({"cal.toml", "--output-dir", "slurm", "--backend", "slurm"}, dir.path());
    ASSERT_EQ(slurm.status, 0) << slurm.out << slurm.err;
    EXPECT_NE(slurm.out.find("calibrate: submitted job"), std::string::npos) << slurm.out;
    EXPECT_EQ(test::read_text(dir / "slurm" / "calibration.csv"),
              test::read_text(dir / "local" / "calibration.csv"));
    EXPECT_EQ(test::read_text(dir / "slurm" / "best.toml"),
              test::read_text(dir / "local" / "best.toml"));
    // One script per submission, kept.
    size_t submissions = 0;
    // Advancing by one character after each hit keeps the search from finding the same message
    // again.
    for (size_t at = 0; (at = slurm.out.find("calibrate: submitted job", at)) != std::string::npos; ++at)
        ++submissions;
    // The global batch and the local rounds are submitted separately, so a complete search needs
    // more than one job.
    ASSERT_GT(submissions, 1u);
    for (size_t n = 1; n <= submissions; ++n) {
        const fs::path script = dir / "slurm" / "slurm" / ("sweep-" + std::to_string(n) + ".sbatch");
        EXPECT_NE(test::read_text(script).find("#SBATCH --job-name=olgsim-calibrate\n"), std::string::npos)
            << script;
    }
    // Together with the loop above this shows that the scripts are numbered from 1 without gaps
    // and that none exists beyond the submissions announced.
    EXPECT_FALSE(fs::exists(dir / "slurm" / "slurm" / ("sweep-" + std::to_string(submissions + 1) + ".sbatch")));

    // The rounds' threads are checked against the partition, as the global
    // batch's are, before anything is written.
    const auto big = calibrate({"cal.toml", "--output-dir", "big", "--backend", "slurm", "--threads-per-search", "100000"},
                               dir.path());
    EXPECT_EQ(big.status, 2) << big.out << big.err;
    EXPECT_NE(big.err.find("--threads-per-search 100000: the nodes of partition"), std::string::npos) << big.err;
    EXPECT_FALSE(fs::exists(dir / "big"));

    // Detached: a one-CPU driver job runs the same search and writes the
    // same trace; `olgsim status` follows it, and no other driver may run
    // in the folder meanwhile.
    const auto d = calibrate({"cal.toml", "--output-dir", "det", "--backend", "slurm", "--detach"}, dir.path());
    ASSERT_EQ(d.status, 0) << d.out << d.err;
    // The first line of driver.txt is the job number, which the messages checked below must
    // repeat.
    std::string driver = test::read_text(dir / "det" / "slurm" / "driver.txt");
    driver = driver.substr(0, driver.find('\n'));
    EXPECT_NE(d.out.find("calibrate: submitted driver job " + driver + " (one CPU)"), std::string::npos) << d.out;
    EXPECT_NE(test::read_text(dir / "det" / "slurm" / "driver-1.sbatch").find("#SBATCH --cpus-per-task=1\n"),
              std::string::npos);
    // Comes straight after the submission, while the driver job is still pending or running; once
    // it has ended there would be nothing to refuse.
    const auto second = calibrate({"cal.toml", "--output-dir", "det", "--backend", "slurm"}, dir.path());
    EXPECT_EQ(second.status, 2) << second.out << second.err;
    EXPECT_NE(second.err.find("the detached driver job " + driver), std::string::npos) << second.err;
    std::string st;
    // Bounds the wait for the driver. If the time runs out the loop just ends, and the check of
    // the status text after it fails and prints the last answer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    do {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const auto r = test::run_process({test::olgsim_binary().string(), "status", "det"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        st = r.out;
        // Checked at each poll, so `olgsim status` must recognise the folder as a calibration from
        // the start, even before the driver has begun its work.
        ASSERT_NE(st.find("a calibration"), std::string::npos) << st;
    } while (st.find("driver job " + driver + ": no task pending or running") == std::string::npos &&
             std::chrono::steady_clock::now() < deadline);
    // A driver that failed would also have no task left, so the end of the job alone does not
    // prove success.
    EXPECT_NE(st.find("calibration.json says complete"), std::string::npos) << st;
    EXPECT_EQ(test::read_text(dir / "det" / "calibration.csv"), test::read_text(dir / "local" / "calibration.csv"));
    EXPECT_EQ(test::read_text(dir / "det" / "best.toml"), test::read_text(dir / "local" / "best.toml"));
    const json dj = json::parse(test::read_text(dir / "det" / "calibration.json"));
    // The submitting command and the refused second one must leave no entry of their own; the
    // driver's search is the single invocation, and it accounts for all 9 runs.
    ASSERT_EQ(dj["invocations"].size(), 1u);
    EXPECT_EQ(dj["invocations"][0]["backend"], "slurm");
    EXPECT_EQ(dj["total_runs"], 9);
}

}  // namespace
}  // namespace olg
