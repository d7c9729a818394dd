// The run summary: what a run read, how the equilibrium loop ended, how well
// the final capital rule forecasts, the means of the last simulation and the
// time of each stage. Written at the end of a run as summary.json and as the
// short human-readable summary.txt; no other file or console line changes.
#pragma once

#include <array>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "analysis/consumption_floor.hpp"
#include "analysis/data_profiles.hpp"
#include "analysis/distribution.hpp"
#include "analysis/irf.hpp"
#include "analysis/welfare.hpp"
#include "driver/build.hpp"
#include "equilibrium/rule_accuracy.hpp"
#include "equilibrium/solve_equilibrium.hpp"
#include "io/checksum.hpp"
#include "io/run_io.hpp"
#include "panel/panel.hpp"
#include "processes/chains.hpp"
#include "setup/dims.hpp"
#include "setup/one_based.hpp"
#include "setup/params.hpp"
#include "simulation/aggregates.hpp"

namespace olg {

// Periods the summary's numbers cover, all ending at the last simulated
// period: the statistics window starts at discard (the simulation's own),
// the dynamic forecast at discard + 1, the one-step forecast at discard + 2
// (the first capital the regression explains), and each regression has
// periods - discard - 1 observations.
inline int dynamic_start(const SimLength& n) { return n.discard + 1; }
inline int one_step_first(const SimLength& n) { return n.discard + 2; }

struct StageTiming {
    std::string name;
    double wall_seconds = 0;
    double cpu_seconds = 0;  // processor time of the whole process (all threads)
};

// Times consecutive stages: each lap is the time since the clock was made
// or since the previous lap.
class StageClock {
public:
    StageClock();
    StageTiming lap(std::string name);

private:
    std::chrono::steady_clock::time_point wall_;
    std::clock_t cpu_;
};

// What the summary reads of the last simulation: period series with element
// t - 1 holding period t (one element per simulated period), and the means by patience type
// over the statistics window (the mean_b_o, mean_b_d, mean_b_b statistics).
struct SummarySeries {
    std::vector<double> totK;      // capital formed in the period
    std::vector<double> totL;      // labour of the period
    std::vector<double> totC;
    std::vector<double> interest;  // gross return
    std::vector<double> wage;
    std::vector<double> hprice;
    std::array<double, NTYPE> mean_b_o{};  // ownership rate
    std::array<double, NTYPE> mean_b_d{};  // debt outstanding
    std::array<double, NTYPE> mean_b_b{};  // debt chosen (negative: savings)
};

// The check of the final rules on a history beyond the sample.
struct BeyondSample {
    int periods = 0;
    ForecastAccuracy capital;  // dynamic forecast from the capital the history starts with
    ForecastAccuracy labour;   // forecast from each period's simulated starting capital
};

struct SummaryInputs {
    const Params& p;
    Vec1<double, NAGG> Ags;           // productivity of each aggregate state
    std::vector<InputRecord> inputs;  // files the run read, with their checksums
    int num_pop = 0;
    std::vector<int> agg_state;       // aggregate state of periods 1..periods (element t - 1)
    const EquilibriumResult& eq;
    SummarySeries series;
    std::vector<StageTiming> stages;
    FloorCounts floors{};  // of the last simulation
    std::vector<std::string> period_series;  // the series files the run wrote, without ".txt"
    std::optional<BeyondSample> beyond = {};  // when the run made the check
    const Distribution* distribution = nullptr;  // when the run analysed it
    const ImpulseResponses* irf = nullptr;       // when the run traced them
    const ProfileComparison* profiles = nullptr;  // when the run compared them with data
    // With the entry values: by patience type, the consumption weight W of
    // the consumption-equivalent variation (analysis/welfare.hpp); empty
    // without them.
    std::vector<double> consumption_weight = {};
    long long newborns = 0;  // the newborns valued
    // With the bequest part of the entry values: the rows (EntryValue::bequest).
    std::vector<EntryValue> entry_bequests = {};
};

// Aggregate state of every period 1..periods (element t - 1), read from household 1
// (all households share it).
std::vector<int> aggregate_states(const Panel& panel, const Chains& ch);

// The accuracy of the capital rule (equilibrium/rule_accuracy.hpp) on
// periods of the last simulation. One-step forecast of the periods first..last from the simulated capital of
// the period before each.
ForecastAccuracy one_step_accuracy(const std::array<double, NCOEF>& coefK,
                                   const std::vector<double>& totK,
                                   const std::vector<int>& agg_state, int first, int last);
// Dynamic forecast: starts at the simulated capital of period `start` and
// then feeds back only its own forecasts, with the realised states. Element
// t - 1 holds period t for t = start..last, 0 elsewhere.
std::vector<double> dynamic_forecast(const std::array<double, NCOEF>& coefK,
                                     const std::vector<double>& totK,
                                     const std::vector<int>& agg_state, int start, int last);
// Errors of the dynamic forecast over the periods start..last (period start
// has none by construction and is counted).
ForecastAccuracy dynamic_accuracy(const std::array<double, NCOEF>& coefK,
                                  const std::vector<double>& totK,
                                  const std::vector<int>& agg_state, int start, int last);

// The labour rule's forecast of the periods first..last from the simulated
// capital each starts with, against the simulated labour.
ForecastAccuracy labour_accuracy(const std::array<double, NCOEF>& coefL, const std::vector<double>& totK,
                                 const std::vector<double>& totL, const std::vector<int>& agg_state, int first,
                                 int last);

struct WindowMeans {
    int first_period = 0, last_period = 0;
    double capital = 0;      // totK
    double labour = 0;       // totL
    double output = 0;       // Y(t) = Ags(s) K(t - 1)^ALPHA L(t)^(1 - ALPHA)
    double K_over_Y = 0;     // mean of K(t - 1) / Y(t)
    double consumption = 0;  // totC
    double interest = 0;
    double wage = 0;
    double hprice = 0;
};

// Means over the periods first..last (needs first >= 2).
WindowMeans window_means(const Params& p, const Vec1<double, NAGG>& Ags, const SummarySeries& s,
                         const std::vector<int>& agg_state, int first, int last);

struct RuleFit {
    std::array<double, NCOEF> coef{};
    double Rsquared = 0;        // 1 - SSE / SST, SST taken about zero
    double rsquared_centred = 0;  // 1 - SSE / SST_centred, about the mean
    double SSE = 0, SST = 0;
    double standard_error = 0;  // sqrt(SSE / (observations - regressors))
};

struct Summary {
    BuildIdentity build;  // the program that made the run
    std::vector<InputRecord> inputs;
    int num_pop = 0;
    int iterations_run = 0, max_iterations = 0;
    bool converged = false;
    StopCriterion criterion = StopCriterion::coefficients;
    double final_distance = 0, tolerance = 0;  // the criterion's distance and tolerance
    std::vector<IterationRecord> history;
    int observations = 0;     // of each regression
    RuleFit capital, labour;  // the last regression estimates
    ForecastAccuracy one_step, dynamic;
    ForecastAccuracy labour_in_sample;     // the labour rule over the regression's periods
    std::optional<BeyondSample> beyond;    // the check beyond the sample, when made
    WindowMeans means;
    std::array<double, NTYPE> ownership_rate{}, debt_outstanding{}, chosen_debt{};
    FloorShares consumption_floor;
    const Distribution* distribution = nullptr;
    const ImpulseResponses* irf = nullptr;
    const ProfileComparison* profiles = nullptr;
    std::vector<double> consumption_weight;  // with the entry values
    long long newborns = 0;
    std::vector<EntryValue> entry_bequests;
    std::vector<StageTiming> stages;
    std::vector<std::string> period_series;
};

// Computes every number of the summary. Throws std::invalid_argument when a
// series or the state path does not hold the run's periods or the loop ran
// no iteration.
Summary make_summary(const SummaryInputs& in);

// The two texts. summary_json throws ModelError naming the entry when a
// number is not finite.
std::string summary_json(const Summary& s);
std::string summary_text(const Summary& s);

// Writes summary.json and summary.txt into the output folder.
void write_summary(const SummaryInputs& in, const io::RunIo& rio);

}  // namespace olg
