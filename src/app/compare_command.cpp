/*
 * Compares two finished runs by the consumption-equivalent variation for newborns and by their
 * headline figures. read_run loads each folder and refuses one whose data cannot support the
 * comparison; check_comparable then refuses pairs whose values are not in the same units. Only
 * after both does the command compute the variation and gather the figures, and only then does it
 * create the output folder and write the CSV and JSON files. Refusals travel as InputError and
 * output failures as OutputError, each with its own exit status.
 */
#include "app/compare_command.hpp"

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "analysis/welfare.hpp"
#include "analysis/welfare_bequests.hpp"
#include "driver/validate_config.hpp"
#include "io/errors.hpp"
#include "setup/demography.hpp"
#include "workflow/files.hpp"
#include "workflow/headline.hpp"

namespace olg {

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using workflow::exact_text;

// What the comparison reads of a run folder.
struct ComparedRun {
    // Used in the messages, so that the user can tell which of the two folders is at fault.
    std::string label;  // "A" or "B"
    fs::path dir;
    // Read back from config_used.toml; check_comparable compares these between the runs.
    Params p;
    ordered_json summary;
    // Its values stand in the order of workflow::headline_columns(), which the figure table relies
    // on.
    workflow::Headline headline;
    std::vector<EntryValue> entry;
    // The consumption weight of each patience type as the run recorded it, type t at index t - 1;
    // finite and positive once read_run returns.
    std::array<double, NTYPE> W{};
    // Only leads to a warning: a run that did not converge is still compared.
    bool converged = false;
};

// Being noreturn, it can end a function that returns a value, as in input_digest, without a dummy
// return after it.
[[noreturn]] void refuse(const std::string& what) { throw InputError(what); }

// `why` tells the user what a missing file means, for example that the run did not finish.
std::string read_whole(const ComparedRun& r, const char* name, const char* why) {
    const fs::path f = r.dir / name;
    const auto text = workflow::read_file(f);
    if (!text) refuse("run " + r.label + ": " + f.string() + " is missing or unreadable: " + why);
    return *text;
}

// Checks go from the general to the particular: the folder, a finished run, its parameters, the
// entry values, then the numbers the formulas need. The first failure ends the command with a
// message naming the run, so a returned ComparedRun has passed them all.
ComparedRun read_run(const std::string& label, const std::string& dir) {
    ComparedRun r;
    r.label = label;
    r.dir = dir;
    std::error_code ec;
    // With the error code a path that cannot be examined counts as not a folder, instead of
    // raising a filesystem exception.
    if (!fs::is_directory(r.dir, ec)) refuse("run " + label + ": " + dir + " is not a folder");
    const std::string summary = read_whole(r, "summary.json", "the run did not finish");
    try {
        // The summary is parsed twice: as JSON for the entries looked up below, and by
        // read_headline for the figures. Either failing is reported as a fault of the same file.
        r.summary = ordered_json::parse(summary);
        r.headline = workflow::read_headline(summary);
    } catch (const std::exception& e) {
        refuse("run " + label + ": " + (r.dir / "summary.json").string() + ": " + e.what());
    }
    try {
        r.p = read_config(r.dir / "config_used.toml");
    } catch (const InputError& e) {
        // Rethrown through refuse so that the message says which run the parameters belong to.
        refuse("run " + label + ": the run's parameters: " + e.what());
    }
    // Tested before the file is opened, so that a run made without the setting is told about the
    // setting and not about a missing file.
    if (!r.p.entry_values)
        refuse("run " + label + ": " + dir + " was run without [analysis] entry_values = true");
    const std::string entry = read_whole(r, "entry_values.csv", "the run needs [analysis] entry_values = true");
    try {
        r.entry = parse_entry_values(entry);
    } catch (const std::exception& e) {
        refuse("run " + label + ": " + (r.dir / "entry_values.csv").string() + ": " + e.what());
    }
    const auto ptr = ordered_json::json_pointer("/entry_values/consumption_weight");
    // The tests short-circuit in this order: at() would throw for an absent entry, and the size
    // must match because the loop below reads one element per type.
    const bool has_W = r.summary.contains(ptr) && r.summary.at(ptr).is_array() && r.summary.at(ptr).size() == NTYPE;
    for (int t = 0; has_W && t < NTYPE; ++t) {
        const ordered_json& w = r.summary.at(ptr)[static_cast<size_t>(t)];
        // A null or a text becomes NAN, which fails the finite test below and so gets the same
        // message as a bad number.
        r.W[static_cast<size_t>(t)] = w.is_number() ? w.get<double>() : NAN;
    }
    // W divides V_B - V_A in the logarithmic form and enters as W / e in the power form, so zero,
    // negative or non-finite weights cannot be used. When has_W is false the first pass already
    // refuses.
    for (double w : r.W)
        if (!has_W || !(std::isfinite(w) && w > 0.0))
            refuse("run " + label + ": " + (r.dir / "summary.json").string() +
                   ": entry_values.consumption_weight is not one positive number per patience type");
    // In the power form with bequests the variation holds the bequest
    // term's part of A's values fixed.
    if (needs_bequest_part(r.p)) {
        const auto bp = ordered_json::json_pointer("/entry_values/bequest_part");
        // Every group must find its part. Treating a missing one as 0 would scale the bequests
        // along with consumption and give a wrong variation without notice.
        for (EntryValue& e : r.entry) {
            bool found = false;
            if (r.summary.contains(bp) && r.summary.at(bp).is_array())
                for (const ordered_json& x : r.summary.at(bp))
                    if (x.value("type", 0) == e.type && x.value("income_state", 0) == e.income_state &&
                        x.contains("value") && x["value"].is_number()) {
                        e.bequest = x["value"].get<double>();
                        found = std::isfinite(e.bequest);
                    }
            if (!found)
                refuse("run " + label + ": " + (r.dir / "summary.json").string() +
                       ": the power form with a bequest weight needs entry_values.bequest_part, the bequest "
                       "term's part of the value of type " + std::to_string(e.type) + ", income state " +
                       std::to_string(e.income_state));
        }
    }
    const auto conv = ordered_json::json_pointer("/equilibrium/converged");
    // A missing or non-boolean entry counts as not converged, so doubt leads to the warning.
    r.converged = r.summary.contains(conv) && r.summary.at(conv).is_boolean() && r.summary.at(conv).get<bool>();
    return r;
}

// The checksum of a demographic input the run read.
std::string input_digest(const ComparedRun& r, const char* file) {
    // `r` is const, and nlohmann's const operator[] must not be used with an absent key, hence
    // contains() before each use.
    if (r.summary.contains("inputs") && r.summary["inputs"].is_array())
        for (const ordered_json& in : r.summary["inputs"])
            if (in.value("file", "") == file && in.contains("sha256") && in["sha256"].is_string())
                return in["sha256"].get<std::string>();
    // Without a checksum there is no way to show that both runs read the same file, so the
    // comparison is refused rather than assumed valid.
    refuse("run " + r.label + ": " + (r.dir / "summary.json").string() + " records no checksum of " + file);
}

template <size_t N>
void same_values(const char* key, const std::array<double, N>& a, const std::array<double, N>& b,
                 const std::string& why) {
    // Compares exactly, with no tolerance, and a NaN differs even from itself. The first
    // difference is reported with an index counted from 1: sigma {1, 2} against {1, 3} names
    // preferences.sigma[2]. Single values, with N = 1, get no index.
    for (size_t i = 0; i < N; ++i)
        if (a[i] != b[i])
            refuse(std::string(key) + (N > 1 ? "[" + std::to_string(i + 1) + "]" : "") + " is " + exact_text(a[i]) +
                   " in run A and " + exact_text(b[i]) + " in run B: " + why);
}
void same_value(const char* key, double a, double b, const std::string& why) {
    same_values<1>(key, {a}, {b}, why);
}

// Refuses two runs whose newborns, demography or utility differ: their
// values would not measure the same lives in the same units.
void check_comparable(const ComparedRun& a, const ComparedRun& b) {
    // Survival enters the discounting of both V and W, so the files are compared by checksum, not
    // by name.
    for (const char* f : {kSurvivalFile, kAgeFile})
        if (input_digest(a, f) != input_digest(b, f))
            refuse(std::string("the runs read different demographic inputs (") + f +
                   "): their newborns live under different survival and age structures");
    // The shares of the types weight the groups in the mean, so a difference here would mix a
    // change in composition into it.
    same_value("population.pbetastat1", a.p.pbetastat1, b.p.pbetastat1,
               "the economies have different shares of the patience types");
    const std::string utility = "the utility forms differ, so the values are not in the same units";
    // Covers what period utility, discounting and the bequest term are built from. It also makes
    // it sound to use A's forms for both economies later on.
    same_values("preferences.sigma", a.p.sigma, b.p.sigma, utility);
    same_values("preferences.beta", a.p.beta, b.p.beta, utility);
    same_value("preferences.JEI", a.p.JEI, b.p.JEI, utility);
    same_value("preferences.tau", a.p.tau, b.p.tau, utility);
    same_value("preferences.wrent", a.p.wrent, b.p.wrent, utility);
    same_value("preferences.lbar", a.p.lbar, b.p.lbar, utility);
    same_values("preferences.wbeta_coef", a.p.wbeta_coef, b.p.wbeta_coef, utility);
    same_value("government.wbequest", a.p.wbequest, b.p.wbequest, utility);
    // Checks that each group of A is in B. Since parse_entry_values lets no group appear twice,
    // equal sizes then prove that the two sets are the same.
    for (const EntryValue& e : a.entry) {
        bool found = false;
        for (const EntryValue& x : b.entry) found = found || (x.type == e.type && x.income_state == e.income_state);
        if (!found)
            refuse("the runs value different groups of newborns: run A has type " + std::to_string(e.type) +
                   ", income state " + std::to_string(e.income_state) + ", run B not");
    }
    if (a.entry.size() != b.entry.size())
        refuse("the runs value different groups of newborns: run B has groups run A has not");
}

// A variation on the console: percent, four decimals.
std::string pct_text(double x) {
    // 0.0123456 prints as "1.2346 %". snprintf cuts a text longer than the buffer instead of
    // writing past its end.
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.4f %%", 100.0 * x);
    return buf;
}

}  // namespace

int compare_command(int argc, char** argv) {
    CLI::App app{
        "Compares two finished runs that wrote entry values ([analysis] entry_values = true): the "
        "consumption-equivalent variation of economy B against economy A for a newborn, by patience "
        "type and income state and in the mean, and every headline figure side by side. Writes "
        "comparison.csv and comparison.json; scripts/report.py DIR draws the report page.",
        "olgsim compare"};
    std::string run_a, run_b, output_dir;
    app.add_option("RUN_A", run_a, "folder of the run compared against (economy A)")->required();
    app.add_option("RUN_B", run_b, "folder of the run compared (economy B)")->required();
    app.add_option("--output-dir", output_dir, "folder for the comparison, created with its parents if missing")
        ->type_name("DIR")
        ->required();
    // Parsing has its own try block, so that a mistyped option points to --help, while errors in
    // the runs' contents, handled further down, do not.
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {  // --help
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cout.flush();
        std::cerr << "olgsim compare: error: " << e.what() << "\nRun 'olgsim compare --help' for the options.\n";
        return kExitInput;
    }
    try {
        if (output_dir.empty()) throw InputError("--output-dir: the name is empty");
        // Both runs are read in full before they are compared, so a fault within either one is
        // reported ahead of any difference between them.
        const ComparedRun a = read_run("A", run_a), b = read_run("B", run_b);
        check_comparable(a, b);

        std::array<UtilityForm, NTYPE> forms{};
        // e = 0 selects the logarithmic form, and sigma is tested against exactly 1 as in
        // needs_bequest_part, so the two agree on which types are logarithmic. Sigma = 2 gives e =
        // -1: with W = 20, V_A = -10, V_B = -9 and no bequests, lambda = (-29 / -30)^(-1) - 1,
        // about 0.0345.
        for (size_t t = 0; t < NTYPE; ++t) forms[t] = {a.p.sigma[t] == 1.0 ? 0.0 : 1.0 - a.p.sigma[t], a.W[t]};
        // The groups were matched by check_comparable, so the std::invalid_argument for a group
        // valued by only one economy does not arise here.
        const Variation v = consumption_variation(a.entry, b.entry, forms);

        std::vector<std::string> warnings;
        // The warnings go to standard error and, further down, into comparison.json, so a reader
        // of the file alone sees them too.
        for (const ComparedRun* r : {&a, &b})
            if (!r->converged)
                warnings.push_back("run " + r->label + " (" + r->dir.string() +
                                   ") did not converge: its equilibrium, and the variation, are those of its "
                                   "last iteration");
        for (const std::string& w : warnings) std::cerr << "olgsim compare: warning: " << w << '\n';

        // Every headline figure, then the entry values.
        std::string csv = "figure,a,b,difference\n";
        ordered_json figures = ordered_json::array();
        const auto& cols = workflow::headline_columns();
        // Each figure goes through this one lambda, so the CSV and the JSON list hold the same
        // rows in the same order. The difference is y - x, B minus A, the same direction as the
        // variation.
        auto row = [&](const std::string& name, double x, double y) {
            csv += name + "," + exact_text(x) + "," + exact_text(y) + "," + exact_text(y - x) + "\n";
            figures.push_back({{"figure", name}, {"a", x}, {"b", y}, {"difference", y - x}});
        };
        // Pairs column i with value i of both runs; this holds because the two come from the same
        // column list.
        for (size_t i = 0; i < cols.size(); ++i) row(cols[i].name, a.headline.value[i], b.headline.value[i]);
        // The names carry type and income state, for example entry_value_type1_income2, which
        // keeps the rows distinct.
        for (const GroupVariation& g : v.groups)
            row("entry_value_type" + std::to_string(g.type) + "_income" + std::to_string(g.income_state), g.value_a,
                g.value_b);

        ordered_json j;
        // Stored as absolute paths, so that the file still points to the runs when it is read from
        // another working folder.
        j["run_a"] = fs::absolute(a.dir).lexically_normal().string();
        j["run_b"] = fs::absolute(b.dir).lexically_normal().string();
        j["converged"] = {{"a", a.converged}, {"b", b.converged}};
        j["warnings"] = warnings;
        // Variations are fractions inside the program and percentages in the output. In the
        // logarithmic form V_A = -10, V_B = -9.5 and W = 20 give lambda = exp(0.025) - 1 = 0.0253,
        // written as about 2.53. Weights stay fractions.
        j["cev_mean"] = 100.0 * v.mean;
        ordered_json by_type = ordered_json::array(), cev = ordered_json::array(), utility = ordered_json::array();
        for (int t = 1; t <= NTYPE; ++t) {
            // Types count from 1 in the output, the arrays from 0.
            const size_t i = static_cast<size_t>(t - 1);
            by_type.push_back({{"type", t}, {"cev", 100.0 * v.by_type[i]}, {"weight", v.type_weight[i]}});
            utility.push_back({{"type", t},
                               {"form", forms[i].e == 0.0 ? "logarithmic" : "power"},
                               {"sigma", a.p.sigma[i]},
                               {"consumption_weight", forms[i].W}});
        }
        // The inputs of each variation are written next to it, so that with W and sigma from the
        // utility list the result can be recomputed from this file.
        for (const GroupVariation& g : v.groups)
            cev.push_back({{"type", g.type},
                           {"income_state", g.income_state},
                           {"cev", 100.0 * g.lambda},
                           {"weight", g.weight},
                           {"value_a", g.value_a},
                           {"value_b", g.value_b},
                           {"bequest_part_a", g.bequest_a}});
        j["cev_by_type"] = by_type;
        j["cev"] = cev;
        j["utility"] = utility;
        j["figures"] = figures;
        // Written into the file so that its numbers can be understood without the program; keep
        // these texts in step with the formulas when either changes.
        j["definitions"] = {
            {"cev",
             "the consumption-equivalent variation of B against A for a newborn of the statistics window, "
             "in percent: lambda such that scaling A's consumption by (1 + lambda) at every age and state, "
             "housing, leisure and bequests held fixed, gives the newborns of the group A's mean value "
             "B's; logarithmic form exp((V_B - V_A) / W) - 1, power form ((V_B + W / e) / (V_A + W / e))^(1 "
             "/ e) - 1 with e = 1 - sigma, W the consumption weight of A's type"},
            {"cev_mean", "the groups' variations weighted by their shares of A's newborns"},
            {"cev_by_type", "the groups' variations weighted by their shares within the type"},
            {"consumption_weight",
             "the sum over ages of the age weight of the period utility, discounted and weighted by survival"},
            {"figures", "the headline figures of the two runs (converged is 1 or 0), then the mean entry "
                        "values by group; difference is b - a"}};

        const fs::path out = output_dir;
        std::error_code ec;
        // A folder that already exists is no error. It is created only now, after every check and
        // calculation, so a refused comparison leaves no empty folder behind.
        fs::create_directories(out, ec);
        if (ec) throw OutputError("cannot create the folder " + out.string() + ": " + ec.message());
        workflow::write_file_whole(out / "comparison.csv", csv);
        workflow::write_file_whole(out / "comparison.json", j.dump(2) + "\n");

        std::cout << "consumption-equivalent variation of B (" << b.dir.string() << ") against A (" << a.dir.string()
                  << "):\n";
        // The console shows only the means by type and overall; the variations of the single
        // groups are in comparison.json.
        for (int t = 1; t <= NTYPE; ++t)
            std::cout << "  patience type " << t << ": " << pct_text(v.by_type[static_cast<size_t>(t - 1)]) << '\n';
        std::cout << "  mean over the newborns: " << pct_text(v.mean) << '\n';
        std::cout << "wrote " << (out / "comparison.csv").string() << " and " << (out / "comparison.json").string()
                  << "; the report page: /usr/bin/python3 scripts/report.py " << out.string() << '\n'
                  << std::flush;
        return 0;
    } catch (const InputError& e) {
        std::cout.flush();
        std::cerr << "olgsim compare: error: " << e.what() << '\n';
        // Bad arguments and unusable or incomparable runs share this status; a folder that cannot
        // be created ends with kExitIo below.
        return kExitInput;
    } catch (const OutputError& e) {
        std::cout.flush();
        std::cerr << "olgsim compare: error: " << e.what() << '\n';
        return kExitIo;
    }
}

}  // namespace olg
