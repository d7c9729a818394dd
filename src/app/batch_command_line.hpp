// The command-line options that `olgsim sweep` and `olgsim calibrate` share:
// where the runs happen and how, and the handling of their errors.
#pragma once

#include <CLI/CLI.hpp>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "workflow/batch.hpp"

namespace olg {

struct BackendOptions {
    workflow::BatchOptions batch;
    int jobs = 0;
    CLI::Option* jobs_option = nullptr;
    CLI::Option* threads = nullptr;  // whether --threads-per-run was given: *threads
};

// A count of at least one (and at most 1000000) for `option`, with a message
// that names the option (CLI11's own range check prints the limits of a double).
CLI::Validator at_least_one(const std::string& option);

// Adds --backend, --jobs, --threads-per-run and the Slurm options to `app`.
void add_backend_options(CLI::App& app, BackendOptions& o);

// The batch options once parsed: the jobs, this program for the runs, and
// whether progress goes to a terminal.
workflow::BatchOptions batch_options(const BackendOptions& o, const char* argv0);

// Adds --detach (Slurm: submit, then exit); `what` says what runs on
// ("the job array").
void add_detach_option(CLI::App& app, BackendOptions& o, const std::string& what);

// This command line as words, "olgsim" first, without --detach: the
// command that collects a detached sweep, the one a calibration's driver
// job runs. `argv[0]` is the command's name ("sweep").
std::vector<std::string> collecting_command(int argc, char** argv);

// Parses the command line of `command` and runs `body`, turning --help into
// its text and every error into its message and exit status: 2 for bad
// input, 1 for a file that cannot be written or a failing Slurm command.
int run_command_line(CLI::App& app, const std::string& command, int argc, char** argv,
                     const std::function<int()>& body);

}  // namespace olg
