// Times every stage of a run and the whole program with 1, 2, 4 and all
// threads and with the default (no OMP_NUM_THREADS: the simulation sizes its
// team from measurement), once on the machine as it is and once beside a
// second process that keeps every processor busy, and prints a table for
// each. In the first, the household solve and the simulation are timed once
// more on finer debt grids (twice the calibrated points,
// examples/fine_grids.toml); the file output rate and the machine's speed
// are printed too.
#include <fcntl.h>
#include <omp.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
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
#include <thread>
#include <vector>

#include "equilibrium/price_tables.hpp"
#include "household/solve_households.hpp"
#include "household/vector_log.hpp"
#include "io/run_io.hpp"
#include "panel/panel.hpp"
#include "processes/chains.hpp"
#include "sched/round_team.hpp"
#include "sched/wait_policy.hpp"
#include "setup/demography.hpp"
#include "setup/grids.hpp"
#include "setup/model_setup.hpp"
#include "simulation/histogram.hpp"
#include "simulation/household_step.hpp"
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

struct ProcessRun {
    double wall = 0;
    double cpu = 0;  // processor time of all its threads
    long max_rss_kb = 0;
    int status = -1;
};

// Runs the real executable in `dir`, with OMP_NUM_THREADS = threads (0: the
// variable unset, the program's default). The child's environment is
// prepared before the fork, so that the child only changes folder and
// executes (another thread of the benchmark may be starting a run too).
ProcessRun run_program(const fs::path& dir, int threads, const char* binary = OLGSIM_BINARY) {
    ProcessRun r;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "OMP_NUM_THREADS=", 16) != 0) env.emplace_back(*e);
    if (threads > 0) env.push_back("OMP_NUM_THREADS=" + std::to_string(threads));
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* const args[] = {const_cast<char*>(binary), nullptr};
    const std::string folder = dir.string();
    std::fflush(stdout);  // the child must not inherit unwritten table rows
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) _exit(126);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
        }
        execve(binary, args, envp.data());
        _exit(127);
    }
    int status = 0;
    struct rusage ru;
    wait4(pid, &status, 0, &ru);
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.max_rss_kb = ru.ru_maxrss;
    r.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            1e-6 * static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// The load of the contended table: a second process with `threads` threads
// that never stop computing, until stop() (or the benchmark's end).
class BusyLoad {
public:
    explicit BusyLoad(int threads) {
        std::fflush(stdout);
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            std::vector<std::thread> t;
            for (int i = 1; i < threads; ++i) t.emplace_back(spin);
            spin();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // its threads running
    }
    ~BusyLoad() { stop(); }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

private:
    [[noreturn]] static void spin() {
        volatile unsigned long x = 0;
        for (;;) x = x + 1;
    }
    pid_t pid_ = 0;
};

// One thread setting of a table: a fixed count (OMP_NUM_THREADS) or the
// default (0).
struct Setting {
    int threads;
    const char* label;
};

std::string cell(const Stats& s) {
    char b[64];
    std::snprintf(b, sizeof b, "%.3f (%.3f-%.3f)", s.median, s.min, s.max);
    return b;
}

// A row: the median (min-max) of every setting, the default's median
// over the best fixed count's (the last setting is the default), and the
// machine's speed before the row's runs (the median of `speed`, seconds of
// 1e8 logarithms).
void row(const std::string& stage, const std::vector<Stats>& by_setting, const std::vector<double>& speed) {
    std::printf("| %-22s |", stage.c_str());
    double best = 0;
    for (size_t i = 0; i < by_setting.size(); ++i) {
        std::printf(" %-23s |", cell(by_setting[i]).c_str());
        if (i + 1 < by_setting.size() && (best == 0 || by_setting[i].median < best)) best = by_setting[i].median;
    }
    std::printf(" %14.2f | %13.3f |\n", by_setting.back().median / best, stats(speed).median);
}

void header(const std::vector<Setting>& settings) {
    std::printf("| %-22s |", "stage (seconds)");
    for (const Setting& st : settings) std::printf(" %-23s |", st.label);
    std::printf(" default / best | %-13s |\n|%s|", "log 1e8 (s)", std::string(24, '-').c_str());
    for (size_t i = 0; i < settings.size(); ++i) std::printf("%s|", std::string(25, '-').c_str());
    std::printf("%s|%s|\n", std::string(16, '-').c_str(), std::string(15, '-').c_str());
}

// Seconds that `calls` calls of log take.
double log_seconds(long calls) {
    volatile double sink_log = 0;
    const double sec = seconds_of([&] {
        double acc = 0;
        for (long i = 1; i <= calls; ++i) acc += std::log(static_cast<double>(i));
        sink_log = acc;
    });
    (void)sink_log;
    return sec;
}

// How often the machine stops a thread that never waits: one thread on
// each processor the benchmark may use reads the clock for `seconds`, and
// every gap of more than 10 us between two readings is a pause (an
// interrupt, a kernel thread, or the host running something else on the
// processor it lends). A round of a team lasts as long as its slowest
// thread, so on a machine whose processors pause often, short rounds on
// many threads lose more than the pauses' share of the time.
void machine_pauses(double seconds) {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int p = 0; p < CPU_SETSIZE; ++p)
            if (CPU_ISSET(p, &set)) cpus.push_back(p);
    if (cpus.empty()) return;
    struct Seen {
        double pauses = 0, long_pauses = 0, lost = 0;
    };
    std::vector<Seen> seen(cpus.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < cpus.size(); ++i) {
        threads.emplace_back([&, i] {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpus[i], &one);
            pthread_setaffinity_np(pthread_self(), sizeof one, &one);
            using Clock = std::chrono::steady_clock;
            const auto t0 = Clock::now();
            const auto until = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
            Seen s;
            for (auto last = t0;;) {
                const auto now = Clock::now();
                const double gap = std::chrono::duration<double>(now - last).count();
                if (gap > 10e-6) {
                    s.pauses += 1;
                    s.long_pauses += gap > 100e-6 ? 1 : 0;
                    s.lost += gap;
                }
                last = now;
                if (now >= until) break;
            }
            seen[i] = {s.pauses / seconds, s.long_pauses / seconds, 100 * s.lost / seconds};
        });
    }
    for (auto& t : threads) t.join();
    std::vector<double> pauses, long_pauses, lost;
    for (const Seen& s : seen) {
        pauses.push_back(s.pauses);
        long_pauses.push_back(s.long_pauses);
        lost.push_back(s.lost);
    }
    const Stats p = stats(pauses), l = stats(long_pauses), t = stats(lost);
    std::printf("machine pauses: a thread on each of %zu processors is stopped for more than 10 us %.0f times a second "
                "(median; %.0f-%.0f), %.0f of them for more than 100 us, %.1f %% of its time (%.1f-%.1f %%)\n",
                cpus.size(), p.median, p.min, p.max, l.median, t.median, t.min, t.max);
}

// The machine's speed at the time: a fixed workload of logarithms (the
// bulk of the household solve) on one thread, so that figures from
// different moments of a shared machine can be compared; and how often
// its processors pause.
void machine_speed(int runs) {
    std::vector<double> t;
    for (int r = 0; r < runs; ++r) t.push_back(log_seconds(100'000'000));
    const Stats s = stats(t);
    std::printf("machine speed: 1e8 calls of log take %.3f s (median; %.3f-%.3f)\n", s.median, s.min, s.max);
    machine_pauses(0.5);
}

// The vector logarithm against a loop of the library's, on batches of 8, 64
// and 1024 consumption levels (every double from 1e-3 to 1e3 equally
// likely): nanoseconds per logarithm, medians of alternating pairs.
void vector_log_table(int runs) {
    const std::size_t n = 1 << 16;
    std::vector<double> x(n), y(n);
    std::uint64_t lo, hi, z = 0;
    const double a = 1e-3, b = 1e3;
    std::memcpy(&lo, &a, sizeof lo);
    std::memcpy(&hi, &b, sizeof hi);
    for (double& v : x) {
        z += 0x9e3779b97f4a7c15ULL;
        std::uint64_t m = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        m = (m ^ (m >> 27)) * 0x94d049bb133111ebULL;
        const std::uint64_t bits = lo + (m ^ (m >> 31)) % (hi - lo);
        std::memcpy(&v, &bits, sizeof v);
    }
    const double share = static_cast<double>(log_lanes_vector(x.data(), y.data(), n)) / static_cast<double>(n);
    std::printf("\nvector logarithm (%s, %s; the library computes %.1f %% of the lanes), ns per logarithm, "
                "medians of %d alternating pairs:\n",
                vector_log_target(), vector_log_active() ? "on" : "off: the library's", 100 * share,
                std::max(runs, 7));
    std::printf("| batch | log_lanes | std::log loop | ratio |\n|---|---|---|---|\n");
    constexpr int passes = 100;
    volatile double sink = 0;
    for (const std::size_t batch : {std::size_t{8}, std::size_t{64}, std::size_t{1024}}) {
        std::vector<double> mine, lib;
        for (int r = 0; r < std::max(runs, 7); ++r) {
            mine.push_back(seconds_of([&] {
                for (int p = 0; p < passes; ++p)
                    for (std::size_t j = 0; j < n; j += batch) log_lanes(x.data() + j, y.data() + j, batch);
                sink = sink + y[n / 2];
            }));
            lib.push_back(seconds_of([&] {
                for (int p = 0; p < passes; ++p)
                    for (std::size_t j = 0; j < n; ++j) y[j] = std::log(x[j]);
                sink = sink + y[n / 2];
            }));
        }
        const double per = 1e9 / (static_cast<double>(passes) * static_cast<double>(n));
        const double m = stats(mine).median * per, l = stats(lib).median * per;
        std::printf("| %zu | %.2f | %.2f | %.2fx |\n", batch, m, l, l / m);
    }
    machine_speed(runs);
}

// One run of a stage in a stage timer process (this build's or the
// earlier one's), with `threads` threads (0: the program's default team);
// NPUP households (0: the calibrated size). Its wall and processor seconds.
struct Timed {
    double wall = -1, cpu = -1;
};
Timed timed_stage(const char* timer, const char* stage, int threads, int npup) {
    std::fflush(stdout);
    std::ostringstream cmd_text;
    if (threads == 0) cmd_text << "env -u OMP_NUM_THREADS ";
    cmd_text << '\'' << timer << "' " << stage << ' ' << threads << " 1";
    if (npup > 0) cmd_text << ' ' << npup;
    const std::string cmd = cmd_text.str();
    FILE* f = popen(cmd.c_str(), "r");
    Timed t;
    if (f != nullptr) {
        if (std::fscanf(f, "%lf %lf", &t.wall, &t.cpu) != 2) t.wall = -1;
        if (pclose(f) != 0) t.wall = -1;
    }
    if (t.wall < 0) {
        std::fprintf(stderr, "the stage timer %s failed on %s\n", timer, stage);
        std::exit(1);
    }
    return t;
}

// The processor features this machine has that the build's code and the C
// library's mathematics choose from at run time.
std::string processor_features() {
    std::string f;
    __builtin_cpu_init();
    const auto add = [&](bool has, const char* name) {
        if (has) f += (f.empty() ? "" : ", ") + std::string(name);
    };
    add(__builtin_cpu_supports("sse4.2"), "SSE4.2");
    add(__builtin_cpu_supports("avx"), "AVX");
    add(__builtin_cpu_supports("avx2"), "AVX2");
    add(__builtin_cpu_supports("fma"), "FMA");
    add(__builtin_cpu_supports("avx512f"), "AVX-512F");
    return f.empty() ? "none of SSE4.2, AVX, AVX2, FMA, AVX-512F" : f;
}

// Two processors of the benchmark's own (the last two it may run on), for
// the runs side by side; none where it has fewer.
std::vector<int> two_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> found;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return found;
    for (int p = CPU_SETSIZE - 1; p >= 0 && found.size() < 2; --p)
        if (CPU_ISSET(p, &set)) found.push_back(p);
    if (found.size() < 2) found.clear();
    std::sort(found.begin(), found.end());
    return found;
}

void print_load(const char* when) {
    double avg[3] = {0, 0, 0};
    if (getloadavg(avg, 3) == 3) std::printf("load average %s: %.2f %.2f %.2f\n", when, avg[0], avg[1], avg[2]);
}

}  // namespace

int main(int argc, char** argv) {
    // The stages run with the program's own waiting threads.
    sched::use_short_spins(argv);
    int runs = 3, whole_runs = 2;
    bool quiet = true, contended = true, against = true, side_by_side = false;
    std::vector<std::string> only;  // stages asked for by name (none: every stage)
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--whole-runs") == 0 && i + 1 < argc) {
            whole_runs = std::max(0, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--quiet-only") == 0) {
            contended = false;
            against = false;
        } else if (std::strcmp(argv[i], "--contended-only") == 0) {
            quiet = false;
            against = false;
        } else if (std::strcmp(argv[i], "--against-only") == 0) {
            quiet = false;
            contended = false;
        } else if (std::strcmp(argv[i], "--side-by-side") == 0) {
            side_by_side = true;
        } else if (std::strcmp(argv[i], "--log-only") == 0) {
            vector_log_table(runs);
            return 0;
        } else if (std::strcmp(argv[i], "--stage") == 0 && i + 1 < argc) {
            only.emplace_back(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: olgsim_bench [--runs N] [--whole-runs N] [--quiet-only | --contended-only | --against-only] "
                         "[--side-by-side] [--stage NAME]... | --log-only\n");
            return 2;
        }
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

    // The settings of every table, the default last; a fixed count is what
    // OMP_NUM_THREADS gives, the default what the program does without it.
    std::vector<Setting> settings = {{1, "1 thread"}, {2, "2 threads"}, {4, "4 threads"}};
    const std::string all_label = std::to_string(all) + " threads (all)";
    if (all > 4) settings.push_back({all, all_label.c_str()});
    settings.push_back({0, "default"});
    sched::TeamPolicy team;
    auto use = [&](const Setting& st) {
        omp_set_num_threads(st.threads > 0 ? st.threads : all);
        team = sched::TeamPolicy{st.threads > 0 ? st.threads : all, st.threads == 0};
    };

    Chains ch;
    Panel panel;
    auto chains_and_panel = [&] {
        ch = build_chains(p, demo, con);
        write_chain_files(ch, rio);
        panel = draw_panel(p, demo, ch, con);
        write_panel_files(p, ch, panel, rio);
    };
    // The panel of the larger population the forecasting rules' accuracy
    // asks for.
    constexpr int kBigPanel = 72000;
    Params big = p;
    big.NPUP = kBigPanel;
    const Chains big_chains = build_chains(big, demo, con);
    auto big_panel = [&] { (void)draw_panel(big, demo, big_chains, con); };
    const KGrid kgrid = kgrid_generation(p, p.iniK - p.kgrid_halfwidth, p.iniK + p.kgrid_halfwidth, con);
    const Rules rules{p.coefK_init, p.coefL_init};
    PriceTables prices;
    auto tables = [&] {
        prices = build_price_tables(p, demo, ch, kgrid, rules, 1);
        write_price_tables(prices, rio);
    };
    HouseholdSolution sol(grids.sizes);
    auto solve = [&] { solve_households(p, setup, demo, grids, ch, prices, sol, rio); };
    auto simulate = [&] { (void)simulate_panel({p, setup, demo, grids, ch, prices}, kgrid, panel, sol, rio, team); };
    // The cross-section as a histogram of masses ([simulation] method = "histogram").
    auto histogram = [&] {
        (void)simulate_histogram({p, setup, demo, grids, ch, prices}, kgrid, panel, sol, rio, team.threads);
    };

    // The larger grids: every debt grid with twice its points.
    Params fine = p;
    for (int& nb : fine.NB) nb *= 2;
    const Grids fine_grids = build_grids(fine);
    std::unique_ptr<HouseholdSolution> fine_sol;
    auto fine_solve = [&] { solve_households(fine, setup, demo, fine_grids, ch, prices, *fine_sol, rio); };
    auto fine_simulate = [&] {
        (void)simulate_panel({fine, setup, demo, fine_grids, ch, prices}, kgrid, panel, *fine_sol, rio, team);
    };

    struct Stage {
        const char* name;
        std::function<void()> f;
        bool fine;   // on the finer grids
        bool feeds;  // its results are inputs of later stages
    } stages[] = {{"chains and panel", chains_and_panel, false, true},
                  {"price tables", tables, false, true},
                  {"household solve", solve, false, true},
                  {"simulation", simulate, false, false},
                  {"simulation, histogram", histogram, false, false},
                  {"panel, 72,000 households", big_panel, false, false},
                  {"household solve, NB x2", fine_solve, true, true},
                  {"simulation, NB x2", fine_simulate, true, false}};

    std::printf("olgsim benchmark: %d cores, %d threads for 'all', %d runs per stage figure, %d per whole run\n",
                cores, all, runs, whole_runs);
    std::printf("NB x2: debt grids of %d and %d points (the calibrated %d and %d)\n", fine.NB[0], fine.NB[1],
                p.NB[0], p.NB[1]);
    std::printf("contended: beside a second process that runs %d busy-looping threads\n", cores);
    std::printf("figures: median (min-max) in seconds; the settings of a row run in turn, run by run\n");

    long rss = 0;
    // One table: every stage, then the whole program, for every setting.
    // The finer grids only in the table of the machine as it is.
    // Beside the load, each timed run starts after a second's pause, on a
    // settled machine: without it, the run after a run of many threads
    // measured slower.
    auto settle = [](bool loaded) {
        if (loaded) std::this_thread::sleep_for(std::chrono::seconds(1));
    };
    // The machine's speed is taken before every run of a row's settings
    // (1e7 logarithms, as seconds of 1e8).
    auto probe = [](std::vector<double>& speed) { speed.push_back(10 * log_seconds(10'000'000)); };
    auto table = [&](const char* title, bool loaded) {
        const bool fine_stages = !loaded;
        std::printf("\n%s\n", title);
        print_load("before");
        header(settings);
        fine_sol = std::make_unique<HouseholdSolution>(fine_grids.sizes);
        for (auto& stage : stages) {
            if (stage.fine && !fine_stages) continue;
            if (!only.empty() && std::find(only.begin(), only.end(), stage.name) == only.end()) {
                // Not timed, but run once when a later stage needs its results.
                if (stage.feeds) {
                    use(settings.back());
                    stage.f();
                }
                continue;
            }
            std::vector<std::vector<double>> t(settings.size());
            use(settings.front());
            stage.f();  // warm-up, and inputs for the next stage
            std::vector<double> speed;
            for (int r = 0; r < runs; ++r) {
                probe(speed);
                for (size_t i = 0; i < settings.size(); ++i) {
                    use(settings[i]);
                    settle(loaded);
                    t[i].push_back(seconds_of(stage.f));
                }
            }
            std::vector<Stats> by;
            for (auto& v : t) by.push_back(stats(v));
            row(stage.name, by, speed);
        }
        omp_set_num_threads(all);
        // Its tables would count in the peak memory of the whole runs (a
        // forked child starts with its parent's pages).
        fine_sol.reset();
        if (whole_runs > 0) {
            std::vector<std::vector<double>> t(settings.size());
            std::vector<double> speed;
            for (int r = 0; r < whole_runs; ++r) {
                probe(speed);
                for (size_t i = 0; i < settings.size(); ++i) {
                    fs::path dir = tmp / ("run-" + std::to_string(i) + "-" + std::to_string(r));
                    fs::create_directories(dir);
                    fs::copy_file(data / kSurvivalFile, dir / kSurvivalFile);
                    fs::copy_file(data / kAgeFile, dir / kAgeFile);
                    settle(loaded);
                    const ProcessRun pr = run_program(dir, settings[i].threads);
                    if (pr.status != 0) {
                        std::fprintf(stderr, "olgsim exited with status %d\n", pr.status);
                        std::exit(1);
                    }
                    t[i].push_back(pr.wall);
                    rss = std::max(rss, pr.max_rss_kb);
                    fs::remove_all(dir);
                }
            }
            std::vector<Stats> by;
            for (auto& v : t) by.push_back(stats(v));
            row("whole run (olgsim)", by, speed);
        }
        print_load("after");
        machine_speed(runs);
    };
    if (quiet) table("On the machine as it is:", false);
    // This build against an earlier one, run by run in alternating order:
    // the whole program and each stage on one thread and on all, the
    // simulation of three panel sizes also with the default team, and the
    // panel of the larger population.
    if (against && std::strlen(OLGSIM_BASELINE_BINARY) > 0) {
        std::printf("\nAgainst the build of %s, on the machine as it is:\n", OLGSIM_BASELINE_DIR);
        std::printf("processor features: %s (this build's code is compiled for the baseline x86-64; the "
                    "household search's vector logarithm runs on %s (%s); the simulation step's lanes on "
                    "%s (%s); the C library picks its own logarithm by them)\n",
                    processor_features().c_str(), vector_log_target(),
                    vector_log_active() ? "on" : "off: the library's", household_lanes_target(),
                    household_lanes_active() ? "on" : "off: one household at a time");
        print_load("before");
        std::printf("| %-44s | %-23s | %-23s | %-14s | %-14s | %-15s | %-15s | %-11s |\n|%s|%s|%s|%s|%s|%s|%s|%s|\n",
                    "stage (seconds)", "this build", "earlier build", "earlier / this", "pairs' median",
                    "this: processor", "earlier: proc.", "log 1e8 (s)", std::string(46, '-').c_str(),
                    std::string(25, '-').c_str(), std::string(25, '-').c_str(), std::string(16, '-').c_str(),
                    std::string(16, '-').c_str(), std::string(17, '-').c_str(), std::string(17, '-').c_str(),
                    std::string(13, '-').c_str());
        struct Pair {
            std::string name;
            std::function<Timed(bool)> once;  // true: the earlier build
            std::string key;                  // names the row for the ratios below (empty: none)
            bool one_thread = false;          // timed side by side (below)
        };
        // The one-thread rows run on a processor of their own, the same for
        // both builds: on a virtual machine the host's processors lent to
        // it run at different speeds at the same time. With --side-by-side
        // they run both builds at once instead, each on one of two
        // processors, swapped run by run, so that both runs of a pair see the
        // same spell of the host (and each other: a sweep's points run so).
        const std::vector<int> side = two_processors();
        std::vector<Pair> pairs;
        const auto on = [&](int threads) {
            return threads == 0   ? std::string(", default team")
                   : threads == 1 ? std::string(", 1 thread")
                                  : ", " + std::to_string(threads) + " threads";
        };
        const auto stage_pair = [&](const std::string& name, const char* stage, int threads, int npup,
                                    const std::string& key = "") {
            pairs.push_back({name + on(threads),
                             [stage, threads, npup](bool old) {
                                 return timed_stage(old ? OLGSIM_BASELINE_TIMER : OLGSIM_STAGE_TIMER, stage,
                                                    threads, npup);
                             },
                             key, threads == 1});
        };
        for (int threads : {1, all}) {
            pairs.push_back({"whole run" + on(threads), [&, threads](bool old) {
                                 fs::path dir = tmp / (old ? "against-run-earlier" : "against-run");
                                 fs::remove_all(dir);
                                 fs::create_directories(dir);
                                 fs::copy_file(data / kSurvivalFile, dir / kSurvivalFile);
                                 fs::copy_file(data / kAgeFile, dir / kAgeFile);
                                 const ProcessRun pr =
                                     run_program(dir, threads, old ? OLGSIM_BASELINE_BINARY : OLGSIM_BINARY);
                                 if (pr.status != 0) {
                                     std::fprintf(stderr, "olgsim exited with status %d\n", pr.status);
                                     std::exit(1);
                                 }
                                 fs::remove_all(dir);
                                 return Timed{pr.wall, pr.cpu};
                             }, "", threads == 1});
            stage_pair("chains and panel", "chains", threads, 0);
            stage_pair("price tables", "tables", threads, 0);
            stage_pair("household solve", "solve", threads, 0);
        }
        for (int npup : {9000, 36000, 72000}) {
            char name[64];
            std::snprintf(name, sizeof name, "simulation, %d,%03d households", npup / 1000, npup % 1000);
            for (int threads : {1, all, 0})
                stage_pair(name, "simulation", threads, npup,
                           npup == kBigPanel ? "simulation " + std::to_string(threads) : "");
        }
        for (int threads : {1, all}) stage_pair("panel, 72,000 households", "panel", threads, kBigPanel,
                                                "panel " + std::to_string(threads));
        struct Medians {
            double wall[2], cpu[2];  // this build, the earlier one
        };
        std::vector<std::pair<std::string, Medians>> keyed;
        for (const Pair& pr : pairs) {
            std::vector<double> mine, theirs, mine_cpu, theirs_cpu, speed, ratio;
            for (int r = 0; r < runs; ++r) {
                probe(speed);
                Timed t[2];  // this build, the earlier one
                const auto on_processor = [&](int which, int processor) {
                    cpu_set_t set;
                    CPU_ZERO(&set);
                    CPU_SET(processor, &set);
                    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
                    t[which] = pr.once(which == 1);
                };
                const bool pinned = pr.one_thread && side.size() == 2;
                if (pinned && side_by_side) {
                    std::thread a(on_processor, 0, side[r % 2]), b(on_processor, 1, side[1 - r % 2]);
                    a.join();
                    b.join();
                } else if (pinned) {
                    // In turn on one processor, alternating which goes first.
                    const int first = r % 2 == 1 ? 1 : 0;
                    std::thread(on_processor, first, side[1]).join();
                    std::thread(on_processor, 1 - first, side[1]).join();
                } else {
                    // Alternating which goes first.
                    const bool old_first = r % 2 == 1;
                    t[old_first ? 1 : 0] = pr.once(old_first);
                    t[old_first ? 0 : 1] = pr.once(!old_first);
                }
                mine.push_back(t[0].wall);
                theirs.push_back(t[1].wall);
                mine_cpu.push_back(t[0].cpu);
                theirs_cpu.push_back(t[1].cpu);
                ratio.push_back(t[1].wall / t[0].wall);
            }
            const Stats a = stats(mine), b = stats(theirs);
            const double ca = stats(mine_cpu).median, cb = stats(theirs_cpu).median;
            std::printf("| %-44s | %-23s | %-23s | %14.2f | %14.2f | %15.3f | %15.3f | %11.3f |\n",
                        (pr.name + (pr.one_thread && side.size() == 2 ? " *" : "")).c_str(), cell(a).c_str(),
                        cell(b).c_str(), b.median / a.median, stats(ratio).median, ca, cb, stats(speed).median);
            if (!pr.key.empty()) keyed.push_back({pr.key, Medians{{a.median, b.median}, {ca, cb}}});
        }
        const auto find = [&](const std::string& key) -> const Medians* {
            for (const auto& [k, m] : keyed)
                if (k == key) return &m;
            return nullptr;
        };
        const Medians* one = find("simulation 1");
        const Medians* many = find("simulation " + std::to_string(all));
        const Medians* dflt = find("simulation 0");
        const Medians* panel_one = find("panel 1");
        const Medians* panel_many = find("panel " + std::to_string(all));
        if (one != nullptr && many != nullptr && dflt != nullptr && panel_one != nullptr && panel_many != nullptr) {
            for (int b = 0; b < 2; ++b) {
                std::printf("%s build: the simulation of 72,000 households %.2fx faster with %d threads and "
                            "%.2fx with the default team than with 1 (processor time %.2fx and %.2fx the 1-thread "
                            "run's); the panel of 72,000 %.2fx faster with %d threads than with 1\n",
                            b == 0 ? "this" : "earlier", one->wall[b] / many->wall[b], all,
                            one->wall[b] / dflt->wall[b], many->cpu[b] / one->cpu[b], dflt->cpu[b] / one->cpu[b],
                            panel_one->wall[b] / panel_many->wall[b], all);
            }
        }
        if (side.size() == 2 && side_by_side) {
            std::printf("* both builds at once, one on processor %d and one on %d, swapped run by run\n", side[0],
                        side[1]);
        } else if (side.size() == 2) {
            std::printf("* on processor %d, the builds in turn\n", side[1]);
        }
        print_load("after");
        machine_speed(runs);
    }
    if (contended) {
        BusyLoad load(cores);
        table("Contended, beside a process that keeps every processor busy:", true);
    }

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
        std::printf("\nfile output (5M F16.4, one thread): %.3f s (%.3f-%.3f), %.1f million values/s\n", s.median,
                    s.min, s.max, n / s.median / 1e6);
        fs::remove(tmp / "bench_output.txt");
    }
    vector_log_table(runs);
    if (rss > 0) std::printf("peak resident memory of the whole run: %.1f MB\n", rss / 1024.0);
    fs::remove_all(tmp);
    return 0;
}
