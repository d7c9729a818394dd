// The estimation file (TOML): the free parameters and the search as in a
// calibration file, the data moments with their noise, and how the
// simulated method of moments weights and replicates them.
//
//   base, input_dir, [iteration], [[free]], [search]   as in a calibration file
//   [[moment]]                    one table per data moment:
//   figure = "debt_type1"         a headline figure of the summary (a column of sweep.csv)
//   value = 0.9                   its value in the data
//   se = 0.02                     its standard error (unless [estimation] covariance is given)
//   [estimation]
//   observations = 5000           the size of the data sample
//   replications = 1              simulated economies averaged at every evaluation
//   weighting = "optimal"         "identity", "diagonal" or "optimal"
//   covariance = "cov.csv"        optional: the data moments' covariance instead of the se
//   noise_seeds = 10              extra seed pairs at the estimate that measure the noise of
//                                 one simulated economy's moments (at least 10)
//   jacobian_step = 0.02          the first step of the central differences, a share of each
//                                 free parameter's bounds
//
// The covariance file is comma-separated: a header naming the moments'
// figures in the order of the [[moment]] tables, then one row of numbers per
// moment in that order; the matrix must be symmetric and positive definite.
//
// Relative paths are taken from the estimation file's folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "workflow/calibration_file.hpp"
#include "workflow/estimation_math.hpp"

namespace olg::workflow {

struct DataMoment {
    std::string figure;  // a headline column
    double value = 0;
    double se = 0;  // 0 when the covariance file gives the noise
    int line = 0;   // of its table
};

struct EstimationSettings {
    std::size_t observations = 0;
    std::size_t replications = 1;
    Weighting weighting = Weighting::optimal;
    std::string covariance;  // as written; empty: the moments' se
    std::size_t noise_seeds = 10;
    double jacobian_step = 0.02;
};

struct EstimationFile {
    // The file, its text, the base, the inputs, [iteration], the free
    // parameters and the search, read as in a calibration file (no targets).
    CalibrationFile calibration;
    std::vector<DataMoment> moments;
    EstimationSettings settings;
    std::filesystem::path covariance_file;  // absolute; empty: the moments' se
    Matrix data_covariance;                 // of the data moments: diag(se²) or the file's matrix
};

// An estimation file is a short text; a longer file is refused unread.
inline constexpr std::size_t kMaxEstimationFileBytes = std::size_t{16} << 20;

// Reads and checks the estimation file, and the covariance file it names.
// Throws InputError naming the file, the line and the key.
EstimationFile read_estimation_file(const std::filesystem::path& file);

// The keys of an estimation file as Markdown, for the key reference.
std::string estimation_file_markdown();

}  // namespace olg::workflow
