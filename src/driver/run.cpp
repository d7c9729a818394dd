#include "driver/run.hpp"

#include <istream>
#include <ostream>

#include "driver/run_record.hpp"
#include "io/console.hpp"
#include "io/interrupt.hpp"
#include "io/run_io.hpp"
#include "panel/panel.hpp"
#include "processes/chains.hpp"
#include "setup/demography.hpp"
#include "setup/grids.hpp"
#include "setup/model_setup.hpp"
#include "setup/parameter_files.hpp"

namespace olg {

void run_model(const RunOptions& opt, std::ostream& out, std::istream* in) {
    io::install_interrupt_handlers();
    io::Console console(out, in);
    const io::RunIo rio{opt.output_dir, console};
    const Params& p = opt.params;

    console.line() << "DID YOU REMEMBER TO ADJUST DUMMY FOR COMPAQ OPTION???";
    const Demography demo = read_demography(opt.input_dir);
    console.line() << "sum p_age=" << sum_p_age(demo);

    // Record of the run, once the inputs are known to be good: the output
    // folder (created if missing) gets config_used.toml first.
    start_run_record(p, rio);

    const Chains chains = markov_appr(p, demo, rio);

    // Model set-up: tax, per-age arrays, initial conditions, grids, records.
    const ModelSetup setup = make_setup(p, demo);
    print_initial_conditions(p, setup, console);
    const Grids grids = build_grids(p);
    write_grid_files(grids, rio);
    write_parameter_files(p, setup, rio);
    const Panel panel = draw_panel(p, demo, chains, rio);
    write_sim_beta(p, chains, panel, rio);

    console.line() << "End of Program";
}

}  // namespace olg
