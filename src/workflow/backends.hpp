// The backends: where the runs of a batch happen. Each runs the given points
// (whose folders hold no complete result) and returns the stop signal that
// ended it, or 0.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "workflow/batch.hpp"
#include "workflow/progress.hpp"

namespace olg::workflow {

struct BackendRun {
    const std::vector<const Point*>& todo;
    const std::vector<InputRecord>& inputs;
    const BatchOptions& opt;
    std::ostream& out;
    Progress& progress;
    StopSignals& signals;
};

// A pool of olgsim processes on this machine.
int run_local(const BackendRun& run);

// A Slurm job array, one task per point.
int run_slurm(const BackendRun& run);

// The batch script of the job array over `todo`: task i runs todo[i].
std::string sbatch_script(const std::vector<const Point*>& todo, const BatchOptions& opt);

// The options of sbatch's command line for a submission (the paths and the
// pass-through options; the job is submitted held).
std::vector<std::string> sbatch_options(const BatchOptions& opt);

// Refuses, with InputError, a Slurm submission that cannot be expressed
// safely or could never start: control characters in a path or option, '%'
// or '\' in the output folder, a --time that is no Slurm time, an unknown
// partition, more threads than a node of the partition has, more time than
// it allows. Throws SlurmError when Slurm's commands are missing.
void check_slurm_requests(const BatchOptions& opt);

// With --keep summary, prunes the folder of a point that is complete
// (prune_point_folder); otherwise leaves it as it is.
void keep_as_asked(const BatchOptions& opt, const std::filesystem::path& folder, const PointState& st);

// What a point's state says, for progress lines and failure lists.
std::string outcome_text(const PointState& st);

}  // namespace olg::workflow
