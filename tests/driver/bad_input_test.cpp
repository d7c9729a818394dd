// Bad demographic input ends the run before any output file is written,
// with a message naming the file, the line and the problem, and status 2.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace olg {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Takes the lines of the two bundled demographic files, spoils them with one edit, writes them to
// a fresh folder and runs olgsim there without options. The bundled files serve as the sound
// starting point, so the edit is the one thing the message can be about. Exit status, message and
// folder contents are then checked; a last test removes a file instead of editing it.
std::vector<std::string> bundled(const char* name) {
    return test::read_lines(test::source_dir() / "data" / name);
}

// Puts back the line ends that read_lines drops, after the last line too, so a shortened file
// still ends in a complete record.
std::string join(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

struct BadCase {
    const char* label;
    std::function<void(std::vector<std::string>& surv, std::vector<std::string>& ages)> edit;
    const char* file;      // named in the message
    const char* line;      // ", line N" expected in the message (or "" for none)
    const char* problem;   // a piece of the message
};

TEST(BadInput, StopsBeforeAnyOutputWithFileLineAndProblem) {
    const BadCase cases[] = {
        {"too few survival records", [](auto& s, auto&) { s.resize(62); },
         "survival_probability.text", ", line 63", "missing record"},
        {"too few age records", [](auto&, auto& a) { a.resize(10); }, "age_distribution.text",
         ", line 11", "missing record"},
        {"survival field not a number", [](auto& s, auto&) { s[4] = "0.9x9"; },
         "survival_probability.text", ", line 5", "not a number"},
        {"age field not a number", [](auto&, auto& a) { a[69] = "share"; },
         "age_distribution.text", ", line 70", "not a number"},
        {"survival above 1", [](auto& s, auto&) { s[9] = "1.5"; }, "survival_probability.text",
         ", line 10", "outside [0, 1]"},
        {"survival below 0", [](auto& s, auto&) { s[0] = "-0.1"; }, "survival_probability.text",
         ", line 1", "outside [0, 1]"},
        {"survival at the last age", [](auto& s, auto&) { s[69] = "0.5"; },
         "survival_probability.text", ", line 70", "must be 0"},
        {"negative share", [](auto&, auto& a) { a[30] = "-0.01"; }, "age_distribution.text",
         ", line 31", "negative"},
        {"shares summing to zero", [](auto&, auto& a) { for (auto& l : a) l = "0.0"; },
         "age_distribution.text", "", "sum to zero"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir("badinput");
        // Read again for each case, since the edit changes the vectors.
        auto surv = bundled("survival_probability.text");
        auto ages = bundled("age_distribution.text");
        c.edit(surv, ages);
        test::write_text(dir / "survival_probability.text", join(surv));
        test::write_text(dir / "age_distribution.text", join(ages));
        auto r = test::run_process({test::olgsim_binary().string()}, dir.path());
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.file), std::string::npos) << r.err;
        // An empty c.line is found in any text, so the case without a line number passes here.
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.problem), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("End of Program"), std::string::npos);
        size_t files = 0;
        for (const auto& e : fs::directory_iterator(dir.path())) {
            (void)e;
            // Counts folders as well as files; the two entries allowed are the inputs written
            // above.
            ++files;
        }
        EXPECT_EQ(files, 2u) << "an output file was written";
    }
}

TEST(BadInput, MissingFileNamesFileAndReason) {
    TempDir dir("badinput");
    test::copy_bundled_inputs(dir.path());
    // The survival file stays, so the message has to name the file that is really gone.
    fs::remove(dir / "age_distribution.text");
    auto r = test::run_process({test::olgsim_binary().string()}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("age_distribution.text"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace olg
