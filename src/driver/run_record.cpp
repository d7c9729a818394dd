/*
 * Prepares the output folder in a fixed order, folder first, then stale summaries, then the
 * configuration, so a failure at one step leaves the later ones undone.
 */
#include "driver/run_record.hpp"

#include <filesystem>
#include <system_error>

#include "io/errors.hpp"
#include "setup/config.hpp"

namespace olg {

void start_run_record(const Params& p, const io::RunIo& rio) {
    std::error_code ec;
    std::filesystem::create_directories(rio.out_dir, ec);
    if (ec)
        throw OutputError(rio.out_dir.string() +
                          ": cannot create the output folder: " + ec.message());
    for (const char* name : {"summary.json", "summary.txt"}) {
        const std::filesystem::path stale = rio.file(name);
        // Removing a file that does not exist leaves ec clear, so a new folder passes.
        std::filesystem::remove(stale, ec);
        if (ec) throw OutputError(stale.string() + ": cannot remove the earlier run's summary: " + ec.message());
    }
    auto f = rio.open("config_used.toml", io::Mode::Replace);
    f.text(config_to_toml(p));
    f.close();
}

}  // namespace olg
