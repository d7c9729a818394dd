/*
 * Turns the command line of `olgsim sweep` into a workflow::SweepOptions and hands it to
 * workflow::run_sweep, whose return value becomes the exit status. Options are bound straight to
 * fields of the options struct, except the two names and the job count, which pass through locals
 * so they can be tested or converted first. Failures in parsing or in the sweep itself end as one
 * message on standard error and a status that tells bad input from output or Slurm trouble.
 */
#include "driver/sweep_command.hpp"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <string>

#include "io/errors.hpp"
#include "workflow/slurm_client.hpp"
#include "workflow/sweep.hpp"

namespace olg {

namespace {

// Flushes standard output first, so that progress already printed comes before the error when both
// streams go to the same place. Returns the status so a handler can report and return in one
// statement.
int fail(const std::string& what, int status) {
    std::cout.flush();
    std::cerr << "olgsim sweep: error: " << what << '\n';
    return status;
}

// This program, for the runs of the points.
std::filesystem::path self(const char* argv0) {
    // The error_code overload reports failure instead of throwing, so a system without /proc falls
    // through to argv[0] made absolute against the current folder.
    std::error_code ec;
    const auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) return p;
    return std::filesystem::absolute(argv0);
}

}  // namespace

int sweep_command(int argc, char** argv) {
    CLI::App app{
        "Runs every point of a sweep file as an ordinary olgsim run in DIR/points/<id>/, on this "
        "machine or as a Slurm job array, and writes one table of their results, DIR/sweep.csv "
        "(and DIR/sweep.json). Started again, it runs only the points without a complete result.",
        "olgsim sweep"};
    workflow::SweepOptions opt;
    std::string sweep_file, output_dir;
    // Stays 0 when --jobs is absent. The option's check refuses an explicit 0, so 0 can only mean
    // that no number was asked for.
    int jobs = 0;
    app.add_option("SWEEP", sweep_file, "the sweep file (TOML): base, input_dir, [axes], [[points]]")
        ->required()
        ->type_name("FILE");
    app.add_option("--output-dir", output_dir, "folder of the sweep, created if missing")
        ->required()
        ->type_name("DIR");
    // default_str only sets the text shown by --help; the value used without the option is the one
    // opt.batch.backend is initialised with.
    app.add_option("--backend", opt.batch.backend, "where the runs happen: local or slurm")
        ->check(CLI::IsMember({"local", "slurm"}))
        ->default_str("local");
    app.add_option("--jobs", jobs,
                   "local: runs at once (default: as many as fit the cores at --threads-per-run "
                   "threads each); slurm: the array throttle (default: every task at once)")
        ->check(CLI::PositiveNumber)
        ->type_name("N");
    app.add_option("--threads-per-run", opt.batch.threads_per_run,
                   "threads of each run (OMP_NUM_THREADS; Slurm's --cpus-per-task)")
        ->check(CLI::PositiveNumber)
        ->default_str("1")
        ->type_name("K");
    app.add_flag("--resume", opt.resume,
                 "run this file's points in a folder made from another sweep file, keeping the "
                 "results of the points with the same values (the same command again needs no "
                 "--resume: it always runs only the points without a complete result)");
    app.add_option("--partition", opt.batch.slurm.partition, "slurm: the partition")->type_name("NAME");
    app.add_option("--time", opt.batch.slurm.time, "slurm: the time limit of each task")->type_name("TIME");
    app.add_option("--account", opt.batch.slurm.account, "slurm: the account to charge")->type_name("NAME");
    // Each occurrence takes exactly one value; otherwise the vector option would also swallow the
    // sweep file's name when that follows it.
    app.add_option("--sbatch-arg", opt.batch.slurm.sbatch_args,
                   "slurm: a further sbatch option for the script, written --sbatch-arg=--qos=short "
                   "(repeatable)")
        ->type_name("OPTION")
        ->allow_extra_args(false);

    try {
        // CLI11 reports --help by throwing Success, which derives from ParseError, so its handler
        // has to come first.
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {  // --help
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cout.flush();
        std::cerr << "olgsim sweep: error: " << e.what()
                  << "\nRun 'olgsim sweep --help' for the options.\n";
        return kExitInput;
    }

    try {
        if (sweep_file.empty()) throw InputError("the name of the sweep file is empty");
        if (output_dir.empty()) throw InputError("--output-dir: the name is empty");
        opt.sweep_file = sweep_file;
        opt.output_dir = output_dir;
        opt.batch.jobs = static_cast<size_t>(jobs);
        opt.batch.olgsim = self(argv[0]);
        opt.batch.terminal = ::isatty(STDOUT_FILENO) == 1;
        return workflow::run_sweep(opt, std::cout);
    } catch (const InputError& e) {
        return fail(e.what(), kExitInput);
    } catch (const OutputError& e) {
        return fail(e.what(), kExitIo);
    } catch (const workflow::SlurmError& e) {
        return fail(e.what(), kExitIo);
    } catch (const std::exception& e) {
        return fail(e.what(), 1);
    }
}

}  // namespace olg
