/*
 * Turns the results of a finished model run into one Summary value and renders it twice, as JSON
 * and as plain text. write_summary drives the path: make_summary gathers and derives the figures
 * from the last iteration and the simulated series, and the two renderers read that one value, so
 * both files tell the same story. The accuracy and mean functions check their series and window
 * first, then work on the periods asked for. Periods count from 1 throughout while vectors count
 * from 0, so period t is element t - 1. StageClock stands apart and supplies the stage times that
 * the summary later lists.
 */
#include "driver/summary.hpp"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "driver/headline_figures.hpp"
#include "equilibrium/iteration_output.hpp"
#include "io/errors.hpp"

namespace olg {

namespace {

using nlohmann::ordered_json;

// Every series holds as many periods as the state path, which holds at
// least one.
void need_periods(const std::vector<double>& v, const char* name, const std::vector<int>& states) {
    // The state path sets the expected length, so an empty series would pass against an empty
    // path; callers run need_states first to rule that out.
    if (v.size() != states.size())
        throw std::invalid_argument(std::string("summary: series ") + name + " holds " +
                                    std::to_string(v.size()) + " periods, not " +
                                    std::to_string(states.size()));
}

void need_states(const std::vector<int>& s) {
    if (s.empty()) throw std::invalid_argument("summary: the state path holds no period");
}

// Both ends belong to the window, and lowest is 2 where the caller also reads the period before
// the first one. With 100 periods and lowest 2, the window 2..100 passes, while 1..100, 2..101 and
// 50..49 throw. Refusing first > last means that an accepted window holds at least one period.
void need_window(int first, int last, int lowest, const std::vector<int>& states) {
    const int periods = static_cast<int>(states.size());
    if (first < lowest || last > periods || first > last)
        throw std::invalid_argument("summary: periods " + std::to_string(first) + ".." +
                                    std::to_string(last) + " are not inside " +
                                    std::to_string(lowest) + ".." + std::to_string(periods));
}

// Period t of a series (element t - 1).
double at(const std::vector<double>& v, int t) { return v[static_cast<size_t>(t - 1)]; }

// Checks the state before it serves as an index into a table of NAGG entries. The period t itself
// is not checked here, so the caller must have passed its window through need_window.
int state_at(const std::vector<int>& s, int t) {
    const int a = s[static_cast<size_t>(t - 1)];
    if (a < 1 || a > NAGG)
        throw std::invalid_argument("summary: aggregate state " + std::to_string(a) +
                                    " of period " + std::to_string(t) + " is not in 1..7");
    return a;
}

// Periods start..last of a period series and the state path.
CapitalPath window(const std::vector<double>& totK, const std::vector<int>& agg_state, int start,
                   int last) {
    // Both ends count: start 5 and last 8 give from = 4 and n = 4, which are elements 4..7. The
    // spans view the caller's vectors instead of copying them, so the vectors must outlive the
    // result. subspan does not check its range, so need_window has to come first.
    const size_t from = static_cast<size_t>(start - 1), n = static_cast<size_t>(last - start + 1);
    return {std::span(totK).subspan(from, n), std::span(agg_state).subspan(from, n), start};
}

// The separate declaration carries the attribute that lets the compiler check the arguments
// against the format string: the format is parameter 1 and the values start at parameter 2.
std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* f, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, f);
    // vsnprintf stops at the size of the buffer, so one call yields at most 511 characters and a
    // longer result is cut. Build long text from several calls, a line or so at a time.
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// Every number of the summary must be finite.
void check_finite(const ordered_json& j, const std::string& where) {
    // The library writes a NaN or an infinity as null without complaint, so a broken figure would
    // slip into the file unnoticed if it were not stopped here. A null put in on purpose is not a
    // float and passes.
    if (j.is_number_float() && !std::isfinite(j.get<double>()))
        throw ModelError("summary.json: " + where + " is not a finite number");
    // The path grows by the key in an object and by the index from 0 in an array, so an error can
    // name a place such as /equilibrium/iterations/0/distance.
    if (j.is_object())
        for (const auto& el : j.items()) check_finite(el.value(), where + "/" + el.key());
    if (j.is_array())
        for (size_t i = 0; i < j.size(); ++i) check_finite(j[i], where + "/" + std::to_string(i));
}

ordered_json accuracy_json(const ForecastAccuracy& a) {
    // A braced list whose items are all pairs starting with a string becomes a JSON object, and
    // ordered_json keeps the order in which the pairs stand here.
    return {{"first_period", a.first_period},
            {"last_period", a.last_period},
            {"mean_abs_pct_error", a.mean_abs_pct_error},
            {"max_abs_pct_error", a.max_abs_pct_error},
            {"max_at_period", a.max_at_period}};
}

// The two rules share one layout and differ just in the key of their coefficients, which the
// caller passes as coefK or coefL.
ordered_json fit_json(const RuleFit& f, const char* coef_name) {
    return {{coef_name, f.coef},       {"Rsquared", f.Rsquared}, {"SSE", f.SSE},
            {"SST", f.SST},            {"standard_error", f.standard_error},
            {"rsquared_centred", f.rsquared_centred}};
}

// Writes figure `f` at its place in the summary. Two figures, or a figure
// and another entry, never share a place.
void put_figure(ordered_json& j, const HeadlineFigure& f, const FigureValue& v) {
    const ordered_json::json_pointer at(f.pointer);
    // contains looks the place up without creating it, so the test does not fill the place itself.
    // A clash means that the table of figures and the layout built in summary_json disagree, which
    // no input data can cause, hence a logic_error.
    if (j.contains(at))
        throw std::logic_error(std::string("summary.json: headline figure ") + f.name + " is placed at " +
                               f.pointer + ", which already holds a value");
    // Visiting the variant hands over the value in the type it holds, so a whole number or a flag
    // is not turned into a floating-point number on the way. Assigning through the pointer creates
    // missing parent objects.
    std::visit([&](const auto& x) { j[at] = x; }, v);
}

}  // namespace

// Both clocks start at construction, so the first lap covers the time since then. The steady clock
// is used because changes to the system time do not move it.
StageClock::StageClock() : wall_(std::chrono::steady_clock::now()), cpu_(std::clock()) {}

// Returns the time since the previous lap, or since construction for the first. Both clocks are
// read before any other work, and the same readings become the start of the next lap, so laps join
// without a gap: calls 2 s and 5 s after construction report 2 s and 3 s.
StageTiming StageClock::lap(std::string name) {
    const auto wall = std::chrono::steady_clock::now();
    const std::clock_t cpu = std::clock();
    StageTiming st;
    st.name = std::move(name);
    st.wall_seconds = std::chrono::duration<double>(wall - wall_).count();
    // The cast comes before the division so that fractions of a second survive: 1500000 ticks at
    // 1000000 per second give 1.5. With several threads at work this can exceed the wall time.
    st.cpu_seconds = static_cast<double>(cpu - cpu_) / CLOCKS_PER_SEC;
    wall_ = wall;
    cpu_ = cpu;
    return st;
}

// Reads the path from index 1 of the panel alone and keeps the aggregate part of each combined
// state. That holds for the whole panel as long as everyone in it shares the aggregate state of a
// period.
std::vector<int> aggregate_states(const Panel& panel, const Chains& ch) {
    std::vector<int> s(static_cast<size_t>(panel.length.periods));
    for (int t = 1; t <= panel.length.periods; ++t) s[static_cast<size_t>(t - 1)] = ch.a_of_s(panel.state_sim(1, t));
    return s;
}

ForecastAccuracy one_step_accuracy(const std::array<double, NCOEF>& coefK,
                                   const std::vector<double>& totK,
                                   const std::vector<int>& agg_state, int first, int last) {
    // The order of the checks matters: the path must not be empty before its length can serve as
    // the measure for the series, and the window is then tested against that length.
    need_states(agg_state);
    need_periods(totK, "totK", agg_state);
    need_window(first, last, 2, agg_state);
    // The forecast for a period starts from the capital of the period before, so the window opens
    // one period early, which is why need_window asks for first to be at least 2. For 2..10 the
    // path passed on covers periods 1..10.
    return one_step_errors(coefK, window(totK, agg_state, first - 1, last));
}

// Returns a vector as long as the state path, with the forecasts at their own periods and 0
// elsewhere. With 6 periods, start 3 and last 5, elements 2..4 are filled and elements 0, 1 and 5
// stay 0. Those zeros mean that no forecast was made, not that capital is zero.
std::vector<double> dynamic_forecast(const std::array<double, NCOEF>& coefK,
                                     const std::vector<double>& totK,
                                     const std::vector<int>& agg_state, int start, int last) {
    need_states(agg_state);
    need_periods(totK, "totK", agg_state);
    need_window(start, last, 1, agg_state);
    const std::vector<double> path = dynamic_path(coefK, window(totK, agg_state, start, last));
    std::vector<double> d(agg_state.size(), 0.0);
    // The copy relies on the path having no more elements than the window has periods; need_window
    // has made sure that such a window fits into d.
    std::copy(path.begin(), path.end(), d.begin() + (start - 1));
    return d;
}

ForecastAccuracy dynamic_accuracy(const std::array<double, NCOEF>& coefK,
                                  const std::vector<double>& totK,
                                  const std::vector<int>& agg_state, int start, int last) {
    need_states(agg_state);
    need_periods(totK, "totK", agg_state);
    // The start period may be 1 here, since the path is seeded with that period's own capital and
    // needs nothing from before it.
    need_window(start, last, 1, agg_state);
    return dynamic_errors(coefK, window(totK, agg_state, start, last));
}

ForecastAccuracy labour_accuracy(const std::array<double, NCOEF>& coefL, const std::vector<double>& totK,
                                 const std::vector<double>& totL, const std::vector<int>& agg_state, int first,
                                 int last) {
    need_states(agg_state);
    need_periods(totK, "totK", agg_state);
    need_periods(totL, "totL", agg_state);
    need_window(first, last, 2, agg_state);
    // Cuts the labour series to the same periods as the capital window, which begins one period
    // early. For first 5 and last 8, from is 3 and n is 5, so both cover periods 4..8 and element
    // i means the same period in each. Change the two cuts together.
    const size_t from = static_cast<size_t>(first - 2), n = static_cast<size_t>(last - first + 2);
    return rule_errors(coefL, window(totK, agg_state, first - 1, last), std::span(totL).subspan(from, n));
}

WindowMeans window_means(const Params& p, const Vec1<double, NAGG>& Ags, const SummarySeries& s,
                         const std::vector<int>& agg_state, int first, int last) {
    need_states(agg_state);
    // The pairs hold pointers, so no series is copied, and the name goes into the error if a
    // length is wrong. A further series read in the loop below belongs in this list, because at
    // does not check its index.
    for (const auto& [v, name] : {std::pair{&s.totK, "totK"}, std::pair{&s.totL, "totL"},
                                  std::pair{&s.totC, "totC"}, std::pair{&s.interest, "interest"},
                                  std::pair{&s.wage, "wage"}, std::pair{&s.hprice, "hprice"}})
        need_periods(*v, name, agg_state);
    need_window(first, last, 2, agg_state);
    // The sums build up in the members of m itself, so these have to start at zero.
    WindowMeans m;
    m.first_period = first;
    m.last_period = last;
    for (int t = first; t <= last; ++t) {
        const double K_start = at(s.totK, t - 1);  // the capital production uses in period t
        // Output is not among the series and is rebuilt from the production function with the
        // state and labour of period t. It needs the capital of t - 1, hence the lowest first
        // period of 2.
        const double Y = Ags(state_at(agg_state, t)) * std::pow(K_start, p.ALPHA) *
                         std::pow(at(s.totL, t), 1.0 - p.ALPHA);
        m.capital += at(s.totK, t);
        m.labour += at(s.totL, t);
        m.output += Y;
        // This is a mean of ratios, which in general differs from the ratio of the means. Capital
        // of 2 and 12 with output of 1 and 3 gives (2 + 4) / 2 = 3, whereas 14 / 4 is 3.5. The
        // capital mean also differs in timing, since it takes the capital of period t itself.
        m.K_over_Y += K_start / Y;
        m.consumption += at(s.totC, t);
        m.interest += at(s.interest, t);
        m.wage += at(s.wage, t);
        m.hprice += at(s.hprice, t);
    }
    // Both ends count, so 101..200 gives 100. The window check keeps n at 1 or more, so the
    // division below cannot be by zero.
    const double n = last - first + 1;
    // Divides the sums in place through pointers. A mean added to the loop above must be added
    // here too, or it stays a sum.
    for (double* x : {&m.capital, &m.labour, &m.output, &m.K_over_Y, &m.consumption, &m.interest,
                      &m.wage, &m.hprice})
        *x /= n;
    return m;
}

Summary make_summary(const SummaryInputs& in) {
    // The figures below come from the last iteration, and calling back() on an empty history is
    // undefined.
    if (in.eq.history.empty()) throw std::invalid_argument("summary: the loop ran no iteration");
    const IterationRecord& last = in.eq.history.back();
    Summary s;
    s.build = this_build();
    s.inputs = in.inputs;
    s.num_pop = in.num_pop;
    s.iterations_run = static_cast<int>(in.eq.history.size());
    s.max_iterations = in.p.max_iter;
    s.converged = in.eq.converged;
    s.criterion = in.p.criterion;
    s.final_distance = last.step.distance;
    // The tolerance is picked by the criterion so that it is on the same scale as final_distance,
    // which the two output files show next to it.
    s.tolerance = in.p.criterion == StopCriterion::forecast ? in.p.forecast_tolerance : in.p.tolerance;
    s.history = in.eq.history;

    const SimLength n = sim_length(in.p);
    s.observations = n.observations();
    // The standard errors divide by the observations left after the coefficients are estimated.
    // With 1000 observations and 14 coefficients dof is 986, and an SSE of 9.86 gives sqrt(0.01) =
    // 0.1. There must be more observations than coefficients; otherwise the result may be infinite
    // or not a number, and check_finite then rejects the summary.
    const double dof = s.observations - NCOEF;
    // These are the coefficients the last regression estimated, not the rules that the households
    // used during that iteration, which the record holds separately in its own rules member.
    const RuleEstimate& e = last.step.estimate;
    s.capital.coef = e.rules.coefK;
    s.capital.Rsquared = e.capital.Rsquared();
    s.capital.rsquared_centred = e.capital.Rsquared_centred();
    s.capital.SSE = e.capital.SSE;
    s.capital.SST = e.capital.SST;
    s.capital.standard_error = std::sqrt(e.capital.SSE / dof);
    s.labour.coef = e.rules.coefL;
    s.labour.Rsquared = e.labour.Rsquared();
    s.labour.rsquared_centred = e.labour.Rsquared_centred();
    s.labour.SSE = e.labour.SSE;
    s.labour.SST = e.labour.SST;
    s.labour.standard_error = std::sqrt(e.labour.SSE / dof);

    // The accuracy calls take their coefficients from s, so they must come after the two rules are
    // filled in. All three run to the last simulated period and differ in where they begin.
    s.one_step = one_step_accuracy(s.capital.coef, in.series.totK, in.agg_state, one_step_first(n), n.periods);
    s.dynamic = dynamic_accuracy(s.capital.coef, in.series.totK, in.agg_state, dynamic_start(n), n.periods);
    s.labour_in_sample =
        labour_accuracy(s.labour.coef, in.series.totK, in.series.totL, in.agg_state, one_step_first(n), n.periods);
    s.beyond = in.beyond;
    // The means include period discard itself, whose output needs the capital of the period
    // before. need_window therefore throws if discard is below 2.
    s.means = window_means(in.p, in.Ags, in.series, in.agg_state, n.discard, n.periods);
    s.ownership_rate = in.series.mean_b_o;
    s.debt_outstanding = in.series.mean_b_d;
    // Chosen debt may be negative, which stands for savings; the text summary says so in its
    // label.
    s.chosen_debt = in.series.mean_b_b;
    s.consumption_floor = floor_shares(in.floors);
    s.distribution = in.distribution;
    s.irf = in.irf;
    s.profiles = in.profiles;
    s.consumption_weight = in.consumption_weight;
    s.newborns = in.newborns;
    s.entry_bequests = in.entry_bequests;
    s.stages = in.stages;
    s.period_series = in.period_series;
    return s;
}

std::string summary_json(const Summary& s) {
    ordered_json j;
    j["program"] = "olgsim";
    j["version"] = OLGSIM_VERSION;
    // An empty value is written as null so that a reader can tell unknown from known. Both arms
    // are wrapped because the conditional operator needs one common type.
    j["build"] = {{"sha256", s.build.sha256.empty() ? ordered_json(nullptr) : ordered_json(s.build.sha256)},
                  {"commit", s.build.commit.empty() ? ordered_json(nullptr) : ordered_json(s.build.commit)}};
    j["checksum_algorithm"] = "SHA-256";
    // Set to an array explicitly, so that an empty list is written as [] and not as null.
    j["inputs"] = ordered_json::array();
    for (const InputRecord& r : s.inputs)
        j["inputs"].push_back(
            {{"file", r.file}, {"path", r.path}, {"bytes", r.bytes}, {"sha256", r.sha256}});
    j["households"] = s.num_pop;

    ordered_json its = ordered_json::array();
    // Each entry holds two sets of coefficients: those the iteration started from, under the names
    // ending in _used, and those its regression estimated. Both are kept because damping can make
    // the next iteration's rules differ from the estimate.
    for (const IterationRecord& r : s.history)
        its.push_back({{"iteration", r.iteration},
                       {"minK", r.bounds.minK},
                       {"maxK", r.bounds.maxK},
                       {"RsquaredK", r.step.estimate.capital.Rsquared()},
                       {"RsquaredL", r.step.estimate.labour.Rsquared()},
                       {"distance", r.step.distance},
                       {"wall_seconds", r.wall_seconds},
                       {"coefK_used", r.rules.coefK},
                       {"coefL_used", r.rules.coefL},
                       {"coefK", r.step.estimate.rules.coefK},
                       {"coefL", r.step.estimate.rules.coefL}});
    ordered_json history = ordered_json::array();
    for (const IterationRecord& r : s.history) {
        ordered_json row;
        // The table of columns supplies both names and values, so a column added there shows up
        // here without a change to this loop.
        for (const HistoryColumn& c : history_columns()) {
            const double v = c.value(r);
            // The table hands back a double for each column, so whole numbers are cast back to be
            // written without a decimal point. An integer column must hold a finite value, since
            // casting a NaN is undefined and the final check would not see it.
            if (c.integer)
                row[c.name] = static_cast<long long>(v);
            else
                row[c.name] = v;
        }
        history.push_back(row);
    }
    // The sections in their order, each opening with what frames its
    // numbers; the headline figures go to their places (headline_figures.hpp)
    // before the rest of each section.
    j["equilibrium"] = ordered_json::object();
    j["rules"] = {{"from", "regression estimates of the last iteration"},
                  {"observations", s.observations},
                  {"regressors", NCOEF},
                  {"standard_error", "sqrt(SSE / (observations - regressors))"},
                  {"capital", fit_json(s.capital, "coefK")},
                  {"labour", fit_json(s.labour, "coefL")}};
    // one_step is complete at this point, but dynamic gets just its range of periods;
    // max_at_period and start_period are added once the headline figures are in.
    j["capital_rule_accuracy"] = {
        {"one_step", accuracy_json(s.one_step)},
        {"dynamic", {{"first_period", s.dynamic.first_period}, {"last_period", s.dynamic.last_period}}}};
    j["window_means"] = {{"first_period", s.means.first_period}, {"last_period", s.means.last_period}};
    // Created empty to hold its place, since ordered_json writes keys in the order of their first
    // insertion and not in the order in which they are filled.
    j["by_patience_type"] = ordered_json::object();
    // put_figure sees just the entries made before this loop. Keys assigned after it must avoid
    // the places of the figures, because plain assignment replaces what is there.
    for (const HeadlineFigure& f : headline_figures()) put_figure(j, f, f.of(s));

    // ordered_json keeps the entries of an object in a vector, so adding a new key to j can move
    // the others. Finish with eq and dyn before j gains another top-level key.
    ordered_json& eq = j["equilibrium"];
    eq["max_iterations"] = s.max_iterations;
    // The value of the enum is the index into the table of names, so the two must keep the same
    // order.
    eq["criterion"] = kStopCriterionNames[static_cast<size_t>(s.criterion)];
    eq["tolerance"] = s.tolerance;
    eq["iterations"] = its;
    eq["history"] = history;
    ordered_json& dyn = j["capital_rule_accuracy"]["dynamic"];
    dyn["max_at_period"] = s.dynamic.max_at_period;
    dyn["start_period"] = s.dynamic.first_period;
    j["by_patience_type"]["chosen_debt"] = s.chosen_debt;
    j["consumption_floor_share"] = s.consumption_floor.all;
    ordered_json floor_by_group = ordered_json::object();
    for (int g = 0; g < kAgeGroups; ++g)
        floor_by_group[age_group_name(g)] = s.consumption_floor.by_age_group[static_cast<size_t>(g)];
    j["consumption_floor_share_by_age_group"] = floor_by_group;
    j["period_series"] = s.period_series;
    j["labour_rule_accuracy"] = {{"in_sample", accuracy_json(s.labour_in_sample)}};
    // The labour section was assigned as a whole just above, so its out_of_sample entry has to be
    // added after that or it would be lost. Both rules get the same count of periods. Without this
    // sample the keys are absent, not null.
    if (s.beyond) {
        ordered_json cap = accuracy_json(s.beyond->capital), lab = accuracy_json(s.beyond->labour);
        cap["periods"] = s.beyond->periods;
        lab["periods"] = s.beyond->periods;
        j["capital_rule_accuracy"]["out_of_sample"] = cap;
        j["labour_rule_accuracy"]["out_of_sample"] = lab;
    }
    if (s.distribution) {
        // The whole population; a statistic that is not a number is null.
        ordered_json& dj = j["distribution"];
        for (int f = 0; f < kDistFigures; ++f)
            for (int st = 0; st < kDistStats; ++st) {
                // A statistic that does not apply to a figure gets no key at all, which sets it
                // apart from one that applies but could not be computed and is null.
                if (!dist_stat_applies(f, st)) continue;
                const double x = s.distribution->stats[static_cast<size_t>(f)][0][static_cast<size_t>(st)];
                // Indexing creates the entry as null, and it stays null unless the value is
                // finite. The reference is fetched anew in each pass because adding keys can move
                // earlier entries.
                ordered_json& v = dj[std::string(dist_figure_name[static_cast<size_t>(f)])]
                                    [std::string(dist_stat_name[static_cast<size_t>(st)])];
                if (std::isfinite(x)) v = x;
            }
    }
    if (s.irf) {
        // The responses by shock and variable, period 0 first; one that is
        // not a number is null (irf.csv holds the standard errors).
        ordered_json& ij = j["irf"];
        ij["horizon"] = s.irf->horizon;
        ij["start_dates"] = s.irf->start_dates;
        for (int sh = 0; sh < kIrfShocks; ++sh)
            ij["draws"][std::string(irf_shock_name[static_cast<size_t>(sh)])] = s.irf->draws[static_cast<size_t>(sh)];
        for (int sh = 0; sh < kIrfShocks; ++sh)
            for (int v = 0; v < kIrfVariables; ++v) {
                // A response that is not finite still takes its slot as null, so element q of the
                // array remains period q. Starting from an explicit array makes an empty path [].
                ordered_json path = ordered_json::array();
                for (const IrfEstimate& e : s.irf->at[static_cast<size_t>(sh)][static_cast<size_t>(v)])
                    path.push_back(std::isfinite(e.response) ? ordered_json(e.response) : ordered_json());
                ij["response"][std::string(irf_shock_name[static_cast<size_t>(sh)])]
                  [std::string(irf_variable_name[static_cast<size_t>(v)])] = path;
            }
    }
    if (s.profiles) {
        ordered_json& pj = j["data_profiles"];
        pj["file"] = s.profiles->file;
        // Turns a value that is not finite into null, so that a distance that could not be
        // computed does not make check_finite refuse the whole summary.
        auto number = [](double x) { return std::isfinite(x) ? ordered_json(x) : ordered_json(); };
        pj["distance"] = number(s.profiles->distance);
        for (int f = 0; f < kDistFigures; ++f) {
            // Figures the data file does not cover are left out and get no entry.
            if (!s.profiles->has_data[static_cast<size_t>(f)]) continue;
            const ProfileDistance& d = s.profiles->figure[static_cast<size_t>(f)];
            pj["figures"][std::string(dist_figure_name[static_cast<size_t>(f)])] = {
                {"points", d.points}, {"rms_difference", number(d.rms_difference)},
                {"relative_rms_difference", number(d.relative)}};
        }
    }
    if (!s.consumption_weight.empty())
        j["entry_values"] = {{"file", "entry_values.csv"},
                             {"newborns", s.newborns},
                             {"consumption_weight", s.consumption_weight}};
    if (!s.entry_bequests.empty()) {
        // Adds to the section written just above, which assigns the whole object and so must run
        // first. The chained assignment stores an empty array and binds bj to it.
        ordered_json& bj = j["entry_values"]["bequest_part"] = ordered_json::array();
        for (const EntryValue& e : s.entry_bequests)
            bj.push_back({{"type", e.type}, {"income_state", e.income_state}, {"value", e.bequest}});
    }
    j["stages"] = ordered_json::array();
    for (const StageTiming& st : s.stages)
        j["stages"].push_back({{"name", st.name},
                               {"wall_seconds", st.wall_seconds},
                               {"cpu_seconds", st.cpu_seconds}});
    // Explains the fields to readers of the JSON file; a key may name several fields. Change a
    // text together with the calculation it describes. Adjacent literals are joined as they stand,
    // so each needs its own space at the break. An item must stay a pair: a stray comma between
    // two pieces of text would turn the whole object into an array.
    j["definitions"] = {
        {"coefK, coefL",
         "K' = coefK(s) + coefK(7+s) K and L = coefL(s) + coefL(7+s) K: K is the capital a "
         "period starts with (formed in the period before), s the period's aggregate state, K' "
         "the capital formed by its end, L the period's labour; the last block of "
         "intermediate_coeffKs.txt and intermediate_coeffLs.txt"},
        {"Rsquared", "1 - SSE/SST with SST the sum of the squared dependent values (about zero)"},
        {"rsquared_centred",
         "1 - SSE/SST_c with SST_c the sum of the squared deviations of the dependent values from "
         "their mean: the share of the variation of K' or L that the rule explains"},
        {"criterion, final_distance, tolerance",
         "coefficients: the larger of the summed absolute changes of the 14 coefficients of each "
         "rule between an iteration's estimate and the rules it started from, against "
         "[iteration] tolerance; forecast: the larger of the two forecast distances, against "
         "forecast_tolerance; converged means the criterion's test passed for the last estimate"},
        {"iterations",
         "one entry per iteration: the grid bounds, the fit and the criterion's distance, with the "
         "rules the households forecast with (coefK_used, coefL_used) and the regression "
         "estimates (coefK, coefL) in full precision"},
        {"history",
         "one entry per iteration, the columns of iterations.csv: distance is the criterion's, "
         "distance_capital and distance_labour the coefficient sums, forecast_distance_* the "
         "largest relative change of the rule's forecast over the aggregate states and the "
         "iteration's capital grid, den_haan_* the dynamic forecast of the iteration's estimated "
         "capital rule over periods discard + 1..periods in percent, periods_capital_outside_grid "
         "the periods discard + 1..periods whose capital lies outside the iteration's grid, "
         "share_at_*_debt the share of household-periods discard..periods whose chosen debt is at that end of the debt "
         "grid, minK and maxK the grid bounds, gain the weight of the estimate in the damped "
         "rule"},
        {"one_step", "the rule applied to the simulated capital of the period before"},
        {"dynamic",
         "the rule iterated from the simulated capital of the start period with the realised "
         "aggregate states, fed only its own forecasts; errors in percent of simulated capital"},
        {"labour_rule_accuracy",
         "the labour rule's forecast from the simulated capital the period starts with, against "
         "the simulated labour, in percent of it; in_sample over the regression's periods"},
        {"out_of_sample",
         "the final rules on a further [accuracy] out_of_sample_periods periods simulated after "
         "the last with the final policies, from its households (with the histogram method, from "
         "its mass over the grid nodes), on a fresh aggregate history "
         "([accuracy] seed): the capital rule's dynamic forecast from the capital of the last "
         "simulated period, the labour rule's as in sample"},
        {"window_means", "means over the periods first_period..last_period of the last simulation"},
        {"output", "Ags(s) K^ALPHA L^(1-ALPHA) with the capital the period starts with and the "
                   "period's labour"},
        {"K_over_Y", "mean of the capital the period starts with over the period's output"},
        {"interest", "gross return on savings, 1 plus the net rate"},
        {"by_patience_type",
         "type 1 then type 2; means over periods discard..periods weighted by the period's age "
         "distribution (mean_b_o.txt, mean_b_d.txt, mean_b_b.txt)"},
        {"distribution",
         "with [analysis] distribution: the whole population's figures of distribution.csv, over "
         "the household-periods discard..periods of [simulation]; net_worth is the house (at 1, "
         "the price of a unit of housing in the budget) plus savings minus debt at the start of "
         "the period, "
         "financial_wealth savings minus debt, housing the house chosen or the rented housing, "
         "ltv the debt chosen over the house chosen of owners with debt, ownership the share "
         "living in their own house; shares on the Lorenz curve, households counted pro rata"},
        {"irf",
         "with [analysis] irf_horizon: the impulse responses of irf.csv, in percent of the baseline, "
         "period 0 first: the mean difference between the shocked and the baseline paths over the "
         "start dates (draws: those that admit the shock) over the baseline's mean"},
        {"data_profiles",
         "with [analysis] data_profiles: the model's age profiles (age_profiles.csv) against the "
         "data's, at the data's ages: per figure the root mean square of model minus data, and "
         "that over the root mean square of the data; distance is the mean of the figures' "
         "relative distances"},
        {"entry_values",
         "with [analysis] entry_values: the newborns of the statistics window valued in "
         "entry_values.csv, and by patience type the consumption weight W, the sum over ages of "
         "the age weight of the period utility discounted and weighted by survival, which the "
         "consumption-equivalent variation of olgsim compare divides by; with a bequest "
         "weight and the power form, bequest_part: the part of each group's mean value that the "
         "bequest term makes, which the variation holds fixed"},
        {"consumption_floor_share",
         "share of the household-periods discard..periods of [simulation] whose simulated "
         "consumption a floor on consumption raised (resources below the floor); by_age_group: "
         "within real ages "
         "20-29, ..., 80-89"},
        {"period_series",
         "the period series of the last simulation: NAME.txt holds one value per simulated period"},
        {"cpu_seconds", "processor time of the whole process, all threads"},
    };
    // Runs once the tree is complete, so that sections added above are covered without a check of
    // their own.
    check_finite(j, "");
    // dump indents by two spaces and throws if a string, such as a file path, is not valid UTF-8.
    return j.dump(2) + "\n";
}

std::string summary_text(const Summary& s) {
    std::string out = format("olgsim %s run summary\n\n", OLGSIM_VERSION);
    out += "build: " + build_text(s.build) + "\n";
    out += "inputs (SHA-256):\n";
    for (const InputRecord& r : s.inputs)
        out += format("  %-28s %8ju bytes  %s\n", r.file.c_str(), r.bytes, r.sha256.c_str());
    out += format("households: %d\n", s.num_pop);
    out += format("iterations: %d of at most %d; the forecasting rules %s "
                  "(criterion %s, final distance %.6g, tolerance %g)\n\n",
                  s.iterations_run, s.max_iterations,
                  s.converged ? "converged" : "did not converge",
                  kStopCriterionNames[static_cast<size_t>(s.criterion)], s.final_distance,
                  s.tolerance);

    out += format("forecasting rules of the last regression (%d observations):\n", s.observations);
    out += "  K' = coefK(s) + coefK(7+s) K,  L = coefL(s) + coefL(7+s) K\n";
    out += "  state     coefK(s)   coefK(7+s)     coefL(s)   coefL(7+s)\n";
    for (int k = 0; k < NAGG; ++k) {
        // The first NAGG coefficients are the intercepts by state and the next NAGG the slopes on
        // capital. For state 3, k is 2, and with 7 states the row shows elements 2 and 9.
        const size_t i = static_cast<size_t>(k), j = static_cast<size_t>(NAGG + k);
        out += format("  %5d %12.6f %12.6f %12.6f %12.6f\n", k + 1, s.capital.coef[i],
                      s.capital.coef[j], s.labour.coef[i], s.labour.coef[j]);
    }
    out += format("  capital: R^2 %.8f, centred R^2 %.6f, standard error %.6g\n", s.capital.Rsquared,
                  s.capital.rsquared_centred, s.capital.standard_error);
    out += format("  labour:  R^2 %.8f, centred R^2 %.6f, standard error %.6g\n", s.labour.Rsquared,
                  s.labour.rsquared_centred, s.labour.standard_error);
    out += "  (R^2 about zero: the share of the sum of squares of K' or L the rule explains, near 1\n"
           "   for any level; centred R^2: the share of their variation about the mean it explains)\n";
    out += format("  (standard error: sqrt(SSE / (%d - %d)))\n\n", s.observations, NCOEF);

    // This heading is appended as it is and so has a single percent sign; text that goes through
    // format has to double it.
    out += "accuracy of the capital rule (absolute error in % of simulated capital):\n";
    out += format("  one-step, periods %d..%d:                  mean %.4f  max %.4f (period %d)\n",
                  s.one_step.first_period, s.one_step.last_period, s.one_step.mean_abs_pct_error,
                  s.one_step.max_abs_pct_error, s.one_step.max_at_period);
    // The start period is also the first of the range, so first_period fills both places.
    out += format("  dynamic from period %d, periods %d..%d:  mean %.4f  max %.4f (period %d)\n\n",
                  s.dynamic.first_period, s.dynamic.first_period, s.dynamic.last_period,
                  s.dynamic.mean_abs_pct_error, s.dynamic.max_abs_pct_error,
                  s.dynamic.max_at_period);

    out += format("accuracy of the labour rule (absolute error in %% of simulated labour, from the period's "
                  "capital):\n  in sample, periods %d..%d:                 mean %.4f  max %.4f (period %d)\n",
                  s.labour_in_sample.first_period, s.labour_in_sample.last_period,
                  s.labour_in_sample.mean_abs_pct_error, s.labour_in_sample.max_abs_pct_error,
                  s.labour_in_sample.max_at_period);
    if (s.beyond) {
        const BeyondSample& b = *s.beyond;
        out += format("out of sample, %d further periods %d..%d on a fresh history:\n", b.periods,
                      b.capital.first_period, b.capital.last_period);
        out += format("  capital rule, dynamic:  mean %.4f  max %.4f (period %d)\n", b.capital.mean_abs_pct_error,
                      b.capital.max_abs_pct_error, b.capital.max_at_period);
        out += format("  labour rule:            mean %.4f  max %.4f (period %d)\n", b.labour.mean_abs_pct_error,
                      b.labour.max_abs_pct_error, b.labour.max_at_period);
    }
    out += "\n";

    const WindowMeans& m = s.means;
    out += format("means over periods %d..%d:\n", m.first_period, m.last_period);
    out += format("  capital K           %10.4f\n", m.capital);
    out += format("  labour L            %10.4f\n", m.labour);
    out += format("  output Y            %10.4f   (Ags(s) K^ALPHA L^(1-ALPHA), K of the period before)\n",
                  m.output);
    out += format("  K/Y                 %10.4f\n", m.K_over_Y);
    out += format("  consumption         %10.4f\n", m.consumption);
    out += format("  interest (gross)    %10.4f\n", m.interest);
    out += format("  wage                %10.4f\n", m.wage);
    out += format("  rental price        %10.4f\n\n", m.hprice);

    out += format("by patience type:            %10s %10s\n", "type 1", "type 2");
    // Element 0 belongs to type 1 and element 1 to type 2, here and in the two rows below.
    out += format("  %-26s %10.4f %10.4f\n", "ownership rate", s.ownership_rate[0],
                  s.ownership_rate[1]);
    out += format("  %-26s %10.4f %10.4f\n", "debt outstanding", s.debt_outstanding[0],
                  s.debt_outstanding[1]);
    out += format("  %-26s %10.4f %10.4f\n", "debt chosen (< 0: savings)", s.chosen_debt[0],
                  s.chosen_debt[1]);
    // The shares are stored as fractions and shown in percent, so 0.0125 prints as 1.2500%. The
    // range of periods is borrowed from the window means, which run over discard..periods as well.
    out += format("\nconsumption raised by a floor: %.4f%% of the household-periods %d..%d\n",
                  100.0 * s.consumption_floor.all, s.means.first_period, s.means.last_period);
    out += "  by real age:";
    for (int g = 0; g < kAgeGroups; ++g)
        out += format(" %d-%d %.4f%%", 20 + kAgesPerGroup * g, 29 + kAgesPerGroup * g,
                      100.0 * s.consumption_floor.by_age_group[static_cast<size_t>(g)]);
    out += "\n";
    if (s.distribution) {
        out += format("\ndistribution over the household-periods %d..%d:\n", s.means.first_period,
                      s.means.last_period);
        out += format("  %-18s %9s %9s %9s %9s %11s\n", "", "Gini", "top 1%", "top 10%", "bottom 50%", "mean");
        // The table covers the first four figures in the order of their index, so reordering the
        // figures changes its rows. Ownership and loan-to-value follow on a line of their own
        // because other statistics matter for them. Index 0 is again the whole population. A value
        // that is not finite is printed as it is here, where the JSON has null.
        for (int f = 0; f < 4; ++f) {
            const DistStats& d = s.distribution->stats[static_cast<size_t>(f)][0];
            out += format("  %-18s %9.4f %9.4f %9.4f %9.4f %11.4f\n",
                          std::string(dist_figure_name[static_cast<size_t>(f)]).c_str(), d[s_gini], d[s_top1],
                          d[s_top10], d[s_bottom50], d[s_mean]);
        }
        out += format("  ownership rate %.4f; loan-to-value of owners with debt: median %.4f, p90 %.4f\n",
                      s.distribution->stats[f_ownership][0][s_mean], s.distribution->stats[f_ltv][0][s_p50],
                      s.distribution->stats[f_ltv][0][s_p90]);
    }
    if (s.profiles) {
        out += format("\nage profiles against the data of %s: distance %.4f\n", s.profiles->file.c_str(),
                      s.profiles->distance);
        for (int f = 0; f < kDistFigures; ++f)
            if (s.profiles->has_data[static_cast<size_t>(f)])
                out += format("  %-18s %3d ages, root mean square difference %.6g (%.4f of the data's)\n",
                              std::string(dist_figure_name[static_cast<size_t>(f)]).c_str(),
                              s.profiles->figure[static_cast<size_t>(f)].points,
                              s.profiles->figure[static_cast<size_t>(f)].rms_difference,
                              s.profiles->figure[static_cast<size_t>(f)].relative);
    }
    if (s.irf) {
        out += format("\nimpulse responses to an up shock, %% of the baseline (%d start dates; irf.csv):\n",
                      s.irf->draws[irf_up]);
        const auto& up = s.irf->at[irf_up];
        out += format("  %-22s", "period");
        // Selected periods, cut to the horizon: a horizon of 8 shows periods 0, 1 and 5. The
        // heading and the rows must apply the same test, or the columns no longer line up.
        const int shown[] = {0, 1, 5, 10, 20};
        for (int q : shown)
            if (q < s.irf->horizon) out += format(" %9d", q);
        out += "\n";
        for (int v : {iv_productivity, iv_K, iv_Y, iv_C, iv_ownership1, iv_debt1}) {
            // A variable without responses is skipped, since indexing its empty path would read
            // out of range. A path that is present needs an element for each period below the
            // horizon.
            if (up[static_cast<size_t>(v)].empty()) continue;
            out += format("  %-22s", std::string(irf_variable_name[static_cast<size_t>(v)]).c_str());
            for (int q : shown)
                if (q < s.irf->horizon)
                    out += format(" %9.4f", up[static_cast<size_t>(v)][static_cast<size_t>(q)].response);
            out += "\n";
        }
    }
    out += format("\ntime by stage (seconds):   %9s %10s\n", "wall", "processor");
    // The totals add up the listed stages, so time outside any lap is not in them.
    double wall = 0, cpu = 0;
    for (const StageTiming& st : s.stages) {
        out += format("  %-24s %9.3f %10.3f\n", st.name.c_str(), st.wall_seconds, st.cpu_seconds);
        wall += st.wall_seconds;
        cpu += st.cpu_seconds;
    }
    out += format("  %-24s %9.3f %10.3f\n", "all stages", wall, cpu);
    return out;
}

// Call this at the end of a run, since start_run_record has removed both files and their presence
// marks the run as finished.
void write_summary(const SummaryInputs& in, const io::RunIo& rio) {
    const Summary s = make_summary(in);
    const std::string json = summary_json(s);  // checks every number before anything is written
    // The file is opened after make_summary and summary_json have both succeeded, so a run with a
    // bad window or a number that is not finite leaves neither summary behind.
    auto f = rio.open("summary.json", io::Mode::Replace);
    f.text(json);
    f.close();
    auto g = rio.open("summary.txt", io::Mode::Replace);
    g.text(summary_text(s));
    g.close();
}

}  // namespace olg
