/*
 * Declares the command line of the calibration search and hands the parsed options to
 * workflow::run_calibration. The shared backend options are added first and then partly reworded,
 * because thread counts and the number of runs at once have other defaults here. The options are
 * copied into the CalibrationOptions inside the body given to run_command_line, which runs once
 * parsing has succeeded.
 */
#include "app/calibrate_command.hpp"

#include <iostream>
#include <string>

#include "app/batch_command_line.hpp"
#include "io/errors.hpp"
#include "workflow/calibration.hpp"

namespace olg {

int calibrate_command(int argc, char** argv) {
    CLI::App app{
        "Searches the free parameters of a calibration file for the values whose runs match its "
        "targets: a Sobol batch, then local searches from its best points, each point an ordinary "
        "olgsim run in DIR/points/<id>/ on this machine or as Slurm job arrays. Writes "
        "DIR/calibration.csv (every evaluation), DIR/calibration.json and DIR/best.toml (the best "
        "point's parameter file). Started again, it repeats the same search and runs only the points "
        "without a result.",
        "olgsim calibrate"};
    workflow::CalibrationOptions opt;
    BackendOptions backend;
    std::string calibration_file, output_dir;
    app.add_option(
           "CALIBRATION", calibration_file,
           "the calibration file (TOML): base, input_dir, [iteration], [[free]], [[target]], [search]")
        ->required()
        ->type_name("FILE");
    app.add_option("--output-dir", output_dir, "folder of the calibration, created if missing")
        ->required()
        ->type_name("DIR");
    add_backend_options(app, backend);
    add_detach_option(app, backend, "a one-CPU driver job that runs the search");
    // Replaces the shared help text, so it must come after add_backend_options, which sets
    // jobs_option and threads.
    backend.jobs_option->description(
        "local: the most runs at once (default: the points of each batch, up to the cores); slurm: "
        "the array throttle (default: every task at once)");
    backend.threads->description(
        "threads of each run of the global batch (OMP_NUM_THREADS; Slurm's --cpus-per-task); "
        "default: the free CPUs (the cores here, the partition's idle CPUs on Slurm) shared among "
        "the batch's runs at once");
    // Takes the shared default "1" out of the help, since here an omitted option means a share of
    // the free CPUs.
    backend.threads->default_str("");
    // Bound to the option by reference, so it must live until the parse is over.
    int threads_per_search = 0;
    auto* per_search =
        app.add_option("--threads-per-search", threads_per_search,
                       "threads of each run of the local searches' rounds; default: the free CPUs "
                       "shared among the round's runs at once (a round of 4 on 15 CPUs: 3 each)")
            ->check(at_least_one("--threads-per-search"))
            ->type_name("K");
    app.add_flag("--resume", opt.resume,
                 "run this file in a folder made from another calibration file, keeping the runs of the "
                 "points they share (the same command again needs no --resume)");

    return run_command_line(app, "calibrate", argc, argv, [&] {
        // required() asks only that the argument is present; an empty string such as "" passes it.
        if (calibration_file.empty()) throw InputError("the name of the calibration file is empty");
        if (output_dir.empty()) throw InputError("--output-dir: the name is empty");
        opt.calibration_file = calibration_file;
        opt.output_dir = output_dir;
        opt.batch = batch_options(backend, argv[0]);
        // Without --detach, so that a driver job started with this command runs the search and
        // does not submit itself again.
        opt.batch.command = collecting_command(argc, argv);
        // Tells an explicit --threads-per-run 1 from the default, which the value alone cannot do.
        opt.threads_given = backend.threads->count() > 0;
        // When the option is absent the field keeps its own default rather than the local 0.
        if (per_search->count() > 0) opt.threads_per_search = threads_per_search;
        return workflow::run_calibration(opt, std::cout);
    });
}

}  // namespace olg
