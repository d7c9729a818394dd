// olgsim: solves and simulates the life-cycle model with housing, a
// collateral limit and aggregate risk. Without arguments it reads its
// inputs from the working folder, writes every output there and uses the
// built-in calibration. `olgsim sweep FILE ...` runs many models instead
// (app/sweep_command.cpp), `olgsim calibrate FILE ...` searches for the
// parameters that match target figures (app/calibrate_command.cpp),
// `olgsim estimate FILE ...` estimates them by the simulated method of
// moments (app/estimate_command.cpp), `olgsim status DIR` shows the progress
// of a sweep or calibration (app/status_command.cpp), `olgsim compare RUN_A
// RUN_B ...` measures the welfare of one run's economy against another's
// (app/compare_command.cpp), and `olgsim keys` prints the keys of the input
// files (app/keys_command.cpp).
#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>
#include <string>
#include <utility>

#include "app/calibrate_command.hpp"
#include "app/compare_command.hpp"
#include "app/estimate_command.hpp"
#include "app/keys_command.hpp"
#include "app/status_command.hpp"
#include "app/sweep_command.hpp"
#include "driver/run.hpp"
#include "driver/validate_config.hpp"
#include "io/errors.hpp"
#include "sched/wait_policy.hpp"

namespace {

int fail(const char* what, int status) {
    std::cout.flush();
    std::cerr << "olgsim: error: " << what << '\n';
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    olg::sched::use_short_spins(argv);
    if (argc > 1 && std::string(argv[1]) == "sweep") return olg::sweep_command(argc - 1, argv + 1);
    if (argc > 1 && std::string(argv[1]) == "calibrate") return olg::calibrate_command(argc - 1, argv + 1);
    if (argc > 1 && std::string(argv[1]) == "estimate") return olg::estimate_command(argc - 1, argv + 1);
    if (argc > 1 && std::string(argv[1]) == "status") return olg::status_command(argc - 1, argv + 1);
    if (argc > 1 && std::string(argv[1]) == "compare") return olg::compare_command(argc - 1, argv + 1);
    if (argc > 1 && std::string(argv[1]) == "keys") return olg::keys_command(argc - 1, argv + 1);

    CLI::App app{
        "Solves and simulates a general-equilibrium life-cycle model of households with housing, "
        "a collateral limit, income risk and aggregate shocks. Without options it reads "
        "survival_probability.text and age_distribution.text from the working folder, writes "
        "every output file there and uses the built-in calibration.",
        "olgsim"};
    std::string config_file, input_dir = ".", output_dir = ".";
    bool print_config = false;
    CLI::Option* config_opt =
        app.add_option("--config", config_file,
                       "parameter file (TOML); the keys it leaves out keep their calibrated values")
            ->type_name("FILE");
    app.add_option("--input-dir", input_dir, "folder holding the two demographic input files")
        ->type_name("DIR");
    app.add_option("--output-dir", output_dir,
                   "folder for every output file, created with its parents if missing")
        ->type_name("DIR");
    app.add_flag("--print-config", print_config,
                 "print the effective configuration as a parameter file and exit, writing nothing");
    app.set_version_flag("--version", std::string("olgsim ") + OLGSIM_VERSION);
    app.footer(
        "Many runs: olgsim sweep SWEEP.toml --output-dir DIR [--backend local|slurm] ...; see "
        "'olgsim sweep --help'. A search for the parameters that match targets: olgsim calibrate "
        "CAL.toml --output-dir DIR ...; see 'olgsim calibrate --help'. The simulated method of moments: olgsim estimate EST.toml "
        "--output-dir DIR ...; see 'olgsim estimate --help'. The progress of a sweep or calibration: "
        "olgsim status DIR. Welfare between two runs: olgsim compare RUN_A RUN_B --output-dir DIR. Every key "
        "of the input "
        "files: olgsim keys [--markdown].");

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {  // --help, --version
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cout.flush();
        std::cerr << "olgsim: error: " << e.what() << "\nRun 'olgsim --help' for the options.\n";
        return olg::kExitInput;
    }

    try {
        for (const auto& [option, value] :
             {std::pair{"--config", &config_file}, std::pair{"--input-dir", &input_dir},
              std::pair{"--output-dir", &output_dir}})
            if (app.count(option) > 0 && value->empty())
                throw olg::InputError(std::string(option) + ": the name is empty");
        olg::RunOptions opt;
        opt.input_dir = input_dir;
        opt.output_dir = output_dir;
        if (*config_opt) opt.params = olg::read_config(config_file);
        if (print_config) {
            std::cout << olg::config_to_toml(opt.params) << std::flush;
            return std::cout
                       ? 0
                       : fail("cannot write the configuration to standard output", olg::kExitIo);
        }
        olg::run_model(opt, std::cout, &std::cin);
        return 0;
    } catch (const olg::InputError& e) {
        return fail(e.what(), olg::kExitInput);
    } catch (const olg::OutputError& e) {
        return fail(e.what(), olg::kExitIo);
    } catch (const olg::ModelError& e) {
        return fail(e.what(), olg::kExitModel);
    } catch (const std::exception& e) {
        return fail(e.what(), 1);
    }
}
