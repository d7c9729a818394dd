// The complete program on the bundled inputs: every output file, equal to
// the reference run byte for byte, and the same files and console whatever
// the number of threads.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "test_support.hpp"

namespace olg {
namespace {

namespace fs = std::filesystem;

// Files that record the run itself (timings, paths) rather than the model.
bool is_run_record(const std::string& name) { return name == "summary.json" || name == "summary.txt"; }

std::map<std::string, std::string> model_outputs(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.ends_with(".text") || is_run_record(name)) continue;
        out[name] = test::read_text(e.path());
    }
    return out;
}

// The console without its timings: the number after each timing label (and
// the spaces around it) becomes " T".
std::string without_timings(const std::string& console) {
    std::string out;
    size_t i = 0;
    while (i < console.size()) {
        size_t at = std::string::npos, label = 0;
        for (const char* l : {"between calls of cpu_time:", "(sec):"}) {
            const size_t k = console.find(l, i);
            if (k < at) {
                at = k;
                label = std::char_traits<char>::length(l);
            }
        }
        if (at == std::string::npos) break;
        size_t j = at + label;
        const size_t spaces = console.find_first_not_of(' ', j);
        const size_t digits = spaces == std::string::npos ? spaces : console.find_first_not_of("-+.0123456789E", spaces);
        const size_t end = digits == std::string::npos ? console.size() : digits;
        if (spaces == j || spaces == std::string::npos || end == spaces) {
            out.append(console, i, j - i);  // not a timing: kept as it is
        } else {
            out.append(console, i, j - i).append(" T");
            j = console.find_first_not_of(' ', end);
            if (j == std::string::npos) j = console.size();
        }
        i = j;
    }
    out.append(console, i < console.size() ? i : console.size(), std::string::npos);
    return out;
}

size_t lines_of(const std::string& text) {
    size_t n = 0;
    for (char c : text) n += (c == '\n');
    return n;
}

TEST(EndToEnd, CompleteRunEqualsTheReferenceWithOneThreadOrMany) {
    test::TempDir many("e2e-many"), one("e2e-one");
    test::copy_bundled_inputs(many.path());
    test::copy_bundled_inputs(one.path());
    const auto r_many = test::run_process({test::olgsim_binary().string()}, many.path());
    // The one-thread run also takes every logarithm from the C library and
    // steps the simulated households one at a time.
    const auto r_one = test::run_process({test::olgsim_binary().string()}, one.path(),
                                         {"OMP_NUM_THREADS=1", "OLGSIM_SCALAR_LOG=1", "OLGSIM_SCALAR_STEP=1"});
    for (const auto* r : {&r_many, &r_one}) {
        ASSERT_EQ(r->status, 0) << r->err;
        EXPECT_EQ(test::last_line(r->out), " End of Program");
        EXPECT_TRUE(r->err.empty()) << r->err;
    }

    const auto files = model_outputs(many.path());
    // Every file of the model, with its length.
    const std::map<std::string, size_t> expected_lines = {
        {"h.txt", 14}, {"b.txt", 150}, {"K_grid.txt", 3}, {"betta.txt", 140}, {"sim_beta.txt", 30000},
        {"pbyy.txt", 221}, {"pbzyy.txt", 1764}, {"count_a_people.txt", 70070},
        {"count_ab_people.txt", 140140}, {"sim_z.txt", 30000}, {"pol_b_11.txt", 24500},
        {"pol_b_12.txt", 49000}, {"pol_l_11.txt", 15750}, {"pol_l_12.txt", 31500},
        {"pol_h_m2.txt", 49000}, {"totK.txt", 1500}, {"hprice.txt", 1500},
        {"mean_abs_o.txt", 980}, {"mean_as_y.txt", 490}, {"mean_ab_c.txt", 140}, {"mean_bs_h.txt", 14},
        {"mean_a_l.txt", 70}, {"mean_s_d.txt", 7}, {"mean_b_b.txt", 2}, {"sim_y.txt", 30000},
        {"sim_age_1.txt", 1499}, {"sim_rh_2.txt", 1499}, {"exxe.txt", 14000}, {"dipK.txt", 1000},
        {"exp_pens.txt", 525}, {"exp_inc.txt", 2898}, {"intermediate_coeffKs.txt", 80},
        {"intermediate_minK.txt", 5}, {"config_used.toml", 0}};
    for (const auto& [name, n] : expected_lines) {
        auto it = files.find(name);
        ASSERT_NE(it, files.end()) << name << " is missing";
        if (n > 0) {
            EXPECT_EQ(lines_of(it->second), n) << name;
        }
    }
    EXPECT_TRUE(fs::exists(many / "summary.json"));

    // The run names its build: the SHA-256 of the executable as sha256sum
    // prints it, on a console line after the opening lines and in the summary.
    const auto sum = test::run_process({test::find_program("sha256sum").string(), test::olgsim_binary().string()},
                                       many.path());
    const std::string sha = sum.out.substr(0, 64);
    ASSERT_EQ(sha.size(), 64u) << sum.out << sum.err;
    const size_t opening = r_many.out.find("sum p_age=");
    ASSERT_NE(opening, std::string::npos);
    const size_t next = r_many.out.find('\n', opening) + 1;
    EXPECT_EQ(r_many.out.substr(next, 16 + 64), " build: sha256 " + sha + ",") << r_many.out.substr(0, next + 200);
    const nlohmann::json build = nlohmann::json::parse(test::read_text(many / "summary.json"))["build"];
    EXPECT_EQ(build["sha256"], sha);
    // The source commit where the build knows it (not in a copy of the tree without git).
    if (!build["commit"].is_null()) {
        const std::string commit = build["commit"];
        EXPECT_TRUE(commit.size() == 40 || commit == commit.substr(0, 40) + "-dirty") << commit;
        EXPECT_NE(r_many.out.find(", commit " + commit + "\n"), std::string::npos);
    }

    // Byte for byte against the reference run, every file it holds.
    size_t compared = 0;
    for (const auto& [name, digest] : test::reference_digests()) {
        EXPECT_TRUE(test::matches_reference(many / name));
        ++compared;
    }
    EXPECT_EQ(compared, 212u);

    // One thread writes and prints what many threads write and print (the
    // random panel drawn in line, or beside the first household solve).
    EXPECT_EQ(without_timings(r_one.out), without_timings(r_many.out));
    EXPECT_NE(without_timings(r_one.out).find("cpu_time: T\n"), std::string::npos);
    EXPECT_NE(without_timings(r_one.out).find("(sec): T\n"), std::string::npos);
    const auto files_one = model_outputs(one.path());
    ASSERT_EQ(files_one.size(), files.size());
    for (const auto& [name, text] : files) {
        auto it = files_one.find(name);
        ASSERT_NE(it, files_one.end()) << name;
        EXPECT_TRUE(test::same_text(it->second, text)) << name << " depends on the number of threads";
    }
}

// The C library has a logarithm for processors with fused multiply-add and
// one for those without; the two may round a rare argument differently.
// The run, which takes the library's logarithm wherever its own cannot
// prove the result, writes the reference files with either.
TEST(EndToEnd, CompleteRunEqualsTheReferenceWithTheLibrarysLogarithmWithoutFma) {
    test::TempDir dir("e2e-nofma");
    test::copy_bundled_inputs(dir.path());
    const auto r = test::run_process({test::olgsim_binary().string()}, dir.path(),
                                     {"GLIBC_TUNABLES=glibc.cpu.hwcaps=-FMA,-AVX2"});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t compared = 0;
    for (const auto& [name, digest] : test::reference_digests()) {
        EXPECT_TRUE(test::matches_reference(dir / name)) << name;
        ++compared;
    }
    EXPECT_EQ(compared, 212u);
}

// The example that converges, on the bundled inputs: it stops by its own
// criterion before its max_iter, says so, and its record holds one entry
// per iteration run, the last one below the tolerance.
TEST(EndToEnd, TheConvergingExampleStopsByItsCriterion) {
    test::TempDir dir("e2e-converge");
    test::copy_bundled_inputs(dir.path());
    const fs::path example = test::source_dir() / "examples" / "converge.toml";
    const auto r = test::run_process({test::olgsim_binary().string(), "--config", example.string()},
                                     dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" the forecasting rules converged after"), std::string::npos);
    EXPECT_EQ(r.out.find("did not converge"), std::string::npos);

    const nlohmann::json eq = nlohmann::json::parse(test::read_text(dir / "summary.json"))["equilibrium"];
    EXPECT_TRUE(eq["converged"].get<bool>());
    EXPECT_EQ(eq["criterion"], "forecast");
    const int run = eq["iterations_run"];
    EXPECT_LT(run, eq["max_iterations"].get<int>());
    ASSERT_EQ(eq["history"].size(), static_cast<size_t>(run));
    EXPECT_EQ(lines_of(test::read_text(dir / "iterations.csv")), static_cast<size_t>(run) + 1);
    const double tol = eq["tolerance"];
    for (int i = 0; i < run; ++i) {
        const nlohmann::json& h = eq["history"][static_cast<size_t>(i)];
        EXPECT_EQ(h["iteration"], i + 1);
        const bool below = h["forecast_distance_capital"].get<double>() < tol &&
                           h["forecast_distance_labour"].get<double>() < tol;
        EXPECT_EQ(below, i + 1 == run) << "iteration " << i + 1;
    }
}

}  // namespace
}  // namespace olg
