/*
 * Prints the documentation of the input files to standard output, either as a parameter file or as
 * a Markdown page. Both texts are generated from the modules that own the keys: config_to_toml and
 * parameters_markdown for the parameter file, and the workflow modules for the sweep, calibration
 * and estimation files. The command only picks one text, writes it and turns a failed write into
 * an exit status. It parses its own command line, without the run_command_line helper that the
 * sweep, status and estimate commands use.
 */
#include "app/keys_command.hpp"

#include <CLI/CLI.hpp>
#include <iostream>

#include "io/errors.hpp"
#include "setup/config.hpp"
#include "workflow/calibration_file.hpp"
#include "workflow/estimation_file.hpp"
#include "workflow/sweep_file.hpp"

namespace olg {

// A default-constructed Params goes through the writer that `olgsim --print-config` also uses, so
// a changed default in Params shows up here without an edit.
std::string keys_toml() { return config_to_toml(Params{}); }

// Fixed prose alternates with generated tables: each section's introduction is written here, and
// its keys come from the function appended after it. A rule stated in the prose, such as the limit
// of 12 free parameters for the corner check, is plain text and must be edited by hand when the
// reader changes.
std::string keys_markdown() {
    // Adjacent literals merge into one before any + applies, so a section's prose is a single
    // operand. The line breaks are the explicit \n, and a blank line needs a "\n" of its own,
    // without which Markdown would run a heading or table into the text before it.
    return "# The keys of the input files\n"
           "\n"
           "Every key of the parameter file, the sweep file, the calibration file and the estimation\n"
           "file, with its type,\n"
           "its default, the values it admits and its meaning. The readers check each file against\n"
           "these same declarations, and this page is what `olgsim keys --markdown` prints.\n"
           "`olgsim keys` prints the parameter file with every key at its default, as\n"
           "[examples/default.toml](../examples/default.toml) holds it.\n"
           "\n"
           "A message about a bad entry names the file, the line and the key, and the run stops\n"
           "with exit status 2 before it writes anything.\n"
           "\n"
           "## The parameter file\n"
           "\n"
           "`olgsim --config FILE` reads it. A key left out keeps its calibrated value, the default\n"
           "below. Per-type arrays hold type 1 (impatient), then type 2 (patient); the forecasting\n"
           "rules hold the intercepts of the aggregate states 1..7, then their slopes. A sweep or a\n"
           "calibration names a key as \"table.key\" and an element of an array as \"table.key[i]\",\n"
           "with i from 1. Rules that tie keys together (a seller keeps part of the house, the house\n"
           "grid rises, the debt grid has a savings point, the initial conditions have a steady\n"
           "state, the first forecasts of labour are positive) are checked after the keys.\n" +
           parameters_markdown() +
           "\n"
           "## The sweep file\n"
           "\n"
           "`olgsim sweep FILE --output-dir DIR` reads it ([sweeps](sweeps.md)). Paths are taken\n"
           "from the sweep file's folder. No key may be set twice in `[axes]` or in one point, in\n"
           "any spelling (`beta[1]` and `beta[01]` are one element), nor an element beside its whole\n"
           "array.\n"
           "\n" +
           workflow::sweep_file_markdown() +
           "\n"
           "## The calibration file\n"
           "\n"
           "`olgsim calibrate FILE --output-dir DIR` reads it ([calibration](calibration.md)). Paths\n"
           "are taken from the calibration file's folder. The starting point and every corner of the\n"
           "bounds (up to 12 free parameters) must pass the rules of the parameter file.\n"
           "\n" +
           workflow::calibration_file_markdown() +
           "\n"
           "## The estimation file\n"
           "\n"
           "`olgsim estimate FILE --output-dir DIR` reads it ([estimation](estimation.md)). `base`,\n"
           "`input_dir`, `[iteration]`, `[[free]]` and `[search]` are those of the calibration file;\n"
           "`[search]` sets the first step's search (`penalty` in the units of the moment objective).\n"
           "A covariance file is comma-separated: a header naming the moments in the order of the\n"
           "`[[moment]]` tables, then one row per moment; symmetric and positive definite.\n"
           "\n" +
           workflow::estimation_file_markdown();
}

int keys_command(int argc, char** argv) {
    CLI::App app{
        "Prints the keys of the input files: the parameter file with every key at its default and "
        "a comment on its meaning and admissible values, or with --markdown the reference page of "
        "the parameter, sweep, calibration and estimation files. Writes no file.",
        "olgsim keys"};
    bool markdown = false;
    app.add_flag("--markdown", markdown, "print the key reference page (Markdown)");
    try {
        // The parser reports --help by throwing CLI::Success, which derives from CLI::ParseError.
        // Its handler must stay first, or a request for help would end as an error with
        // kExitInput.
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {  // --help
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // Flushed first so that text already sent to standard output comes before the error
        // message when both go to one terminal.
        std::cout.flush();
        std::cerr << "olgsim keys: error: " << e.what() << "\nRun 'olgsim keys --help' for the options.\n";
        return kExitInput;
    }
    // The flush forces the text out now, so that a write error (`olgsim keys > /dev/full`) has
    // marked the stream by the time it is tested below. Left in the buffer, the failure would come
    // after the status was chosen.
    std::cout << (markdown ? keys_markdown() : keys_toml()) << std::flush;
    if (std::cout) return 0;
    std::cerr << "olgsim keys: error: cannot write to standard output\n";
    return kExitIo;
}

}  // namespace olg
