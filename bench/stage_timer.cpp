// Times one stage of a run in a process of its own, so that the benchmark
// can time this build and an earlier one (built from the same file) side by
// side: `olgsim_stage_timer STAGE THREADS RUNS [NPUP]` prints the seconds of
// each of RUNS runs of STAGE, one per line, with THREADS threads.
//   panel: the random panel of NPUP households (default: the calibrated size)
//   solve: the household solve of the first iteration
// Only the stages' public entry points are used, those of every build the
// benchmark compares.
#include <omp.h>
#include <unistd.h>

#include <chrono>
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
#include "setup/demography.hpp"
#include "setup/grids.hpp"
#include "setup/model_setup.hpp"

namespace fs = std::filesystem;
using namespace olg;

int main(int argc, char** argv) {
    if (argc < 4 || (std::strcmp(argv[1], "panel") != 0 && std::strcmp(argv[1], "solve") != 0)) {
        std::fprintf(stderr, "usage: olgsim_stage_timer panel|solve THREADS RUNS [NPUP]\n");
        return 2;
    }
    const std::string stage = argv[1];
    omp_set_num_threads(std::max(1, std::atoi(argv[2])));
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
    auto seconds = [](auto&& f) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    if (stage == "panel") {
        for (int r = 0; r < runs; ++r) std::printf("%.6f\n", seconds([&] { (void)draw_panel(p, demo, ch, con); }));
    } else {
        const ModelSetup setup = make_setup(p, demo);
        const Grids grids = build_grids(p);
        const KGrid kgrid = kgrid_generation(p, p.iniK - p.kgrid_halfwidth, p.iniK + p.kgrid_halfwidth, con);
        const Rules rules{p.coefK_init, p.coefL_init};
        const PriceTables prices = build_price_tables(p, demo, ch, kgrid, rules, 1);
        HouseholdSolution sol(grids.sizes);
        for (int r = 0; r < runs; ++r)
            std::printf("%.6f\n", seconds([&] { solve_households(p, setup, demo, grids, ch, prices, sol, rio); }));
    }
    fs::remove_all(tmp);
    return 0;
}
