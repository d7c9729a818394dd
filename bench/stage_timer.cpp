// Times one stage of a run in a process of its own, so that the benchmark
// can time this build and an earlier one (built from the same file) side by
// side: `olgsim_stage_timer STAGE THREADS RUNS [NPUP]` prints the seconds of
// each of RUNS runs of STAGE, one line per run (the wall time, then the
// processor time of all the program's threads), with THREADS threads (0:
// the program's default team, sized from the free processors).
//   chains:     the chains and the random panel, with their files
//   panel:      the random panel of NPUP households (default: the calibrated size)
//   tables:     the price tables of the first iteration
//   solve:      the household solve of the first iteration
//   simulation: the simulation of the first iteration, NPUP households
// Only the stages' public entry points are used, those of every build the
// benchmark compares.
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

#include "equilibrium/price_tables.hpp"
#include "equilibrium/rules.hpp"
#include "household/solve_households.hpp"
#include "io/run_io.hpp"
#include "panel/panel.hpp"
#include "processes/chains.hpp"
#include "sched/round_team.hpp"
#include "setup/demography.hpp"
#include "setup/grids.hpp"
#include "setup/model_setup.hpp"
#include "simulation/simulate_panel.hpp"
#if __has_include("household/model_inputs.hpp")
#include "household/model_inputs.hpp"
#define OLGSIM_MODEL_INPUTS 1
#endif

namespace fs = std::filesystem;
using namespace olg;

int main(int argc, char** argv) {
    const char* known[] = {"chains", "panel", "tables", "solve", "simulation"};
    if (argc < 4 || std::none_of(std::begin(known), std::end(known),
                                 [&](const char* k) { return std::strcmp(argv[1], k) == 0; })) {
        std::fprintf(stderr, "usage: olgsim_stage_timer chains|panel|tables|solve|simulation THREADS RUNS [NPUP]\n");
        return 2;
    }
    const std::string stage = argv[1];
    const int threads = std::max(0, std::atoi(argv[2]));
    if (threads > 0) omp_set_num_threads(threads);
    const sched::TeamPolicy team = threads > 0 ? sched::TeamPolicy{threads, false} : sched::team_policy_from_environment();
    const int runs = std::max(1, std::atoi(argv[3]));
    Params p;
    if (argc > 4) p.NPUP = std::atoi(argv[4]);
    const fs::path tmp = fs::temp_directory_path() / ("olgsim-stage-" + std::to_string(getpid()));
    fs::create_directories(tmp);
    std::ostringstream sink;
    io::Console con(sink, nullptr);
    const io::RunIo rio{tmp, con};
    const Demography demo = read_demography(fs::path(OLGSIM_SOURCE_DIR) / "data");
    const Chains ch = build_chains(p, demo, con);
    auto processor = [] {
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
    };
    auto each_run = [&](auto&& f) {
        for (int r = 0; r < runs; ++r) {
            const double c0 = processor();
            const auto t0 = std::chrono::steady_clock::now();
            f();
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            std::printf("%.6f %.6f\n", wall, processor() - c0);
        }
    };
    if (stage == "chains") {
        each_run([&] {
            const Chains c = build_chains(p, demo, con);
            write_chain_files(c, rio);
            const Panel pn = draw_panel(p, demo, c, con);
            write_panel_files(p, c, pn, rio);
        });
    } else if (stage == "panel") {
        each_run([&] { (void)draw_panel(p, demo, ch, con); });
    } else {
        const ModelSetup setup = make_setup(p, demo);
        const Grids grids = build_grids(p);
        const KGrid kgrid = kgrid_generation(p, p.iniK - p.kgrid_halfwidth, p.iniK + p.kgrid_halfwidth, con);
        const Rules rules{p.coefK_init, p.coefL_init};
        if (stage == "tables") {
            each_run([&] { (void)build_price_tables(p, demo, ch, kgrid, rules, 1); });
        } else {
            const PriceTables prices = build_price_tables(p, demo, ch, kgrid, rules, 1);
            HouseholdSolution sol(grids.sizes);
            auto solve = [&] { solve_households(p, setup, demo, grids, ch, prices, sol, rio); };
            if (stage == "solve") {
                each_run(solve);
            } else {
                solve();
                const Panel pn = draw_panel(p, demo, ch, con);
#ifdef OLGSIM_MODEL_INPUTS
                each_run([&] { (void)simulate_panel({p, setup, demo, grids, ch, prices}, kgrid, pn, sol, rio, team); });
#else
                each_run([&] { (void)simulate_panel(p, setup, grids, kgrid, ch, pn, prices, sol, rio, team); });
#endif
            }
        }
    }
    fs::remove_all(tmp);
    return 0;
}
