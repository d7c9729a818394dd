// An output file that cannot be written ends the run at once: a message on
// standard error naming the file and the system's reason, exit status 1, no
// "End of Program", no later file, and every file closed before the failure
// complete.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "io/errors.hpp"
#include "setup/params.hpp"
#include "test_support.hpp"

namespace olg {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr size_t kRecordWidth = 16;  // every file below holds one F16.d value per line

// `name` holds exactly `lines` complete records.
void expect_complete(const fs::path& dir, const char* name, size_t lines) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(fs::is_regular_file(dir / name)) << "missing";
    const std::string text = test::read_text(dir / name);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "last record cut short";
    const auto records = test::read_lines(dir / name);
    EXPECT_EQ(records.size(), lines);
    for (const auto& r : records) EXPECT_EQ(r.size(), kRecordWidth) << "'" << r << "'";
}

void expect_failed_run(const test::ProcessResult& r, const std::string& file,
                       const std::string& reason) {
    EXPECT_EQ(r.status, kExitIo) << r.err;
    EXPECT_NE(r.err.find("olgsim: error:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(file), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("End of Program"), std::string::npos) << r.out;
}

struct Written {
    const char* name;
    size_t lines;
};

struct FailureCase {
    const char* label;
    const char* file;                          // the output that cannot be written
    std::function<void(const fs::path&)> spoil;  // makes it unwritable
    const char* reason;                        // the system's message
    std::vector<Written> before;               // closed before it: must be complete
    std::vector<const char*> after;            // due after it: must not exist
};

TEST(OutputFailure, StopsAtOnceNamingFileAndReason) {
    const FailureCase cases[] = {
        {"a folder in place of a chain file", "pyy.txt",
         [](const fs::path& p) { fs::create_directory(p); }, "Is a directory",
         {{"eta.txt", NAGE}, {"u_sigma.txt", 1}}, {"y.txt", "py.txt"}},
        {"a grid file on a full disk", "b.txt",
         [](const fs::path& p) { fs::create_symlink("/dev/full", p); },
         "No space left on device",
         {{"h.txt", static_cast<size_t>(Params{}.NH[0] + Params{}.NH[1])}, {"pyy.txt", NY * NY}},
         {"K_grid.txt", "H_grid.txt"}},
        // The panel is drawn beside the first household solve; its last
        // file fails before the first simulation.
        {"a folder in place of the panel's last file", "sim_beta.txt",
         [](const fs::path& p) { fs::create_directory(p); }, "Is a directory",
         {{"sim_z.txt", 30000}, {"pyy.txt", NY * NY}}, {"sim_y_1.txt", "totK.txt", "dipK.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir("outfail");
        test::copy_bundled_inputs(dir.path());
        c.spoil(dir / c.file);
        auto r = test::run_process({test::olgsim_binary().string()}, dir.path());
        expect_failed_run(r, c.file, c.reason);
        for (const auto& w : c.before) expect_complete(dir.path(), w.name, w.lines);
        for (const char* name : c.after)
            EXPECT_FALSE(fs::exists(dir / name)) << name << " written after the failure";
    }
}

// Root writes into any folder whatever its mode, so as root the run drops to
// the unprivileged user 65534 with setpriv.
TEST(OutputFailure, WorkingFolderWithoutWritePermission) {
    TempDir dir("outfail");
    test::copy_bundled_inputs(dir.path());
    fs::permissions(dir.path(),
                    fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                        fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const std::string binary = test::olgsim_binary().string();

    std::vector<std::string> argv;
    if (::geteuid() == 0) {
        const fs::path setpriv = test::find_program("setpriv");
        if (setpriv.empty())
            GTEST_SKIP() << "running as root, which ignores folder permissions, and setpriv "
                            "(util-linux) is not on PATH to run as an unprivileged user";
        argv = {setpriv.string(), "--reuid=65534", "--regid=65534", "--clear-groups"};
        std::vector<std::string> probe = argv;
        probe.insert(probe.end(), {"/bin/sh", "-c",
                                   "test -x \"$0\" && test -r survival_probability.text && "
                                   "test -r age_distribution.text && ! test -w .",
                                   binary});
        auto p = test::run_process(probe, dir.path());
        if (p.status != 0)
            GTEST_SKIP() << "user 65534 cannot run " << binary << " on the inputs in "
                         << dir.path() << ", or can write there (status " << p.status << ") "
                         << p.err;
    } else if (::access(dir.path().c_str(), W_OK) == 0) {
        GTEST_SKIP() << "this user can write a folder of mode 0555";
    }
    argv.push_back(binary);

    auto r = test::run_process(argv, dir.path());
    // Whichever output comes first is the one that cannot be created:
    // "cannot open ./NAME: Permission denied".
    expect_failed_run(r, "cannot open ./", "Permission denied");
    const size_t from = r.err.find("cannot open ./") + 14;
    const size_t to = r.err.find(": Permission denied");
    ASSERT_NE(to, std::string::npos) << r.err;
    const std::string name = r.err.substr(from, to > from ? to - from : 0);
    EXPECT_FALSE(name.empty()) << r.err;
    EXPECT_EQ(name.find_first_of(" /"), std::string::npos) << r.err;
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 2u) << "only the two inputs should be there";
}

}  // namespace
}  // namespace olg
