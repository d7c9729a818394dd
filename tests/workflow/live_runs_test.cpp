// A driver that dies leaves runs behind: its Slurm job, or its children on
// this machine. The next driver of the folder follows them to their end
// before it touches a point, asks the controller at its interval however
// long it is silent, and prepares no folder before sbatch has taken a job.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "workflow/child_process.hpp"
#include "workflow/live_runs.hpp"
#include "workflow/slurm_client.hpp"
#include "workflow/workflow_support.hpp"

namespace olg {
namespace {

namespace fs = std::filesystem;

// The text `m` goes unquoted into the TOML array, so "0.6, 0.7, 0.8" makes three points: the other
// axis holds one value and adds no more. The input folder is taken from the source tree because
// each sweep runs inside a temporary folder.
std::string sweep_file(const std::string& m) {
    return "input_dir = \"" + (test::source_dir() / "data").string() + "\"\n[axes]\n\"credit.M\" = [" + m +
           "]\n\"iteration.max_iter\" = [1]\n";
}

// Runs the built program to its end in `cwd` and returns its status and both output streams.
// Whatever must be signalled while it runs goes through test::Background instead.
test::ProcessResult sweep(const std::vector<std::string>& args, const fs::path& cwd,
                          const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {test::olgsim_binary().string(), "sweep"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run_process(argv, cwd, env);
}

// Joins the status cells in row order, each followed by a space, so two complete rows give
// "complete complete " and the expected strings need their trailing space.
std::string statuses(const fs::path& csv) {
    std::string s;
    for (const test::Row& r : test::csv_table(csv)) s += r.cell.at("status") + " ";
    return s;
}

// Without a newline, find gives npos and substr returns the whole text.
std::string first_line(const fs::path& p) {
    const std::string t = test::read_text(p);
    return t.substr(0, t.find('\n'));
}

// Every file under `dir` with its contents.
std::map<std::string, std::string> contents(const fs::path& dir) {
    // Keyed by relative path, so two snapshots are equal only if the same files hold the same
    // bytes. Folders have no entry: an added empty folder would not show.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = test::read_text(e.path());
    return out;
}

TEST(LocalRuns, TheRecordNamesTheRunsThatStillLiveByIdAndStartTime) {
    test::TempDir dir("localruns");
    const pid_t child = ::fork();
    // The child sleeps until it is killed, so it counts as a live run. It leaves by _exit so that
    // it never goes on into the rest of the test program.
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    // A failed fork must end the test here: with -1 as the process id, the kill below would signal
    // every process this user may signal.
    ASSERT_GT(child, 0);
    {
        // The record's scope closes before its file is read back, so what is checked next is what
        // remains on disk without the object.
        workflow::LocalRunRecord record(dir.path());
        record.started(child, "aaaaaaaaaaaa");
        // The test's own process serves as a second run that is certain to be alive.
        record.started(::getpid(), "bbbbbbbbbbbb");
        const auto live = workflow::live_local_runs(dir.path());
        ASSERT_EQ(live.size(), 2u);
        EXPECT_EQ(live.at(child), "aaaaaaaaaaaa");
        // Both processes still live, so the fall from two runs to one comes from the record alone.
        record.ended(::getpid());
        EXPECT_EQ(workflow::live_local_runs(dir.path()).size(), 1u);
    }
    // The same process id with another start time is another process.
    std::string text = test::read_text(dir / workflow::kLocalRunsFile);
    // Only the child's line is left, with process id, start time and run id in that order.
    std::istringstream in(text);
    long pid = 0;
    unsigned long long start = 0;
    in >> pid >> start;
    EXPECT_EQ(pid, child);
    // The process id stays that of a live process and only the start time is off by one, so
    // nothing but the start time can rule the run out.
    test::write_text(dir / workflow::kLocalRunsFile,
                     std::to_string(pid) + " " + std::to_string(start + 1) + " aaaaaaaaaaaa\n");
    EXPECT_TRUE(workflow::live_local_runs(dir.path()).empty());
    // An ended process no longer counts.
    test::write_text(dir / workflow::kLocalRunsFile, text);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The recorded start time is the right one again, so only the child's death can empty the
    // list. It is reaped first, since an unreaped child would still hold its process id.
    EXPECT_TRUE(workflow::live_local_runs(dir.path()).empty());
}

TEST(LocalRuns, AKilledDriverFollowedAtOnceByTheSameCommandFinishesEveryPoint) {
    test::TempDir dir("localkill");
    test::write_text(dir / "grid.toml", sweep_file("0.6, 0.7, 0.8"));
    const fs::path points = dir / "out" / "points";
    // SIGKILL gives the driver no chance to clean up or write anything, while SIGHUP can be
    // handled. The same follow-up command must finish the sweep after either.
    for (int sig : {SIGKILL, SIGHUP}) {
        SCOPED_TRACE(sig);
        // Points completed in the first pass would leave the second with nothing to run, and so
        // with no run under way to interrupt.
        fs::remove_all(dir / "out");
        {
            test::Background b({"sweep", "grid.toml", "--output-dir", "out", "--jobs", "2"}, dir.path());
            // The signal has to arrive while a point is running, or no run would be left for the
            // next driver to deal with.
            ASSERT_TRUE(test::wait_for(b, [&] { return test::a_run_under_way(points); })) << b.output();
            b.signal(sig);
            const int status = b.wait();
            if (sig == SIGHUP) {
                // Handled like SIGTERM: the runs are ended and the table written.
                EXPECT_EQ(status, 128 + SIGHUP) << b.output();
                EXPECT_NE(b.output().find("stopped by SIGHUP"), std::string::npos) << b.output();
                EXPECT_TRUE(fs::exists(dir / "out" / "sweep.csv"));
            }
        }
        // Started with no pause, so after SIGKILL the first driver's children may still be working
        // in the point folders.
        const auto r = sweep({"grid.toml", "--output-dir", "out", "--jobs", "2"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(statuses(dir / "out" / "sweep.csv"), "complete complete complete ");
        EXPECT_TRUE(workflow::live_local_runs(dir / "out").empty());
    }
}

// ---------------------------------------------------------------- Slurm --

class LiveSlurm : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test body from running, so the tests of this fixture can assume a
    // working cluster. An empty reason means that there is one.
    void SetUp() override {
        const std::string why = test::slurm_unavailable();
        if (!why.empty()) GTEST_SKIP() << "no Slurm cluster could be started here: " << why;
    }
};

TEST_F(LiveSlurm, AKilledDriverFollowedAtOnceByTheSameCommandFinishesEveryPointAndNoTaskFails) {
    test::TempDir dir("slurmkill");
    test::write_text(dir / "grid.toml", sweep_file("0.6, 0.7, 0.8"));
    const fs::path out = dir / "out";
    const std::vector<std::string> args = {"grid.toml", "--output-dir", "out", "--backend", "slurm", "--jobs", "1"};
    std::string job;
    {
        // Background is given the subcommand itself, whereas the sweep helper adds it. Both
        // drivers otherwise get the same `args`, as the test is about repeating one command.
        std::vector<std::string> bg = {"sweep"};
        bg.insert(bg.end(), args.begin(), args.end());
        test::Background b(bg, dir.path());
        ASSERT_TRUE(test::wait_for(b, [&] { return test::a_run_under_way(out / "points"); })) << b.output();
        // Read before the kill, so it is surely the first driver's job. The id is later looked for
        // in the second driver's output and passed to scontrol.
        job = first_line(out / "slurm" / "job.txt");
        // The job belongs to the Slurm controller and not to the driver's process, so it lives on
        // after this.
        b.signal(SIGKILL);
        b.wait();
    }
    const auto r = sweep(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("job " + job + " of an earlier run in this folder has"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("following it to its end"), std::string::npos) << r.out;
    // The count is made after the earlier job has ended: its three tasks supplied all the results,
    // and none is left to run.
    EXPECT_NE(r.out.find("3 points, 3 with a complete result, 0 to run"), std::string::npos) << r.out;
    EXPECT_EQ(statuses(out / "sweep.csv"), "complete complete complete ");
    // Every task of the first job ran to a clean end.
    const auto shown =
        test::run_process({test::find_program("scontrol").string(), "-o", "show", "job", job}, dir.path());
    // Tasks still pending or running have no entry, so a size of 3 also shows that the whole array
    // had ended when the second driver returned.
    const auto ends = workflow::parse_task_ends(shown.out);
    ASSERT_EQ(ends.size(), 3u) << shown.out;
    for (const auto& [task, end] : ends) {
        EXPECT_EQ(end.state, "COMPLETED") << task;
        // Slurm writes exit status and signal as a pair, so "0:0" means that the task neither
        // failed nor was killed by a signal.
        EXPECT_EQ(end.exit_code, "0:0") << task;
    }
}

TEST_F(LiveSlurm, WithCancelRunningTheEarlierJobIsCancelledAndItsPointsRunAgain) {
    test::TempDir dir("slurmcancelrun");
    test::write_text(dir / "grid.toml", sweep_file("0.6, 0.7"));
    const fs::path out = dir / "out";
    const std::vector<std::string> args = {"grid.toml", "--output-dir", "out", "--backend", "slurm", "--jobs", "1"};
    std::string job;
    {
        std::vector<std::string> bg = {"sweep"};
        bg.insert(bg.end(), args.begin(), args.end());
        test::Background b(bg, dir.path());
        ASSERT_TRUE(test::wait_for(b, [&] { return test::a_run_under_way(out / "points"); })) << b.output();
        job = first_line(out / "slurm" / "job.txt");
        b.signal(SIGKILL);
        b.wait();
    }
    // The only difference from the command that was killed is the flag, so it alone turns
    // following the job into cancelling it.
    std::vector<std::string> again = args;
    again.push_back("--cancel-running");
    const auto r = sweep(again, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("cancelling it (--cancel-running)"), std::string::npos) << r.out;
    // No point of the cancelled job counts as complete, so both run again. Following that job
    // instead would have left 0 to run.
    EXPECT_NE(r.out.find("2 points, 0 with a complete result, 2 to run"), std::string::npos) << r.out;
    // Another id on the first line shows that a second job was submitted, and the numbered script
    // below belongs to that submission.
    EXPECT_NE(first_line(out / "slurm" / "job.txt"), job);
    EXPECT_TRUE(fs::exists(out / "slurm" / "sweep-2.sbatch"));
    EXPECT_EQ(statuses(out / "sweep.csv"), "complete complete ");
}

TEST_F(LiveSlurm, AFailingSqueueIsAskedAtItsIntervalAndDoesNotEndTheSweep) {
    test::TempDir dir("slurmsilent");
    test::write_text(dir / "grid.toml", sweep_file("0.6, 0.8"));
    // An squeue that fails its first five calls, as a controller that is
    // briefly unreachable, and logs the time of every call.
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    // The real program's full path is written into the script. A bare `squeue` there would find
    // the script itself again, as its folder comes first in PATH.
    const std::string real = test::find_program("squeue").string();
    // Each call logs its time before the lines are counted, so the first call already sees 1.
    // Calls 1 to 5 fail, and the sixth is the first to reach the real squeue.
    test::write_text(bin / "squeue",
                     "#!/bin/bash\n"
                     "log='" + (dir / "calls").string() + "'\n"
                     "date +%s.%N >>\"$log\"\n"
                     "if [ \"$(wc -l <\"$log\")\" -le 5 ]; then\n"
                     "  echo 'squeue: error: slurm_receive_msg: Unable to contact slurm controller' >&2; exit 1\n"
                     "fi\n"
                     "exec '" + real + "' \"$@\"\n");
    fs::permissions(bin / "squeue", fs::perms::owner_all);
    const auto started = std::chrono::steady_clock::now();
    // The changed PATH holds for this sweep and what it starts, not for the test program. The old
    // value is kept behind the new folder so that the other commands are still found.
    const auto r = sweep({"grid.toml", "--output-dir", "out", "--backend", "slurm", "--jobs", "1"}, dir.path(),
                         {"PATH=" + bin.string() + ":" + std::getenv("PATH")});
    // The wall time covers the whole sweep, including the parts before and after the polling. A
    // sweep of 20 s may thus ask at most 11 times: once at the start and once for every 2 s.
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(statuses(dir / "out" / "sweep.csv"), "complete complete ");
    std::vector<double> calls;
    for (const std::string& line : test::read_lines(dir / "calls")) calls.push_back(std::stod(line));
    // More than five calls means that the driver outlasted every planted failure.
    ASSERT_GT(calls.size(), 5u);
    // One call every 2 s (the interval), whatever the ends of children did
    // meanwhile.
    EXPECT_LE(static_cast<double>(calls.size()), wall / 2.0 + 1.0) << calls.size() << " calls in " << wall << " s";
    // The total alone would let a burst pass if a long silence made up for it, so each gap is
    // checked too. The limit of 1.9 s leaves 0.1 s for scatter in when the script gets to log.
    for (size_t i = 1; i < calls.size(); ++i) EXPECT_GT(calls[i] - calls[i - 1], 1.9) << i;
}

TEST_F(LiveSlurm, AFailedSubmissionLosesNoEarlierResult) {
    test::TempDir dir("slurmrefused");
    test::write_text(dir / "grid.toml", sweep_file("0.6, 0.8"));
    const fs::path out = dir / "out";
    // A local sweep fills the folder first, so that there are earlier results to lose.
    auto r = sweep({"grid.toml", "--output-dir", "out", "--jobs", "2"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The first point failed earlier: its log and outputs are what there is
    // to learn from.
    const std::string id = test::csv_table(out / "sweep.csv")[0].cell.at("point_id");
    // A nonzero exit code makes this point one to run again. With both points complete, the next
    // sweep would have nothing to submit and sbatch would not be called.
    test::write_text(out / "points" / id / "exit.json", R"({"exit_code": 3, "wall_seconds": 1.0})" "\n");
    // Taken after the failure is planted, so the failed point's files must survive as well as the
    // good ones.
    const auto before = contents(out / "points");
    // The job asks for a generic resource that the cluster does not define, so sbatch itself
    // refuses it.
    r = sweep({"grid.toml", "--output-dir", "out", "--backend", "slurm", "--sbatch-arg=--gres=nosuch:1"},
              dir.path());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("sbatch"), std::string::npos) << r.err;
    // Compared inside EXPECT_TRUE, so a mismatch does not print the contents of every file.
    EXPECT_TRUE(contents(out / "points") == before);
}

}  // namespace
}  // namespace olg
