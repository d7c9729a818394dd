// Helpers of the sweep and calibration tests: the program running in the
// background, the state of point folders, and the one-node Slurm cluster.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace olg::test {

namespace fs = std::filesystem;

// olgsim with `args` (e.g. {"sweep", "grid.toml", ...}) running in the
// background in `cwd`, its output in cwd/background.out. Ended with SIGTERM
// if still running at the end.
class Background {
public:
    Background(const std::vector<std::string>& args, const fs::path& cwd);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    void signal(int sig) const;
    bool running();
    int wait();  // the exit status, or 128 + the signal
    std::string output() const;

private:
    fs::path out_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// Waits (up to 10 minutes) until `ready` holds or the program has ended.
template <class F>
bool wait_for(Background& b, F ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (std::chrono::steady_clock::now() < deadline && b.running()) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ready();
}

// A row of a table (sweep.csv, calibration.csv): its cells by column.
struct Row {
    std::map<std::string, std::string> cell;
};

// A comma-separated table with a header line as rows of named cells, in
// file order.
std::vector<Row> csv_table(const fs::path& csv);

// The point folders under `points` holding a file `name`.
size_t folders_with(const fs::path& points, const char* name);

// A point whose run has started (its console shows a line) but not ended.
bool a_run_under_way(const fs::path& points);

// Starts the one-node cluster of scripts/slurm-local.sh when none runs.
// Returns why there is none, or "".
std::string slurm_unavailable();

}  // namespace olg::test
