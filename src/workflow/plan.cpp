/*
 * Estimates the time and disk of the points still to run and refuses a batch that would not fit.
 * make_plan takes the cost of one point from point_cost, the number of runs at once from
 * runs_at_once and the free space from free_bytes, and combines them in a Plan. plan_text and
 * check_disk work from that Plan alone, so the text and the refusal rest on the same figures.
 */
#include "workflow/plan.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>

#include "io/errors.hpp"
#include "workflow/progress.hpp"
#include "workflow/slurm_client.hpp"

namespace olg::workflow {

namespace fs = std::filesystem;

namespace {

// Needs at least one value. For an even count it takes the upper of the two middle values: 8, 9,
// 11, 12 gives 11.
template <class T>
T median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs at once: --jobs, or as many as fit the cores (local) or the
// partition's CPUs (Slurm) at the threads of each run.
size_t runs_at_once(const BatchOptions& opt, size_t to_run) {
    size_t n = opt.jobs;
    if (n == 0 && opt.backend == "local") n = default_jobs(opt.threads_per_run);
    if (n == 0 && opt.backend == "slurm") {
        // A partition of 64 CPUs at 4 threads a run gives 16. With no answer, no matching
        // partition or fewer CPUs than threads, n stays 0 and becomes 1 below.
        if (const auto parts = SlurmClient().partitions())
            for (const Partition& p : *parts)
                if ((opt.slurm.partition.empty() ? p.is_default : p.name == opt.slurm.partition) && p.total > 0)
                    n = static_cast<size_t>(p.total) / static_cast<size_t>(std::max(opt.threads_per_run, 1));
        if (n == 0) n = 1;
    }
    if (n > to_run) n = to_run;
    // At least 1 even when nothing is to run, because make_plan divides by it.
    return n > 0 ? n : 1;
}

}  // namespace

// `points` and `states` run in parallel; the loop stops at the shorter one. Each complete folder
// counts for either the whole or the pruned size, and each figure without a sample keeps its
// bundled value independently of the others.
PointCost point_cost(const std::vector<Point>& points, const std::vector<PointState>& states, const fs::path& root) {
    std::vector<double> seconds;
    std::vector<std::uintmax_t> full, summary;
    for (size_t i = 0; i < points.size() && i < states.size(); ++i) {
        const PointState& st = states[i];
        if (st.status != PointStatus::complete) continue;
        if (st.exit) seconds.push_back(st.exit->wall_seconds);
        const fs::path folder = point_folder(root, points[i]);
        (pruned_point_folder(folder) ? summary : full).push_back(folder_bytes(folder));
    }
    PointCost c = kBundledPoint;
    if (!seconds.empty()) c.seconds = median(seconds);
    if (!full.empty()) c.full_bytes = median(full);
    if (!summary.empty()) c.summary_bytes = median(summary);
    c.timed = seconds.size();
    c.measured_full = full.size();
    c.measured_summary = summary.size();
    return c;
}

std::optional<std::uintmax_t> free_bytes(const fs::path& dir, fs::path* asked) {
    fs::path p = fs::absolute(dir).lexically_normal();
    // Climbs to the nearest folder that exists, since the output folder may not be there yet: with
    // only /data present, /data/new/run asks about /data. The root is its own parent, which ends
    // the loop.
    std::error_code ec;
    while (!fs::exists(p, ec) && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
    if (asked) *asked = p;
    struct statvfs s {};
    if (::statvfs(p.c_str(), &s) != 0) return std::nullopt;
    return static_cast<std::uintmax_t>(s.f_bavail) * static_cast<std::uintmax_t>(s.f_frsize);
}

Plan make_plan(const std::vector<Point>& points, const std::vector<PointState>& states, const BatchOptions& opt) {
    Plan p;
    for (const PointState& st : states) p.to_run += st.status != PointStatus::complete;
    p.per_point = point_cost(points, states, opt.root);
    p.at_once = runs_at_once(opt, p.to_run);
    // Rounded up: 12 points at 5 at once make (12 + 4) / 5 = 3 waves, so at 8.9 s a point about
    // 26.7 s.
    const size_t waves = (p.to_run + p.at_once - 1) / p.at_once;
    p.seconds = static_cast<double>(waves) * p.per_point.seconds;
    // A point's folder is whole while it runs; with --keep summary only the
    // runs at once are whole, the finished ones pruned.
    const std::uintmax_t n = p.to_run, whole = p.per_point.full_bytes;
    if (opt.keep == BatchOptions::Keep::summary) {
        // The smaller of the two, so that the unsigned `whole - kept` cannot wrap when the two
        // figures come from different sources.
        const std::uintmax_t kept = std::min(p.per_point.summary_bytes, whole);
        // With the bundled figures, 12 points at 6 at once need 12 * 151552 + 6 * 13271040 =
        // 81444864 bytes, against 161071104 when the folders stay whole.
        p.bytes = n * kept + static_cast<std::uintmax_t>(p.at_once) * (whole - kept);
    } else {
        p.bytes = n * whole;
    }
    p.free = free_bytes(opt.root, &p.where);
    return p;
}

std::string bytes_text(std::uintmax_t bytes) {
    const char* units[] = {"bytes", "kB", "MB", "GB", "TB", "PB", "EB"};
    double x = static_cast<double>(bytes);
    size_t u = 0;
    // Steps of 1000, not 1024: 999 stays "999 bytes" and 151552 becomes "151.6 kB". The second
    // condition stops at the last unit.
    while (x >= 1000.0 && u + 1 < sizeof units / sizeof *units) {
        x /= 1000.0;
        ++u;
    }
    char buf[48];
    if (u == 0)
        std::snprintf(buf, sizeof buf, "%ju bytes", bytes);
    else
        std::snprintf(buf, sizeof buf, "%.1f %s", x, units[u]);
    return buf;
}

std::string plan_text(const Plan& p, const std::string& tag) {
    const PointCost& c = p.per_point;
    // The three counts may differ, so the text names the largest. When some figure has no sample,
    // the text adds that the rest comes from the bundled run.
    const size_t measured = std::max({c.timed, c.measured_full, c.measured_summary});
    std::string from;
    if (measured > 0)
        from = "the medians of " + std::to_string(measured) +
               (measured == 1 ? " complete point of the folder" : " complete points of the folder");
    if (c.timed == 0 || c.measured_full == 0 || c.measured_summary == 0)
        from += measured > 0 ? ", the rest measured on a run of the bundled configuration at one thread"
                             : "measured on a run of the bundled configuration at one thread";
    std::string s = tag + ": the plan: " + std::to_string(p.to_run) + (p.to_run == 1 ? " point" : " points") +
                    " to run, " + std::to_string(p.at_once) + " at once: about " + clock_text(p.seconds) + " and " +
                    bytes_text(p.bytes) + " of disk (a point: " + clock_text(c.seconds) + ", " +
                    bytes_text(c.full_bytes) + " whole, " + bytes_text(c.summary_bytes) +
                    " with --keep summary; " + from + ")";
    if (p.free) s += "; " + bytes_text(*p.free) + " free in " + p.where.string();
    return s;
}

void check_disk(const Plan& p, bool force) {
    // An unknown free space lets the plan pass, and so does a plan that fills the space exactly.
    if (!p.free || p.bytes <= *p.free || force) return;
    throw InputError("the plan needs about " + bytes_text(p.bytes) + " of disk for its " + std::to_string(p.to_run) +
                     (p.to_run == 1 ? " point" : " points") + ", but " + p.where.string() + " has " +
                     bytes_text(*p.free) + " free; free some space, choose another --output-dir, give --keep " +
                     "summary (a point keeps " + bytes_text(p.per_point.summary_bytes) + "), or --force to run it anyway");
}

}  // namespace olg::workflow
