#include "driver/run.hpp"

#include <omp.h>

#include <cstdio>
#include <exception>
#include <future>
#include <istream>
#include <optional>
#include <ostream>
#include <sstream>
#include <thread>

#include "analysis/data_profiles.hpp"
#include "analysis/distribution.hpp"
#include "analysis/irf.hpp"
#include "analysis/welfare.hpp"
#include "analysis/welfare_bequests.hpp"
#include "driver/build.hpp"
#include "driver/run_record.hpp"
#include "driver/summary.hpp"
#include "equilibrium/solve_equilibrium.hpp"
#include "household/solve_households.hpp"
#include "io/console.hpp"
#include "io/interrupt.hpp"
#include "io/run_io.hpp"
#include "panel/panel.hpp"
#include "processes/chains.hpp"
#include "setup/demography.hpp"
#include "setup/grids.hpp"
#include "setup/model_setup.hpp"
#include "setup/parameter_files.hpp"
#include "simulation/aggregates.hpp"
#include "simulation/out_of_sample.hpp"
#include "simulation/histogram.hpp"
#include "simulation/simulate_panel.hpp"

namespace olg {

namespace {

std::vector<double> as_vector(const DynVec1<double>& v) { return v.v; }

// How the run's threads are shared while the random panel is drawn beside
// the first household solve.
struct RunThreads {
    int all = 1;          // the run's threads
    int panel = 0;        // the panel's team; 0: drawn on this thread before the first simulation
    int first_solve = 1;  // the first solve's team beside it
};

// The panel takes a quarter of the threads (at most 4) and the first solve
// the rest: each gains less from its last threads than from its first, so
// side by side they end sooner than one after the other with all of them.
// One thread does one thing at a time.
RunThreads run_threads(int all) {
    RunThreads t;
    t.all = all < 1 ? 1 : all;
    t.first_solve = t.all;
    if (t.all < 2) return t;
    const int quarter = (t.all + 2) / 4;
    t.panel = quarter < 1 ? 1 : quarter > 4 ? 4 : quarter;
    t.first_solve = t.all - t.panel;
    return t;
}

// The random panel drawn beside the set-up and the first household solve,
// on a thread of its own with a team of `team` threads (or, with team 0, in
// line on the thread that asks for it), into `panel`, and then its files.
// They are written once the set-up is done (not at all when the set-up
// fails, as they come after it) and count as pending writes for an
// interrupt.
class PanelBeside {
public:
    PanelBeside(const Params& p, const Demography& demo, const Chains& ch, const std::filesystem::path& out_dir,
                int team, Panel& panel)
        : p_(p), demo_(demo), ch_(ch), out_dir_(out_dir), panel_(panel), files_go_(files_promise_.get_future()),
          drawn_(drawn_promise_.get_future()) {
        if (team > 0) thread_ = std::thread([this, team] {
            io::keep_interrupts_off_this_thread();  // its team's threads too
            omp_set_num_threads(team);
            draw();
        });
    }
    ~PanelBeside() {
        if (!files_decided_) files_promise_.set_value(false);
        if (thread_.joinable()) thread_.join();
    }
    PanelBeside(const PanelBeside&) = delete;
    PanelBeside& operator=(const PanelBeside&) = delete;

    // The set-up is done: the panel's files come next.
    void set_up_done() {
        files_decided_ = true;
        files_promise_.set_value(true);
    }
    // Whether the panel has not been taken yet.
    bool pending() const { return !taken_; }
    // Waits until `panel` holds the drawn panel and its files are written;
    // returns the lines the draws printed, and in `timing` the time of the
    // draws and the files on their own thread. Rethrows a failure of either
    // (with the lines in `lines_of_failure`).
    std::string take(StageTiming& timing, std::string* lines_of_failure = nullptr) {
        taken_ = true;
        if (!thread_.joinable()) draw();
        Drawn d = drawn_.get();
        if (d.error) {
            if (lines_of_failure != nullptr) *lines_of_failure = d.console;
            std::rethrow_exception(d.error);
        }
        timing = d.timing;
        return d.console;
    }

private:
    struct Drawn {
        std::string console;
        std::exception_ptr error;
        StageTiming timing;
    };

    void draw() {
        std::ostringstream text;
        io::Console console(text, nullptr);
        const io::RunIo rio{out_dir_, console};
        StageClock clock;
        std::exception_ptr error;
        try {
            panel_ = draw_panel(p_, demo_, ch_, console);
        } catch (...) {
            error = std::current_exception();
        }
        if (!error && files_go_.get()) {
            io::begin_background_write();
            try {
                write_panel_files(p_, ch_, panel_, rio);
                write_sim_beta(p_, ch_, panel_, rio);
            } catch (...) {
                error = std::current_exception();
            }
            io::end_background_write();
        }
        drawn_promise_.set_value({text.str(), error, clock.lap("random panel")});
    }

    const Params& p_;
    const Demography& demo_;
    const Chains& ch_;
    std::filesystem::path out_dir_;
    Panel& panel_;
    std::promise<bool> files_promise_;
    std::future<bool> files_go_;
    std::promise<Drawn> drawn_promise_;
    std::future<Drawn> drawn_;
    bool taken_ = false, files_decided_ = false;
    std::thread thread_;  // last: starts once the members above exist
};

// Adds one timing to another of the same stage.
void accumulate(StageTiming& total, const StageTiming& lap) {
    total.wall_seconds += lap.wall_seconds;
    total.cpu_seconds += lap.cpu_seconds;
}

}  // namespace

void run_model(const RunOptions& opt, std::ostream& out, std::istream* in) {
    io::install_interrupt_handlers();
    io::Console console(out, in);
    const io::RunIo rio{opt.output_dir, console};
    const Params& p = opt.params;
    StageClock clock;
    std::vector<StageTiming> stages;

    console.line() << "DID YOU REMEMBER TO ADJUST DUMMY FOR COMPAQ OPTION???";
    const Demography demo = read_demography(opt.input_dir);
    std::vector<InputRecord> inputs = {record_input(opt.input_dir / kSurvivalFile),
                                       record_input(opt.input_dir / kAgeFile)};
    // Age profiles of data to compare the model's with, read as an input.
    std::optional<DataProfiles> data_profiles;
    if (!p.data_profiles.empty()) {
        data_profiles = read_data_profiles(p.data_profiles);
        inputs.push_back(record_input(p.data_profiles));
    }
    console.line() << "sum p_age=" << sum_p_age(demo);
    // The program that makes this run, on a line of its own.
    console.line() << "build: " << build_text(this_build());

    // Record of the run, once the inputs are known to be good: the output
    // folder (created if missing) gets config_used.toml first.
    start_run_record(p, rio);
    stages.push_back(clock.lap("inputs"));

    const Chains chains = build_chains(p, demo, console);
    // The random panel needs nothing else: it is drawn from here on, beside
    // the set-up and the first household solve, on threads of its own.
    const RunThreads threads = run_threads(omp_get_max_threads());
    Panel panel;  // filled once drawn, before the first simulation
    PanelBeside drawing(p, demo, chains, opt.output_dir, threads.panel, panel);
    write_chain_files(chains, rio);
    stages.push_back(clock.lap("Markov chains"));

    // Model set-up: tax, per-age arrays, initial conditions, grids, records.
    const ModelSetup setup = make_setup(p, demo);
    print_initial_conditions(p, setup, console);
    const Grids grids = build_grids(p);
    write_grid_files(grids, rio);
    write_parameter_files(p, setup, rio);
    stages.push_back(clock.lap("set-up"));
    drawing.set_up_done();
    // The panel's lines come next; until they are printed, the lines of the
    // first solve are kept.
    console.hold();
    // A run that fails while the console is held still prints what it kept,
    // after the panel's lines.
    struct ReleaseOnFailure {
        io::Console& console;
        PanelBeside& drawing;
        ~ReleaseOnFailure() {
            if (!drawing.pending()) return;
            std::string lines;
            StageTiming ignored;
            try {
                lines = drawing.take(ignored, &lines);
            } catch (...) {
            }
            console.release(lines);
        }
    } release_on_failure{console, drawing};
    const size_t panel_stage = stages.size();
    stages.push_back({"random panel", 0, 0});

    // Equilibrium iteration: each pass solves the household problem on the
    // pass's price tables and simulates the panel with the policies.
    HouseholdSolution sol(grids.sizes);
    SimulationResult last_sim;
    // The grid and the tables the last policies were solved for, kept for a
    // check beyond the sample.
    const bool beyond = p.out_of_sample_periods > 0;
    const bool keep_last = beyond || p.irf_horizon > 0;
    KGrid last_kgrid;
    PriceTables last_prices;
    HistogramEnd last_histogram;  // where the histogram method's last simulation left its mass
    if (p.method == SimulationMethod::histogram)
        console.line() << "simulation method histogram: the files of single simulated households "
                          "(sim_y_1.txt ... sim_rh.txt) are not written";
    StageTiming solve_time{"household solve", 0, 0}, sim_time{"simulation", 0, 0};
    // Without OMP_NUM_THREADS the simulation measures how many threads pay.
    const sched::TeamPolicy team = sched::team_policy_from_environment();
    // The analyses of the distribution read the last simulation's window.
    std::optional<WindowPanel> window;
    // The impulse responses start from positions of the last simulation.
    std::optional<StartPositions> irf_starts;
    // The newborns' values, from the value functions the simulation's policies come from.
    std::optional<NewbornValues> newborns;
    // In the power form with bequests, the bequest term's part of them too.
    const bool bequest_part = p.entry_values && needs_bequest_part(p);
    std::vector<double> entry_bequests;
    StageTiming bequest_time{"bequest part of the entry values", 0, 0};
    // The time the first simulation waited for the panel (part of no stage).
    double panel_wait = 0;
    // Once the panel is drawn: its lines, then those kept since, and what
    // the simulations record beside their series.
    auto take_panel = [&] {
        StageClock wait;
        std::string lines;
        try {
            lines = drawing.take(stages[panel_stage], &lines);
        } catch (...) {
            console.release(lines);
            throw;
        }
        panel_wait = wait.lap("").wall_seconds;
        console.release(lines);
        if (p.distribution) window.emplace(panel.num_pop, panel.length.discard, panel.length.periods);
        if (p.irf_horizon > 0) {
            irf_starts.emplace();
            irf_starts->periods = irf_start_periods(panel.length, p.irf_draws);
            irf_starts->at.resize(irf_starts->periods.size());
        }
        if (p.entry_values) newborns.emplace(sol, grids, chains, panel.num_pop, panel.length.discard);
    };
    auto solve_and_simulate = [&](int, const KGrid& kgrid, const PriceTables& prices) {
        StageClock step;
        const bool first = drawing.pending();
        // The first solve leaves the panel's threads to it.
        if (first) omp_set_num_threads(threads.first_solve);
        solve_households(p, setup, demo, grids, chains, prices, sol, rio);
        if (first) omp_set_num_threads(threads.all);
        accumulate(solve_time, step.lap("household solve"));
        if (first) {
            take_panel();
            step.lap("");
        }
        const ModelInputs m{p, setup, demo, grids, chains, prices};
        if (bequest_part) {
            entry_bequests = entry_bequest_part(m, sol);
            newborns->value_bequests_with(&entry_bequests);
            accumulate(bequest_time, step.lap("bequest part"));
        }
        last_sim = p.method == SimulationMethod::histogram
                       ? simulate_histogram(m, kgrid, panel, sol, rio, 0, beyond ? &last_histogram : nullptr)
                       : simulate_panel(m, kgrid, panel, sol, rio, team, window ? &*window : nullptr,
                                        irf_starts ? &*irf_starts : nullptr,
                                        newborns ? &*newborns : nullptr);
        accumulate(sim_time, step.lap("simulation"));
        if (keep_last) {
            last_kgrid = kgrid;
            last_prices = prices;
        }
        return SimulatedSample{last_sim.capital_formed, last_sim.labour, last_sim.state_times_capital,
                               last_sim.share_at_lowest_debt, last_sim.share_at_highest_debt};
    };
    // The loop reads the panel's state dummies once the first simulation is done.
    const EquilibriumResult eq =
        solve_equilibrium(p, demo, chains, panel.state_dummies, solve_and_simulate, rio);
    if (drawing.pending()) take_panel();  // no iteration ran
    StageTiming loop = clock.lap("equilibrium iteration");
    stages.push_back(solve_time);
    stages.push_back(sim_time);
    if (bequest_part) stages.push_back(bequest_time);
    stages.push_back({"tables and regressions",
                      loop.wall_seconds - solve_time.wall_seconds - sim_time.wall_seconds - bequest_time.wall_seconds -
                          panel_wait,
                      loop.cpu_seconds - solve_time.cpu_seconds - sim_time.cpu_seconds - bequest_time.cpu_seconds});

    // The final rules on a fresh history beyond the sample, with the final
    // policies, from where the last simulation left its households (or,
    // with the histogram method, their mass).
    std::optional<BeyondSample> beyond_sample;
    if (beyond) {
        const RuleEstimate& final_estimate = eq.history.back().step.estimate;
        BeyondErrors errors(final_estimate.rules.coefK, final_estimate.rules.coefL,
                            last_sim.series.totK(panel.length.periods));
        const ModelInputs m{p, setup, demo, grids, chains, last_prices};
        const auto add = [&](const BeyondPeriod& b) { errors.add(b.t, b.A, b.K_start, b.K, b.L); };
        if (p.method == SimulationMethod::histogram)
            simulate_histogram_beyond(m, last_kgrid, panel, sol, last_histogram, rio, add);
        else
            simulate_beyond(m, last_kgrid, panel, sol, last_sim, console, add);
        beyond_sample = BeyondSample{errors.periods(), errors.capital(), errors.labour()};
        char line[200];
        std::snprintf(line, sizeof line,
                      "out-of-sample check, %d periods: mean error of the capital rule %.4f %%, of the labour "
                      "rule %.4f %%",
                      errors.periods(), errors.capital().mean_abs_pct_error, errors.labour().mean_abs_pct_error);
        console.line() << line;
        stages.push_back(clock.lap("out-of-sample check"));
    }
    std::optional<Distribution> dist;
    if (window) {
        dist = distribution(*window);
        window.reset();
        write_distribution_files(*dist, rio);
        stages.push_back(clock.lap("distribution"));
    }
    std::optional<ProfileComparison> profiles;
    if (dist && data_profiles) {
        profiles = compare_profiles(*dist, *data_profiles);
        write_data_profiles_file(*profiles, rio);
    }

    std::optional<ImpulseResponses> irf;
    if (irf_starts) {
        irf = impulse_responses({p, setup, demo, grids, chains, last_prices}, last_kgrid, panel, sol, *irf_starts,
                                p.irf_horizon, console);
        irf_starts.reset();
        write_irf_file(*irf, rio);
        char line[160];
        std::snprintf(line, sizeof line, "impulse responses, %d periods from %d start dates: %d up shocks, %d down shocks",
                      p.irf_horizon, irf->start_dates, irf->draws[irf_up], irf->draws[irf_down]);
        console.line() << line;
        stages.push_back(clock.lap("impulse responses"));
    }

    std::vector<double> consumption_weights;
    long long newborn_count = 0;
    std::vector<EntryValue> valued;
    if (newborns) {
        const auto groups = newborns->groups();
        for (const NewbornGroup& g : groups) newborn_count += g.count;
        valued = entry_values(groups);
        auto f = rio.open("entry_values.csv", io::Mode::Replace);
        f.text(entry_values_csv(valued));
        f.close();
        for (int t = 1; t <= NTYPE; ++t) consumption_weights.push_back(consumption_weight(setup, demo, t));
        stages.push_back(clock.lap("entry values"));
    }

    // Summary of the run, written last.
    inputs.push_back(record_input(rio.file("config_used.toml")));
    std::vector<std::string> period_series;
    for (const SeriesFile& f : series_files()) {
        const std::string file = f.file;
        period_series.push_back(file.substr(0, file.size() - 4));  // without ".txt"
    }
    SummaryInputs sin{p,  chains.Ags, inputs, panel.num_pop, aggregate_states(panel, chains),
                      eq, {},         stages, {},     period_series};
    sin.beyond = beyond_sample;
    const PeriodSeries& ser = last_sim.series;
    sin.series.totK = as_vector(ser.totK);
    sin.series.totL = as_vector(ser.totL);
    sin.series.totC = as_vector(ser.totC);
    sin.series.interest = as_vector(ser.interest);
    sin.series.wage = as_vector(ser.wage);
    sin.series.hprice = as_vector(ser.hprice);
    for (int t = 1; t <= NTYPE; ++t) {
        sin.series.mean_b_o[static_cast<size_t>(t - 1)] = last_sim.mean[v_o].b(t);
        sin.series.mean_b_d[static_cast<size_t>(t - 1)] = last_sim.mean[v_d].b(t);
        sin.series.mean_b_b[static_cast<size_t>(t - 1)] = last_sim.mean[v_b].b(t);
    }
    sin.floors = last_sim.floors;
    sin.distribution = dist ? &*dist : nullptr;
    sin.irf = irf ? &*irf : nullptr;
    sin.profiles = profiles ? &*profiles : nullptr;
    sin.consumption_weight = consumption_weights;
    sin.newborns = newborn_count;
    if (bequest_part) sin.entry_bequests = valued;
    sin.stages.push_back(clock.lap("summary"));
    write_summary(sin, rio);

    console.line() << "End of Program";
}

}  // namespace olg
