// What a point's folder says of it: complete only with a clean exit and a
// readable summary of this configuration on these inputs; a run killed
// halfway, a failure or a stale result is run again.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "setup/config.hpp"
#include "test_support.hpp"
#include "workflow/headline.hpp"
#include "workflow/point.hpp"
#include "workflow/slurm_client.hpp"

namespace olg::workflow {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A summary.json holding what the sweep reads of one, for a run of
// `params_text` on the inputs `inputs`.
json summary_of(const std::string& params_text, const std::vector<InputRecord>& inputs) {
    json s;
    s["inputs"] = json::array();
    for (const InputRecord& r : inputs) s["inputs"].push_back({{"file", r.file}, {"sha256", r.sha256}});
    // The parameter text is listed by its hash among the inputs, so a change of a single newline
    // already makes it another config_used.toml.
    s["inputs"].push_back({{"file", "config_used.toml"}, {"sha256", sha256_hex(params_text)}});
    // In doubles 0.1 + 0.2 is not 0.3, so a table that rounded its figures would be caught by this
    // value.
    s["equilibrium"] = {{"converged", true}, {"iterations_run", 4}, {"final_distance", 0.1 + 0.2}};
    // `hprice` is read back below as the column rental_price. Its 1e-17 would turn into zero if it
    // were written with a fixed number of decimals.
    s["window_means"] = {{"capital", 3.25}, {"labour", 1.0},      {"output", 1.5},
                         {"K_over_Y", 2.2}, {"consumption", 1.1}, {"interest", 1.02},
                         {"wage", 0.98},    {"hprice", 1e-17}};
    // One entry for each type, in order, so the 0.9 at index 1 is what ownership_rate_type2 must
    // return.
    s["by_patience_type"] = {{"ownership_rate", {0.5, 0.9}}, {"debt_outstanding", {0.4, 0.02}}};
    s["capital_rule_accuracy"] = {{"dynamic", {{"mean_abs_pct_error", 0.5}, {"max_abs_pct_error", 2.0}}}};
    // Any other headline figure at its place, a number of its type.
    for (const HeadlineColumn& c : headline_columns()) {
        const json::json_pointer at(c.pointer);
        // Figures set above are kept. The others take the value that a default Summary gives,
        // stored with the type the variant holds, so a new column needs no change here.
        if (!s.contains(at)) std::visit([&](auto x) { s[at] = x; }, c.of(Summary{}));
    }
    return s;
}

TEST(PointFolder, StatusFollowsWhatTheFolderHolds) {
    Params p;
    // Moves the parameters away from their defaults, so that a file written from Params{} is
    // another configuration.
    p.M = 0.7;
    const std::string params = config_to_toml(p);
    // The hashes are of one-letter texts and no such input files exist: the status is decided by
    // comparing recorded names and hashes.
    const std::vector<InputRecord> inputs = {{"survival_probability.text", "", 1, sha256_hex("s")},
                                             {"age_distribution.text", "", 1, sha256_hex("a")}};
    const std::string good_summary = summary_of(params, inputs).dump(2);

    // Each case makes its change to a folder that would otherwise read as complete, so the change
    // alone accounts for the expected status.
    struct Case {
        const char* label;
        std::function<void(const fs::path&)> make;  // the folder after a clean, complete run, changed
        PointStatus status;
        // An empty piece is found in every text, so the complete case puts no demand on the
        // explanation.
        const char* why;  // a piece of the explanation
    } const cases[] = {
        {"complete", [](const fs::path&) {}, PointStatus::complete, ""},
        {"never started", [](const fs::path& d) { fs::remove_all(d); }, PointStatus::pending, "not run"},
        {"another configuration",
         [](const fs::path& d) { test::write_text(d / kParamsFile, config_to_toml(Params{})); },
         PointStatus::pending, "another configuration"},
        {"killed halfway", [](const fs::path& d) { fs::remove(d / kExitFile); },
         PointStatus::incomplete, "no record of its end"},
        {"prepared, never started (a task cancelled while pending)",
         [](const fs::path& d) {
             // Only the parameter file is left. In the case before, the log and summary remain
             // without an exit record, and that is what separates incomplete from pending.
             for (const char* f : {kExitFile, kLogFile, "summary.json"}) fs::remove(d / f);
         },
         PointStatus::pending, "never started"},
        {"exit record cut short", [](const fs::path& d) { test::write_text(d / kExitFile, "{\"exit_co"); },
         PointStatus::incomplete, "cannot be read"},
        {"model failure",
         [](const fs::path& d) {
             // The good summary is still in the folder, so the exit code has to outweigh it.
             test::write_text(d / kExitFile, R"({"exit_code": 3, "wall_seconds": 1.0})");
         },
         PointStatus::failed, "exit code 3"},
        {"no summary", [](const fs::path& d) { fs::remove(d / "summary.json"); }, PointStatus::failed,
         "no summary.json"},
        {"summary cut short",
         [&](const fs::path& d) { test::write_text(d / "summary.json", good_summary.substr(0, 200)); },
         PointStatus::failed, "not a JSON document"},
        {"summary without a figure",
         [&](const fs::path& d) {
             // The explanation must give the missing figure's JSON path, not merely say that the
             // summary is bad.
             json s = summary_of(params, inputs);
             s["window_means"].erase("hprice");
             test::write_text(d / "summary.json", s.dump());
         },
         PointStatus::failed, "/window_means/hprice is missing"},
        {"result of other inputs",
         [&](const fs::path& d) {
             // Only the second input gets another hash, so the explanation has to name that file
             // and not the first.
             std::vector<InputRecord> other = inputs;
             other[1].sha256 = sha256_hex("b");
             test::write_text(d / "summary.json", summary_of(params, other).dump());
         },
         PointStatus::pending, "another age_distribution.text"},
        {"result of another parameter file",
         [&](const fs::path& d) {
             // The folder's own parameter file still matches, so only the hash recorded in the
             // summary gives the stale result away. The point is pending, not failed: nothing went
             // wrong in its run.
             test::write_text(d / "summary.json", summary_of(params + "\n", inputs).dump());
         },
         PointStatus::pending, "another config_used.toml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        test::TempDir dir("pointfolder");
        const fs::path folder = dir / "abc";
        // This comes first because it makes the folder that the writes below need. Together they
        // leave a clean, complete run for the case to change.
        prepare_point_folder(folder, params);
        test::write_text(folder / kLogFile, "End of Program\n");
        test::write_text(folder / "summary.json", good_summary);
        write_exit_record(folder, {0, 2.5, "local", "h"});
        c.make(folder);
        const PointState st = read_point_folder(folder, params, inputs);
        // The names are compared as text, so a failure shows which status was read.
        EXPECT_EQ(status_name(st.status), std::string(status_name(c.status))) << st.why;
        EXPECT_NE(st.why.find(c.why), std::string::npos) << st.why;
        // Figures are handed out for a complete point only, so a failed or stale one cannot put
        // numbers in the table.
        EXPECT_EQ(st.headline.has_value(), c.status == PointStatus::complete);
        if (c.status == PointStatus::complete) {
            // An assertion and not an expectation, because the next line dereferences it.
            ASSERT_TRUE(st.exit);
            EXPECT_EQ(st.exit->wall_seconds, 2.5);
            EXPECT_EQ(st.headline->get("rental_price"), 1e-17);
            EXPECT_EQ(st.headline->get("ownership_rate_type2"), 0.9);
            // Numbers are what `get` returns, so the flag `true` comes back as 1.0. An unknown
            // column gives no value instead of a zero that could pass for a result.
            EXPECT_EQ(st.headline->get("converged"), 1.0);
            EXPECT_FALSE(st.headline->get("no such column"));
        }
    }
}

// Every real of the table is the shortest text that reads back as the same
// double, so the table is exact and the same whoever wrote the summary.
TEST(PointFolder, HeadlineTextsAreExact) {
    // The parameter text and the inputs are empty here: reading the headline does not compare
    // them, which is left to read_point_folder.
    const Headline h = read_headline(summary_of("", {}).dump());
    const auto& cols = headline_columns();
    // The texts are matched to the columns by position, so the lookup below may index one by the
    // other only if the sizes agree.
    ASSERT_EQ(h.text.size(), cols.size());
    auto text = [&](const char* name) {
        for (size_t i = 0; i < cols.size(); ++i)
            if (std::string(cols[i].name) == name) return h.text[i];
        // A name that is not a column yields "?", which matches none of the expected texts and so
        // fails the check.
        return std::string("?");
    };
    EXPECT_EQ(text("converged"), "true");
    EXPECT_EQ(text("iterations"), "4");
    EXPECT_EQ(text("final_distance"), "0.30000000000000004");
    EXPECT_EQ(text("K"), "3.25");
    EXPECT_EQ(text("rental_price"), "1e-17");
    // Reading the text back must give the identical double, not a close one; "0.3" would fail
    // here.
    EXPECT_EQ(std::stod(text("final_distance")), 0.1 + 0.2);
}

TEST(SlurmClient, TaskEndsAreReadFromTheController) {
    // Five lines hold three ended tasks. The running task and the pending range "4-9%2", which is
    // not a single task number, must both be left out. The fields differ from line to line, so
    // they have to be found by name and not by position.
    const std::string out =
        "JobId=7 ArrayJobId=5 ArrayTaskId=0 JobName=s JobState=COMPLETED Reason=None ExitCode=0:0 X=1\n"
        "JobId=8 ArrayJobId=5 ArrayTaskId=1 JobState=FAILED Reason=NonZeroExitCode ExitCode=3:0\n"
        "JobId=9 ArrayJobId=5 ArrayTaskId=2 JobState=CANCELLED ExitCode=0:15\n"
        "JobId=10 ArrayJobId=5 ArrayTaskId=3 JobState=RUNNING ExitCode=0:0\n"
        "JobId=5 ArrayJobId=5 ArrayTaskId=4-9%2 JobState=PENDING ExitCode=0:0\n";
    const auto ends = parse_task_ends(out);
    ASSERT_EQ(ends.size(), 3u);
    EXPECT_EQ(ends.at(0).state, "COMPLETED");
    EXPECT_EQ(ends.at(1).state, "FAILED");
    EXPECT_EQ(ends.at(1).exit_code, "3:0");
    EXPECT_EQ(ends.at(2).state, "CANCELLED");
    // Exit status 0 with signal 15, SIGTERM: the status alone would look like success.
    EXPECT_EQ(ends.at(2).exit_code, "0:15");
}

TEST(SlurmClient, TimesAreReadInEverySlurmForm) {
    // A lone number is minutes, so "30" is 1800 s. Two parts are minutes and seconds, but after a
    // day count they are hours and minutes: "1-2:03" is 86400 + 7200 + 180 = 93780. No limit is
    // given as -1.
    const std::pair<const char*, long long> good[] = {
        {"30", 1800},      {"5:30", 330},          {"1:00:00", 3600},  {"2-0", 172800},
        {"1-2:03", 93780}, {"1-02:03:04", 93784}, {"infinite", -1},   {"UNLIMITED", -1}};
    for (const auto& [text, seconds] : good) EXPECT_EQ(slurm_seconds(text), seconds) << text;
    // A text that cannot be read gives no value at all, which keeps it apart from the -1 of an
    // unlimited time. Units, signs, a fourth part and a day count with nothing after it are all
    // refused.
    for (const char* bad : {"", "10m", "1:2:3:4", "-5", "1-", "a-1", "1:-2", "2 hours"})
        EXPECT_FALSE(slurm_seconds(bad)) << bad;
}

}  // namespace
}  // namespace olg::workflow
