/*
 * Turns the arguments of `olgsim estimate` into an EstimationOptions and hands it to
 * workflow::run_estimation, whose return value becomes the lambda's result. The option
 * declarations bind local variables by reference, so parsing fills them and the lambda given to
 * run_command_line reads them afterwards. Nothing may read those variables before that point,
 * since they still hold their initial values.
 */
#include "app/estimate_command.hpp"

#include <iostream>
#include <string>

#include "app/batch_command_line.hpp"
#include "io/errors.hpp"
#include "workflow/estimation.hpp"

namespace olg {

int estimate_command(int argc, char** argv) {
    CLI::App app{
        "Estimates the free parameters of an estimation file by the simulated method of moments: "
        "the calibration's search of the weighted moment mismatch (two steps with the optimal "
        "weighting), every economy an ordinary olgsim run in DIR/points/<id>/ on this machine or as "
        "Slurm job arrays, then the Jacobian, the standard errors, the sensitivity of the estimates "
        "to the moments and the test of fit. Writes DIR/estimate.json, DIR/estimate.csv, "
        "DIR/moments.csv and DIR/evaluations.csv. Started again, it repeats the same estimate and "
        "runs only the economies without a result.",
        "olgsim estimate"};
    workflow::EstimationOptions opt;
    BackendOptions backend;
    std::string estimation_file, output_dir;
    app.add_option("ESTIMATION", estimation_file,
                   "the estimation file (TOML): base, input_dir, [iteration], [[free]], [[moment]], "
                   "[estimation], [search]")
        ->required()
        ->type_name("FILE");
    app.add_option("--output-dir", output_dir, "folder of the estimate, created if missing")
        ->required()
        ->type_name("DIR");
    add_backend_options(app, backend);
    // The shared backend options must have been added first, because add_backend_options sets the
    // pointers followed here. Their descriptions are then replaced, as the defaults of an estimate
    // depend on the size of each batch.
    backend.jobs_option->description(
        "local: the most runs at once (default: the economies of each batch, up to the cores); "
        "slurm: the array throttle (default: every task at once)");
    backend.threads->description(
        "threads of each run (OMP_NUM_THREADS; Slurm's --cpus-per-task); default: local, the cores "
        "shared among the runs of each batch; slurm, 1");
    // An empty default text keeps the help from showing one fixed number, since the default
    // differs between local and slurm.
    backend.threads->default_str("");
    app.add_flag("--resume", opt.resume,
                 "run this file in a folder made from another estimation file, keeping the runs of the "
                 "economies they share (the same command again needs no --resume)");

    return run_command_line(app, "estimate", argc, argv, [&] {
        // required() only demands that the argument is there, so an empty one (`olgsim estimate ""
        // ...`) passes the parser and is refused here.
        if (estimation_file.empty()) throw InputError("the name of the estimation file is empty");
        if (output_dir.empty()) throw InputError("--output-dir: the name is empty");
        opt.estimation_file = estimation_file;
        opt.output_dir = output_dir;
        opt.batch = batch_options(backend, argv[0]);
        // Counts appearances on the command line instead of comparing values: a thread number
        // typed by the user counts as given even when it equals the default.
        opt.threads_given = backend.threads->count() > 0;
        return workflow::run_estimation(opt, std::cout);
    });
}

}  // namespace olg
