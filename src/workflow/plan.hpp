// The plan of a batch before it starts: how long its points to run should
// take and how much disk they should fill, from what the complete points of
// the folder took (their medians) or, before any is complete, from a run of
// the bundled configuration; and the refusal of a batch whose disk use
// would exceed the free space of its file system.
//
//   const Plan plan = make_plan(points, states, opt);
//   out << plan_text(plan, opt.tag) << "\n";
//   check_disk(plan, force);  // InputError when it does not fit
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "workflow/batch.hpp"

namespace olg::workflow {

// What one point takes: its wall time, and the disk of its folder whole and
// as --keep summary leaves it.
struct PointCost {
    double seconds = 0;
    std::uintmax_t full_bytes = 0, summary_bytes = 0;
    size_t timed = 0, measured_full = 0, measured_summary = 0;  // complete points behind each figure
};

// A point of the bundled configuration, measured (one thread, this
// machine's 15 cores shared with other work): 8.9 s, 13.4 MB in 219 files,
// 0.15 MB in 7 files once pruned.
inline constexpr PointCost kBundledPoint{8.9, 13422592, 151552, 0, 0, 0};

struct Plan {
    size_t to_run = 0;   // points without a complete result
    size_t at_once = 1;  // runs at once
    PointCost per_point;
    double seconds = 0;         // the wall time of the points to run
    std::uintmax_t bytes = 0;   // the disk they fill (at its peak)
    std::optional<std::uintmax_t> free;  // free space of the folder's file system
    std::filesystem::path where;         // the folder statvfs was asked about
};

// The per-point figures from the complete points among `states` (the
// medians of their wall times and folder sizes; a pruned folder counts
// for the summary figure), the bundled point's for what none gives.
PointCost point_cost(const std::vector<Point>& points, const std::vector<PointState>& states,
                     const std::filesystem::path& root);

// The plan of running, under `opt`, the points of `states` that are not
// complete. On --keep summary a point's folder is whole only while it runs.
Plan make_plan(const std::vector<Point>& points, const std::vector<PointState>& states,
               const BatchOptions& opt);

// The free space (bytes an unprivileged user may fill) of the file system
// of `dir`, or of its nearest existing parent; nothing when statvfs fails.
std::optional<std::uintmax_t> free_bytes(const std::filesystem::path& dir,
                                         std::filesystem::path* asked = nullptr);

// "sweep: the plan: 12 points to run, 6 at once: about 0:40 and 160.6 MB ..."
std::string plan_text(const Plan& p, const std::string& tag);

// Refuses (InputError) a plan whose disk use exceeds the free space, unless
// `force`.
void check_disk(const Plan& p, bool force);

// Bytes for people: "151.6 kB", "13.4 MB", "130.2 GB".
std::string bytes_text(std::uintmax_t bytes);

}  // namespace olg::workflow
