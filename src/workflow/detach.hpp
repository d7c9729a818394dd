// Submit and collect: a sweep or a calibration on Slurm that runs on without
// the command that started it. A detached sweep leaves its job array to run;
// a detached calibration submits a one-CPU driver job that runs the search
// (it submits the arrays and holds the folder's lock). `olgsim status DIR`
// then shows the progress, and the sweep's own command collects its table.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "workflow/batch.hpp"

namespace olg::workflow {

// Words as a shell reads them back: plain where that is safe, otherwise in
// single quotes.
std::string shell_words(const std::vector<std::string>& words);

// The closing lines of a detached sweep or calibration: the job, where its
// progress shows, and (a sweep) the command that collects.
void print_detached(std::ostream& out, const std::string& tag, const std::string& job,
                    const std::filesystem::path& dir, const std::vector<std::string>& collect);

// The driver job of a detached calibration, root/slurm/driver.txt, when
// squeue shows it pending or running; "" otherwise.
std::string live_driver_job(const std::filesystem::path& root);

// Whether this process runs as that driver job.
bool is_driver_job(const std::string& job);

// Writes root/slurm/driver-<n>.sbatch, which runs opt.command from opt.cwd
// with --detach left out, and submits it held with one CPU (the partition,
// account and --sbatch-arg options of the tasks; not their --time). Records
// the job in root/slurm/driver.txt and returns it; the caller releases it
// once it has let go of the folder's lock. Throws OutputError, SlurmError.
std::string submit_driver(const BatchOptions& opt);

}  // namespace olg::workflow
