// A run that a signal from outside ends (the out-of-memory killer sends
// SIGKILL) is run once more at once; only a second such end counts as
// failed. The small messages of the command line say what is wrong.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "test_support.hpp"
#include "workflow/workflow_support.hpp"

namespace olg {
namespace {

namespace fs = std::filesystem;

// The command line of process `pid`, its arguments separated by spaces; ""
// for a process that has ended. A process that ends between the opening of
// its cmdline and the read makes the read fail (ESRCH): read with the system
// calls, whose failure is a return value (the library's stream buffer throws
// on it).
std::string command_line(const fs::path& proc_entry) {
    std::string cmd;
    const int fd = ::open((proc_entry / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return cmd;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        cmd.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    for (char& c : cmd)
        if (c == '\0') c = ' ';
    return cmd;
}

// The processes whose command line holds `piece`. /proc changes while it is
// read: a process that ends meanwhile can make the listing fail (ESRCH), and
// the scan is then taken again.
std::vector<pid_t> processes_with(const std::string& piece) {
    for (;;) {
        std::vector<pid_t> out;
        std::error_code ec;
        for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string cmd = command_line(it->path());
            if (cmd.find(piece) != std::string::npos && cmd.find("--config") != std::string::npos)
                out.push_back(static_cast<pid_t>(std::stol(name)));
        }
        if (!ec) return out;
    }
}

TEST(SignalEnd, ARunKilledFromOutsideRunsOnceMoreAndOnlyASecondKillCountsAsFailed) {
    for (int kills : {1, 2}) {
        SCOPED_TRACE(kills);
        test::TempDir dir("sigend");
        test::write_text(dir / "one.toml", "input_dir = \"" + (test::source_dir() / "data").string() +
                                               "\"\n[axes]\n\"iteration.max_iter\" = [1]\n");
        const fs::path points = dir / "out" / "points";
        test::Background b({"sweep", "one.toml", "--output-dir", "out"}, dir.path());
        for (int k = 0; k < kills; ++k) {
            std::vector<pid_t> runs;
            ASSERT_TRUE(test::wait_for(b, [&] {
                runs = processes_with((points).string());
                return !runs.empty() && test::a_run_under_way(points);
            })) << b.output();
            for (pid_t pid : runs) ::kill(pid, SIGKILL);
            // The next run (if any) starts after this one's end was recorded.
            ASSERT_TRUE(test::wait_for(b, [&] { return processes_with(points.string()) != runs; }));
        }
        const int status = b.wait();
        const auto rows = test::csv_table(dir / "out" / "sweep.csv");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_NE(b.output().find("1 run ended by a signal; running it once more"), std::string::npos)
            << b.output();
        if (kills == 1) {
            EXPECT_EQ(status, 0) << b.output();
            EXPECT_EQ(rows[0].cell.at("status"), "complete");
        } else {
            EXPECT_EQ(status, 4) << b.output();
            EXPECT_EQ(rows[0].cell.at("status"), "failed");
            EXPECT_EQ(rows[0].cell.at("exit_code"), "137");
        }
    }
}

TEST(CommandLine, SmallMistakesGetMessagesThatSayWhatIsWrong) {
    test::TempDir dir("messages");
    test::write_text(dir / "one.toml", "input_dir = \"" + (test::source_dir() / "data").string() +
                                           "\"\n[axes]\n\"iteration.max_iter\" = [1]\n");
    fs::create_symlink(dir / "gone", dir / "dangling");
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } const cases[] = {
        {{"--jobs", "0"}, "--jobs 0: must be at least 1"},
        {{"--jobs", "two"}, "--jobs two: not a whole number"},
        {{"--threads-per-run", "-3"}, "--threads-per-run -3: must be at least 1"},
        {{"--output-dir", "dangling"}, "dangling: a symbolic link to"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> argv = {test::olgsim_binary().string(), "sweep", "one.toml"};
        if (c.args[0] != "--output-dir") argv.insert(argv.end(), {"--output-dir", "out"});
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = test::run_process(argv, dir.path());
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "out"));
        EXPECT_FALSE(fs::exists(dir / "gone"));
    }
    // One point is one point.
    const auto r = test::run_process({test::olgsim_binary().string(), "sweep", "one.toml", "--output-dir", "out"},
                                     dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("sweep: 1 point: 1 complete"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace olg
