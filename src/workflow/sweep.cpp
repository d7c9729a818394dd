/*
 * Turns a sweep file into points and carries them through a batch to a table of results. run_sweep
 * first reads and checks the file, the points and the inputs, then plans the work against the free
 * disk space, and only after that makes the output folder. The table is written twice, before the
 * batch from the states found on disk and after it from the states the batch returns. sweep_points
 * is also what the status command uses to get the same points from the same file.
 */
#include "workflow/sweep.hpp"

#include <map>
#include <ostream>

#include "io/errors.hpp"
#include "setup/demography.hpp"
#include "workflow/detach.hpp"
#include "workflow/output_folder.hpp"
#include "workflow/plan.hpp"
#include "workflow/progress.hpp"
#include "workflow/sweep_file.hpp"
#include "workflow/sweep_table.hpp"

namespace olg::workflow {

namespace fs = std::filesystem;

std::vector<Point> sweep_points(const SweepFile& sf) {
    const Params base = read_sweep_base(sf);
    std::vector<Point> points;
    // From a point's id to its index in `points`.
    std::map<std::string, size_t> seen;
    for (const PointSettings& ps : sf.points) {
        points.push_back(make_point(ps.settings, base, ps.label, sf.file.string()));
        // emplace leaves an existing entry alone, so on a repeated id `it` still leads to the
        // first point that had it, and the message can name both. With points 2 and 5 equal, 5 is
        // reported as the same run as 2.
        const auto [it, fresh] = seen.emplace(points.back().id, points.size() - 1);
        if (!fresh)
            throw InputError(sf.file.string() + ": " + ps.label + " is the same run as " +
                             points[it->second].label + " (every parameter equal)");
    }
    return points;
}

int run_sweep(const SweepOptions& opt, std::ostream& out) {
    StopSignals signals;

    // Everything is checked before anything is written.
    const SweepFile sf = read_sweep_file(opt.sweep_file);
    const std::vector<Point> points = sweep_points(sf);
    check_sweep_inputs(sf);
    BatchOptions batch = opt.batch;
    batch.input_dir = sf.input_dir;
    std::vector<PointState> before;  // what the folder holds before anything runs
    {
        // The plan: what the points to run should take, and whether their
        // files fit the free space.
        BatchOptions b = batch;
        // The output folder object does not exist yet, so the plan works on a copy with the root
        // worked out from the option. The batch itself gets its root from the folder below.
        b.root = fs::absolute(opt.output_dir).lexically_normal();
        check_batch_options(b);
        const std::vector<InputRecord> inputs = input_records(sf.input_dir);
        std::vector<PointState> states;
        states.reserve(points.size());
        for (const Point& p : points)
            states.push_back(read_point_folder(point_folder(b.root, p), p.params_text, inputs, b.build_rule()));
        const Plan plan = make_plan(points, states, b);
        // Kept past this block for the first table, which is written before the batch starts.
        before = states;
        if (plan.to_run > 0) out << plan_text(plan, "sweep") << "\n" << std::flush;
        check_disk(plan, opt.force);
        // `free` may be unset when the free space is not known; there is then nothing to compare
        // and no notice.
        if (opt.force && plan.free && plan.bytes > *plan.free)
            out << "sweep: --force: running it although the plan needs more disk than is free\n" << std::flush;
    }
    const OutputFolder folder(opt.output_dir,
                              {"sweep", "sweep.toml", "the sweep of another sweep file",
                               "run this file's points there, keeping the results of points with "
                               "the same values"},
                              sf.text, opt.resume, batch);
    const fs::path& dir = folder.dir();
    batch.root = dir;

    const std::string sweep_file = fs::absolute(sf.file).lexically_normal().string();
    // The table of what the folder holds before anything runs: it names the
    // sweep file, so that `olgsim status` can read the folder while the runs
    // go on without this driver.
    write_sweep_table(dir, {sf.swept, &points, &before}, sweep_file, sf.input_dir.string());

    const BatchResult r = run_batch(points, batch, out, signals);

    // The table holds pointers to `points` and r.states, so both must stay in place while it is
    // used.
    const SweepTable table{sf.swept, &points, &r.states};
    write_sweep_table(dir, table, sweep_file, sf.input_dir.string());
    // The runs go on in a Slurm job after this process ends, so 0 here means handed over, not
    // complete. The table above shows the states as of now.
    if (!r.detached_job.empty()) {
        print_detached(out, "sweep", r.detached_job, dir, batch.command);
        return 0;
    }
    const Counts count = count_states(r.states);
    size_t kept_other = 0;
    // The condition adds 0 or 1; only complete results of another build are counted.
    for (const PointState& st : r.states) kept_other += st.other_build && st.status == PointStatus::complete;
    out << "sweep: " << points.size() << (points.size() == 1 ? " point: " : " points: ") << counts_text(count);
    if (kept_other > 0)
        out << "; " << kept_other << " of the complete ones made by another build, kept (their build column)";
    out << "; the table is "
        << (dir / "sweep.csv").string() << "\n" << std::flush;
    // A stop outranks completeness: signal 15 gives 143, even if every point is complete.
    if (r.stopped_by != 0) return 128 + r.stopped_by;
    return count.complete == points.size() ? 0 : kExitIncomplete;
}

}  // namespace olg::workflow
