// Times every stage of a run with one thread and with all cores, the
// household solve and the simulation once more on finer debt grids (twice
// the calibrated points, examples/fine_grids.toml), the file output rate and
// the whole program, and prints one table.
#include <omp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "equilibrium/price_tables.hpp"
#include "household/solve_households.hpp"
#include "io/run_io.hpp"
#include "panel/panel.hpp"
#include "processes/chains.hpp"
#include "setup/demography.hpp"
#include "setup/grids.hpp"
#include "setup/model_setup.hpp"
#include "simulation/simulate_panel.hpp"

namespace fs = std::filesystem;
using namespace olg;

namespace {

struct Stats {
    double median = 0, min = 0, max = 0;
};

Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    Stats s;
    s.min = v.front();
    s.max = v.back();
    size_t n = v.size();
    s.median = (n % 2) ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    return s;
}

double seconds_of(const std::function<void()>& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::vector<double> repeat(int runs, const std::function<void()>& f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) t.push_back(seconds_of(f));
    return t;
}

struct ProcessRun {
    double wall = 0;
    long max_rss_kb = 0;
    int status = -1;
};

// Runs the real executable in `dir` with OMP_NUM_THREADS = threads; with
// `pin`, on the first `threads` processors only.
ProcessRun run_program(const fs::path& dir, int threads, bool pin = false) {
    ProcessRun r;
    std::fflush(stdout);  // the child must not inherit unwritten table rows
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        if (pin) {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (int c = 0; c < threads; ++c) CPU_SET(c, &set);
            sched_setaffinity(0, sizeof set, &set);
        }
        std::string env = std::to_string(threads);
        setenv("OMP_NUM_THREADS", env.c_str(), 1);
        FILE* devnull = std::freopen("/dev/null", "w", stdout);
        (void)devnull;
        FILE* in = std::freopen("/dev/null", "r", stdin);
        (void)in;
        execl(OLGSIM_BINARY, OLGSIM_BINARY, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage ru;
    wait4(pid, &status, 0, &ru);
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.max_rss_kb = ru.ru_maxrss;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

void row(const char* stage, const Stats& one, const Stats& all, int cores, const char* unit = "s") {
    std::printf("| %-26s | %8.3f (%.3f-%.3f) | %8.3f (%.3f-%.3f) | %5.2f x | %2d |%s\n", stage, one.median,
                one.min, one.max, all.median, all.min, all.max, one.median / all.median, cores,
                unit[0] == 's' ? "" : unit);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    }
    const int cores = omp_get_num_procs();
    const int all = omp_get_max_threads();
    const fs::path data = fs::path(OLGSIM_SOURCE_DIR) / "data";
    const fs::path tmp = fs::temp_directory_path() / ("olgsim-bench-" + std::to_string(getpid()));
    fs::create_directories(tmp);

    std::ostringstream sink;
    io::Console con(sink, nullptr);
    const io::RunIo rio{tmp, con};
    const Params p;
    const Demography demo = read_demography(data);
    const ModelSetup setup = make_setup(p, demo);
    const Grids grids = build_grids(p);

    Chains ch;
    Panel panel;
    auto chains_and_panel = [&] {
        ch = build_chains(p, demo, con);
        write_chain_files(ch, rio);
        panel = draw_panel(p, demo, ch, con);
        write_panel_files(p, ch, panel, rio);
    };
    const KGrid kgrid = kgrid_generation(p, p.iniK - p.kgrid_halfwidth, p.iniK + p.kgrid_halfwidth, con);
    const Rules rules{p.coefK_init, p.coefL_init};
    PriceTables prices;
    auto tables = [&] {
        prices = build_price_tables(p, demo, ch, kgrid, rules, 1);
        write_price_tables(prices, rio);
    };
    HouseholdSolution sol(grids.sizes);
    auto solve = [&] { solve_households(p, setup, demo, grids, ch, prices, sol, rio); };
    auto simulate = [&] { (void)simulate_panel(p, setup, grids, kgrid, ch, panel, prices, sol, rio); };

    // The larger grids: every debt grid with twice its points.
    Params fine = p;
    for (int& nb : fine.NB) nb *= 2;
    const Grids fine_grids = build_grids(fine);
    auto fine_sol = std::make_unique<HouseholdSolution>(fine_grids.sizes);
    auto fine_solve = [&] { solve_households(fine, setup, demo, fine_grids, ch, prices, *fine_sol, rio); };
    auto fine_simulate = [&] {
        (void)simulate_panel(fine, setup, fine_grids, kgrid, ch, panel, prices, *fine_sol, rio);
    };
    const std::string fine_solve_name = "household solve, NB x2";
    const std::string fine_sim_name = "simulation, NB x2";

    struct Stage {
        const char* name;
        std::function<void()> f;
    } stages[] = {{"chains and panel", chains_and_panel},
                  {"price tables", tables},
                  {"household solve", solve},
                  {"simulation", simulate},
                  {fine_solve_name.c_str(), fine_solve},
                  {fine_sim_name.c_str(), fine_simulate}};

    std::printf("olgsim benchmark: %d cores, %d threads for 'all', %d runs per figure\n", cores, all, runs);
    std::printf("NB x2: debt grids of %d and %d points (the calibrated %d and %d)\n\n", fine.NB[0], fine.NB[1], p.NB[0],
                p.NB[1]);
    std::printf("| %-26s | %-22s | %-22s | %-7s | %-2s |\n", "stage (seconds)", "1 thread: median (min-max)",
                "all cores: median (min-max)", "speed-up", "cores");
    std::printf("|%s|%s|%s|%s|%s|\n", std::string(28, '-').c_str(), std::string(24, '-').c_str(),
                std::string(24, '-').c_str(), std::string(9, '-').c_str(), std::string(4, '-').c_str());
    for (auto& st : stages) {
        omp_set_num_threads(1);
        st.f();  // warm-up, and inputs for the next stage
        auto one = stats(repeat(runs, st.f));
        omp_set_num_threads(all);
        auto many = stats(repeat(runs, st.f));
        row(st.name, one, many, all);
    }
    // Its tables would count in the peak memory of the whole runs below
    // (a forked child starts with its parent's pages).
    fine_sol.reset();

    // Formatting and writing: F16.4 values through the buffered writer.
    {
        const long n = 5'000'000;
        std::vector<double> t;
        for (int r = 0; r < runs; ++r) {
            t.push_back(seconds_of([&] {
                io::OutFile f(tmp / "bench_output.txt", io::Mode::Replace);
                double x = -3.3;
                for (long i = 0; i < n; ++i) {
                    f.F(x, 16, 4);
                    x += 0.0012345;
                }
                f.close();
            }));
        }
        Stats s = stats(t);
        std::printf("| %-26s | %8.3f (%.3f-%.3f) | %22s | %7s | %2d | %.1f million values/s\n",
                    "file output (5M F16.4)", s.median, s.min, s.max, "(serial)", "", 1, n / s.median / 1e6);
        fs::remove(tmp / "bench_output.txt");
    }

    // The whole program on the bundled inputs: one thread, two threads on
    // two processors, all cores.
    {
        std::vector<double> one, two, many;
        long rss = 0;
        struct Setting {
            int threads;
            bool pin;
            std::vector<double>* times;
        } settings[] = {{1, false, &one}, {2, true, &two}, {all, false, &many}};
        for (const Setting& st : settings) {
            for (int r = 0; r < runs; ++r) {
                fs::path dir = tmp / ("run-" + std::to_string(st.threads) + "-" + std::to_string(r));
                fs::create_directories(dir);
                fs::copy_file(data / kSurvivalFile, dir / kSurvivalFile);
                fs::copy_file(data / kAgeFile, dir / kAgeFile);
                ProcessRun pr = run_program(dir, st.threads, st.pin);
                if (pr.status != 0) {
                    std::fprintf(stderr, "olgsim exited with status %d\n", pr.status);
                    return 1;
                }
                st.times->push_back(pr.wall);
                rss = std::max(rss, pr.max_rss_kb);
                fs::remove_all(dir);
            }
        }
        row("whole run (olgsim)", stats(one), stats(many), all);
        const Stats s2 = stats(two);
        std::printf("| %-26s | %22s | %8.3f (%.3f-%.3f) | %5.2f x | %2d |\n", "whole run, 2 cores", "",
                    s2.median, s2.min, s2.max, stats(one).median / s2.median, 2);
        std::printf("\npeak resident memory of the whole run: %.1f MB\n", rss / 1024.0);
    }

    // The machine's speed at the time: a fixed workload of logarithms (the
    // bulk of the household solve), so that figures from different moments
    // of a shared machine can be compared.
    {
        std::vector<double> t;
        volatile double sink_log = 0;
        for (int r = 0; r < runs; ++r) {
            t.push_back(seconds_of([&] {
                double acc = 0;
                for (long i = 1; i <= 100'000'000; ++i) acc += std::log(static_cast<double>(i));
                sink_log = acc;
            }));
        }
        (void)sink_log;
        const Stats s = stats(t);
        std::printf("machine speed: 1e8 calls of log take %.3f s (median; %.3f-%.3f)\n", s.median, s.min,
                    s.max);
    }
    fs::remove_all(tmp);
    return 0;
}
