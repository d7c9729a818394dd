/*
 * Turns the arguments of `olgsim sweep` into a SweepOptions and hands it to workflow::run_sweep.
 * The two flags write straight into the options, while the file and folder names go through local
 * strings so that empty ones can be refused before they are copied over. All of this happens in
 * the lambda, which relies on the variables the parser has filled.
 */
#include "app/sweep_command.hpp"

#include <iostream>
#include <string>

#include "app/batch_command_line.hpp"
#include "io/errors.hpp"
#include "workflow/sweep.hpp"

namespace olg {

int sweep_command(int argc, char** argv) {
    CLI::App app{
        "Runs every point of a sweep file as an ordinary olgsim run in DIR/points/<id>/, on this "
        "machine or as a Slurm job array, and writes one table of their results, DIR/sweep.csv "
        "(and DIR/sweep.json). Started again, it runs only the points without a complete result.",
        "olgsim sweep"};
    workflow::SweepOptions opt;
    BackendOptions backend;
    std::string sweep_file, output_dir;
    app.add_option("SWEEP", sweep_file, "the sweep file (TOML): base, input_dir, [axes], [[points]]")
        ->required()
        ->type_name("FILE");
    app.add_option("--output-dir", output_dir, "folder of the sweep, created if missing")
        ->required()
        ->type_name("DIR");
    add_backend_options(app, backend);
    // Only for backends set up by add_backend_options above; `olgsim estimate` declares no such
    // option.
    add_detach_option(app, backend, "the job array");
    app.add_flag("--resume", opt.resume,
                 "run this file's points in a folder made from another sweep file, keeping the "
                 "results of the points with the same values (the same command again needs no "
                 "--resume: it always runs only the points without a complete result)");

    app.add_flag("--force", opt.force,
                 "run the sweep even when its plan's estimated disk use exceeds the free space of the "
                 "output folder's file system");

    return run_command_line(app, "sweep", argc, argv, [&] {
        // The parser accepts an empty string for a required option, so both names are tested
        // before the sweep starts.
        if (sweep_file.empty()) throw InputError("the name of the sweep file is empty");
        if (output_dir.empty()) throw InputError("--output-dir: the name is empty");
        opt.sweep_file = sweep_file;
        opt.output_dir = output_dir;
        opt.batch = batch_options(backend, argv[0]);
        // Must follow the assignment of opt.batch, which replaces the whole structure and would
        // wipe a command set earlier. It is built from the full argument list, not from the parsed
        // options.
        opt.batch.command = collecting_command(argc, argv);
        return workflow::run_sweep(opt, std::cout);
    });
}

}  // namespace olg
