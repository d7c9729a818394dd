// A run on grids of other sizes: every file of the model is written, and the
// files laid out over the grids follow their sizes, on a cheap setting (one
// iteration, a small panel, small grids of different lengths per type and
// an even number of capital points).
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "setup/dims.hpp"
#include "test_support.hpp"

namespace olg {
namespace {

namespace fs = std::filesystem;

constexpr std::array<int, NTYPE> kNB = {12, 20}, kNH = {4, 5};
constexpr int kNK = 4;
constexpr int kReferenceIterations = 5;  // the reference run stops at max_iter = 5

// The lines of a file laid out over the grids, or 0 for the other files.
size_t grid_lines(const std::string& name) {
    const size_t nk = kNK;
    if (name == "h.txt") return static_cast<size_t>(kNH[0] + kNH[1]);
    if (name == "b.txt") return static_cast<size_t>(kNB[0] + kNB[1]);
    if (name == "K_grid.txt") return nk;
    if (name == "exp_pens.txt") return static_cast<size_t>(NRET) * NAGG * nk;
    if (name == "exp_inc.txt") return static_cast<size_t>(ret_age) * NSA * nk;
    if (name.starts_with("pol_")) {
        const int t = name[name.size() - 5] - '0';  // pol_?_XT.txt
        const size_t block = static_cast<size_t>(kNH[t - 1]) * static_cast<size_t>(kNB[t - 1]);
        return (name[4] == 'l' ? NWORK : NAGE) * block;
    }
    return 0;
}

TEST(GridSizes, EveryFileIsWrittenAndTheGridFilesFollowTheSizes) {
    test::TempDir dir("grid-sizes");
    test::copy_bundled_inputs(dir.path());
    test::write_text(dir / "small.toml",
                     "[population]\nNPUP = 1500\n[grids]\nNB = [12, 20]\nNH = [4, 5]\nNK = 4\n"
                     "[iteration]\nmax_iter = 1\n");
    const auto r = test::run_process({test::olgsim_binary().string(), "--config", "small.toml"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::last_line(r.out), " End of Program");

    size_t by_grid = 0;
    for (const auto& [name, ref] : test::reference_digests()) {
        ASSERT_TRUE(fs::exists(dir / name)) << name;
        const auto lines = test::read_lines(dir / name);
        size_t want = grid_lines(name);
        if (want > 0) {
            ++by_grid;
        } else if (name.starts_with("intermediate_")) {
            want = ref.lines / kReferenceIterations;  // one iteration's record
        } else {
            want = ref.lines;
        }
        EXPECT_EQ(lines.size(), want) << name;
        if (!name.starts_with("pol_") || name[4] == 'l') continue;
        // Debt and house nodes in 3 columns, each a node of the type's grid.
        const int t = name[name.size() - 5] - '0';
        const int top = name[4] == 'b' ? kNB[t - 1] : kNH[t - 1];
        for (const std::string& line : lines) {
            ASSERT_EQ(line.size(), 3u) << name;
            const int node = std::stoi(line);
            ASSERT_GE(node, 1) << name;
            ASSERT_LE(node, top) << name;
        }
    }
    EXPECT_EQ(by_grid, 5u + 18u);

    // The capital grid rises evenly from its lower bound.
    const auto k = test::read_lines(dir / "K_grid.txt");
    const auto lo = test::read_lines(dir / "intermediate_minK.txt");
    ASSERT_EQ(k.size(), static_cast<size_t>(kNK));
    EXPECT_EQ(std::stod(k[0]), std::stod(lo[0]));
    for (int i = 2; i < kNK; ++i)
        EXPECT_NEAR(std::stod(k[i]) - std::stod(k[i - 1]), std::stod(k[1]) - std::stod(k[0]), 2e-4) << i;
}

}  // namespace
}  // namespace olg
