// Nothing from a path or an option reaches a job script or a shell as code:
// output folders holding the characters that sbatch or bash read either run
// with every file inside the folder or are refused before anything is
// written, and a symlink planted at a temporary file's name is not followed.
#include <sys/resource.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "io/errors.hpp"
#include "test_support.hpp"
#include "workflow/files.hpp"
#include "workflow/workflow_support.hpp"

namespace olg {
namespace {

namespace fs = std::filesystem;

// Every file under `dir` outside `skip`, with its contents.
std::map<std::string, std::string> outside(const fs::path& dir, const fs::path& skip) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path() == skip) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file() || it->is_symlink())
            out[fs::relative(it->path(), dir).string()] = it->is_regular_file() ? test::read_text(it->path()) : "link";
    }
    return out;
}

void table_of_hostile_folders(const std::string& backend) {
    test::TempDir sandbox("quoting");
    test::write_text(sandbox / "grid.toml", "input_dir = \"" + (test::source_dir() / "data").string() +
                                                "\"\n[axes]\n\"iteration.max_iter\" = [1]\n");
    fs::create_directories(sandbox / "runs");
    test::write_text(sandbox / "runs" / "victim", "a file beside the sweeps\n");
    const char* names[] = {"victim#run2", "pct%A_%a", "back\\slash", "quote'one", "dq\"two",
                           "sub$(touch pwned)`touch pwned2`", "new\nline"};
    for (const char* name : names) {
        SCOPED_TRACE(backend + ": " + name);
        const fs::path out = sandbox / "runs" / name;
        const auto before = outside(sandbox.path(), out);
        const auto r = test::run_process({test::olgsim_binary().string(), "sweep", "grid.toml", "--output-dir",
                                          (fs::path("runs") / name).string(), "--backend", backend},
                                         sandbox.path());
        // sbatch reads '%' and '\\' in its log names; a newline ends a
        // script line: the Slurm backend refuses those, every other folder runs.
        const bool refused = backend == "slurm" && std::string(name).find_first_of("%\\\n") != std::string::npos;
        EXPECT_EQ(r.status, refused ? 2 : 0) << r.out << r.err;
        if (r.status == 0) {
            const auto rows = test::csv_table(out / "sweep.csv");
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0].cell.at("status"), "complete");
            EXPECT_TRUE(fs::exists(out / "points" / rows[0].cell.at("point_id") / "summary.json"));
        } else {
            EXPECT_EQ(r.status, 2) << r.out << r.err;
            EXPECT_FALSE(fs::exists(out)) << "refused, yet written";
        }
        EXPECT_TRUE(outside(sandbox.path(), out) == before) << "a file outside the folder changed";
    }
}

TEST(JobScript, HostileOutputFoldersOnTheLocalBackend) { table_of_hostile_folders("local"); }

TEST(JobScript, HostileOutputFoldersOnSlurm) {
    const std::string why = test::slurm_unavailable();
    if (!why.empty()) GTEST_SKIP() << "no Slurm cluster could be started here: " << why;
    table_of_hostile_folders("slurm");
}

TEST(JobScript, PassThroughOptionsAreRefusedOrPassedAsOneWord) {
    const std::string why = test::slurm_unavailable();
    if (!why.empty()) GTEST_SKIP() << "no Slurm cluster could be started here: " << why;
    test::TempDir dir("passthrough");
    test::write_text(dir / "grid.toml", "input_dir = \"" + (test::source_dir() / "data").string() +
                                            "\"\n[axes]\n\"iteration.max_iter\" = [1]\n");
    const std::vector<std::vector<std::string>> refused = {
        {"--partition", "local\ntouch X"}, {"--partition", "nosuch"},  {"--time", "ten minutes"},
        {"--time", "1:2:3:4"},             {"--account", "a\nb"},      {"--sbatch-arg=--comment=a\ntouch X"},
        {"--threads-per-run", "100000"}};
    for (const auto& extra : refused) {
        SCOPED_TRACE(extra[0] + " " + (extra.size() > 1 ? extra[1] : ""));
        std::vector<std::string> argv = {test::olgsim_binary().string(), "sweep", "grid.toml", "--output-dir",
                                         "out", "--backend", "slurm"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        const auto r = test::run_process(argv, dir.path());
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_NE(r.err.find(extra[0].substr(0, extra[0].find('='))), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "out"));
        EXPECT_FALSE(fs::exists(dir / "X"));
    }
}

TEST(WholeFiles, APlantedSymlinkIsNotFollowedAndAFailedWriteLeavesNoPart) {
    test::TempDir dir("wholefile");
    test::write_text(dir / "elsewhere", "not the table's\n");
    fs::create_symlink(dir / "elsewhere", dir / "sweep.csv.part");
    workflow::write_file_whole(dir / "sweep.csv", "a,b\n1,2\n");
    EXPECT_EQ(test::read_text(dir / "elsewhere"), "not the table's\n");
    EXPECT_EQ(test::read_text(dir / "sweep.csv"), "a,b\n1,2\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "sweep.csv.part")));

    // A write that fails halfway (a file-size limit, as a full disk) names
    // the file and leaves neither a part nor a changed file behind.
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &small);
        try {
            workflow::write_file_whole(dir / "sweep.csv", std::string(100000, 'x'));
        } catch (const OutputError& e) {
            ::_exit(std::string(e.what()).find("sweep.csv.part") != std::string::npos ? 7 : 8);
        }
        ::_exit(9);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "sweep.csv.part")));
    EXPECT_EQ(test::read_text(dir / "sweep.csv"), "a,b\n1,2\n");
}

}  // namespace
}  // namespace olg
