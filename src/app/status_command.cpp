/*
 * Parses the one argument of `olgsim status`, hashes the running program's file and passes folder
 * and hash to workflow::print_folder_status, which prints the report.
 */
#include "app/status_command.hpp"

#include <iostream>
#include <string>

#include "app/batch_command_line.hpp"
#include "driver/build.hpp"
#include "io/errors.hpp"
#include "workflow/status.hpp"

namespace olg {

int status_command(int argc, char** argv) {
    CLI::App app{
        "Prints the progress of a sweep or calibration folder from its files and squeue: the points "
        "complete, running, failed, incomplete and pending, and the Slurm jobs of the folder. Unless a "
        "driver holds the folder, a sweep's table of what has finished (DIR/sweep.csv and "
        "DIR/sweep.json) is written as the sweep writes it; while one holds it nothing is written.",
        "olgsim status"};
    std::string dir;
    app.add_option("DIR", dir, "the folder of a sweep or calibration (its --output-dir)")
        ->required()
        ->type_name("DIR");
    return run_command_line(app, "status", argc, argv, [&] {
        // An empty argument satisfies required(), so it is refused here.
        if (dir.empty()) throw InputError("the name of the folder is empty");
        std::error_code ec;
        // With an error_code, a link that cannot be read sets ec instead of throwing.
        auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) self = std::filesystem::absolute(argv[0]);
        workflow::print_folder_status(dir, executable_sha256(self), std::cout);
        // Failed or pending points do not change the status: it is 0 whenever the report returns
        // without throwing.
        return 0;
    });
}

}  // namespace olg
