/*
 * Holds what the batch commands have in common: declaring the backend options, turning the parsed
 * result into batch options, and mapping errors to exit statuses. A command first adds the
 * options, which CLI11 binds to fields of a BackendOptions, and then calls run_command_line. That
 * parses the words and calls the command's body, where batch_options may read the fields. The
 * BackendOptions object must therefore outlive the parse.
 */
#include "app/batch_command_line.hpp"

#include <unistd.h>

#include <iostream>

#include "driver/build.hpp"
#include "io/errors.hpp"
#include "workflow/slurm_client.hpp"

namespace olg {

namespace {

// This program, for the runs of the points.
std::filesystem::path self(const char* argv0) {
    std::error_code ec;
    // The link gives the running executable even when argv0 is a bare command name, which
    // absolute() would wrongly place in the current folder. That is only the fallback for when the
    // link cannot be read.
    const auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) return p;
    return std::filesystem::absolute(argv0);
}

}  // namespace

CLI::Validator at_least_one(const std::string& option) {
    // CLI11 takes an empty string as success and any other text as the error message.
    return CLI::Validator(
        [option](std::string& text) -> std::string {
            long long v = 0;
            size_t used = 0;
            try {
                v = std::stoll(text, &used);
            } catch (const std::exception&) {
                // stoll throws for text without digits and for numbers too large for long long;
                // both end up as "not a whole number".
                used = 0;
            }
            // stoll stops at the first character it cannot use: "4x" gives used = 1 against a size
            // of 2 and is refused. The test for 0 catches the empty text, whose size is also 0.
            if (used != text.size() || used == 0) return option + " " + text + ": not a whole number";
            if (v < 1) return option + " " + text + ": must be at least 1";
            // The upper bound also keeps the number within the int that the options store.
            if (v > 1000000) return option + " " + text + ": must be at most 1000000";
            return "";
        },
        "N >= 1");
}

void add_backend_options(CLI::App& app, BackendOptions& o) {
    // The lambdas below capture this reference, which names o.batch itself, so they stay valid
    // after this function returns for as long as `o` lives.
    workflow::BatchOptions& b = o.batch;
    app.add_option("--backend", b.backend, "where the runs happen: local or slurm")
        ->check(CLI::IsMember({"local", "slurm"}))
        ->default_str("local");
    // The option pointers are kept so that a command can reword the help text or ask whether the
    // user gave the option.
    o.jobs_option =
        app.add_option("--jobs", o.jobs,
                       "local: runs at once (default: as many as fit the cores at --threads-per-run "
                       "threads each); slurm: the array throttle (default: every task at once)")
            ->check(at_least_one("--jobs"))
            ->type_name("N");
    o.threads = app.add_option("--threads-per-run", b.threads_per_run,
                               "threads of each run (OMP_NUM_THREADS; Slurm's --cpus-per-task)")
                    ->check(at_least_one("--threads-per-run"))
                    ->default_str("1")
                    ->type_name("K");
    app.add_option_function<std::string>(
           "--keep",
           [&b](const std::string& what) {
               b.keep = what == "summary" ? workflow::BatchOptions::Keep::summary : workflow::BatchOptions::Keep::all;
           },
           "what the folder of a complete point keeps: all (every file of its run) or summary "
           "(params.toml, config_used.toml, summary.json, summary.txt, iterations.csv, exit.json, "
           "olgsim.log and the files of opt-in analyses)")
        ->check(CLI::IsMember({"all", "summary"}))
        ->default_str("all")
        ->type_name("WHAT");
    app.add_flag("--cancel-running", b.cancel_running,
                 "cancel the Slurm job (or end the local runs) that an earlier driver of the folder "
                 "left running, instead of following it to its end");
    auto* rerun = app.add_flag_function(
        "--rerun-other-builds",
        [&b](std::int64_t) { b.other_builds = workflow::BatchOptions::OtherBuilds::rerun; },
        "run again the points whose results another build of olgsim made");
    auto* keep = app.add_flag_function(
        "--keep-other-builds",
        [&b](std::int64_t) { b.other_builds = workflow::BatchOptions::OtherBuilds::keep; },
        "keep the results another build of olgsim made, marked in the table's build column");
    // Giving both flags is a parse error; giving neither leaves other_builds at its default.
    rerun->excludes(keep);
    app.add_option("--partition", b.slurm.partition, "slurm: the partition")->type_name("NAME");
    app.add_option("--time", b.slurm.time, "slurm: the time limit of each task")->type_name("TIME");
    app.add_option("--account", b.slurm.account, "slurm: the account to charge")->type_name("NAME");
    // A vector option would otherwise also take the words that follow it; with this each
    // --sbatch-arg takes one value, and repeats add to the list.
    app.add_option("--sbatch-arg", b.slurm.sbatch_args,
                   "slurm: a further sbatch option for the script, written --sbatch-arg=--qos=short "
                   "(repeatable)")
        ->type_name("OPTION")
        ->allow_extra_args(false);
}

workflow::BatchOptions batch_options(const BackendOptions& o, const char* argv0) {
    workflow::BatchOptions b = o.batch;
    // 0 when --jobs was not given, since the validator lets no 0 through from the user.
    b.jobs = static_cast<size_t>(o.jobs);
    b.olgsim = self(argv0);
    // Hashes the path set on the line before, so the order of the two matters.
    b.build = executable_sha256(b.olgsim);  // the build whose results count as complete
    b.terminal = ::isatty(STDOUT_FILENO) == 1;
    std::error_code ec;
    // With the error code a current folder that cannot be read gives an empty path instead of an
    // exception.
    b.cwd = std::filesystem::current_path(ec);
    return b;
}

void add_detach_option(CLI::App& app, BackendOptions& o, const std::string& what) {
    app.add_flag("--detach", o.batch.detach,
                 "slurm: submit the work and exit, leaving " + what + " to run; `olgsim status DIR` shows "
                 "its progress");
}

std::vector<std::string> collecting_command(int argc, char** argv) {
    std::vector<std::string> words = {"olgsim"};
    // Starts at 0 because argv[0] is the command's name: "sweep F --detach" becomes "olgsim sweep
    // F". Only the exact word --detach is dropped.
    for (int i = 0; i < argc; ++i)
        if (std::string(argv[i]) != "--detach") words.push_back(argv[i]);
    return words;
}

int run_command_line(CLI::App& app, const std::string& command, int argc, char** argv,
                     const std::function<int()>& body) {
    const std::string name = "olgsim " + command;
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {  // --help
        // CLI::Success derives from CLI::ParseError, so this handler has to come first or --help
        // would be reported as an error.
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cout.flush();
        std::cerr << name << ": error: " << e.what() << "\nRun '" << name
                  << " --help' for the options.\n";
        return kExitInput;
    }
    // Flushes standard output first, so that the error appears after any progress already printed.
    auto fail = [&](const std::string& what, int status) {
        std::cout.flush();
        std::cerr << name << ": error: " << what << '\n';
        return status;
    };
    try {
        // Runs only after a successful parse, so the body can rely on every bound variable being
        // filled.
        return body();
    } catch (const InputError& e) {
        return fail(e.what(), kExitInput);
    } catch (const OutputError& e) {
        return fail(e.what(), kExitIo);
    } catch (const workflow::SlurmError& e) {
        return fail(e.what(), kExitIo);
    } catch (const std::exception& e) {
        // Comes last, as the handler for everything the specific ones above did not take.
        return fail(e.what(), 1);
    }
}

}  // namespace olg
