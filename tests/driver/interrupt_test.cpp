// A run interrupted by SIGINT or SIGTERM ends promptly with a message and a
// non-zero status, and the files closed before the signal are complete.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "test_support.hpp"

namespace olg {
namespace {

namespace fs = std::filesystem;

struct Interrupted {
    int status = -1;
    double seconds_to_exit = 0;  // from the signal to the end of the process
    std::string out, err;
};

// Starts the program in `dir`, waits until its console shows `marker`,
// sends `sig` and waits for the end.
Interrupted interrupt_run(const fs::path& dir, const std::string& marker, int sig) {
    const fs::path out_path = dir / "console.out", err_path = dir / "console.err";
    pid_t pid = ::fork();
    if (pid == 0) {
        int in = ::open("/dev/null", O_RDONLY);
        int o = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || o < 0 || e < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        const std::string bin = test::olgsim_binary().string();
        ::execl(bin.c_str(), bin.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    Interrupted r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(600);
    int status = 0;
    bool ended = false;
    while (std::chrono::steady_clock::now() < deadline) {
        if (test::read_text(out_path).find(marker) != std::string::npos) break;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!ended) {
        ::kill(pid, sig);
        const auto t0 = std::chrono::steady_clock::now();
        ::waitpid(pid, &status, 0);
        r.seconds_to_exit = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = test::read_text(out_path);
    r.err = test::read_text(err_path);
    return r;
}

TEST(Interrupt, SignalEndsTheRunPromptlyAndKeepsClosedFilesComplete) {
    struct Case {
        int sig;
        const char* marker;  // console text after which the signal comes
        const char* message;
    } const cases[] = {
        {SIGINT, " age=          40", "interrupted (SIGINT)"},   // inside the household solve
        {SIGTERM, " coefK=", "terminated (SIGTERM)"},           // after the first simulation
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        test::TempDir dir("interrupt");
        test::copy_bundled_inputs(dir.path());
        const Interrupted r = interrupt_run(dir.path(), c.marker, c.sig);
        EXPECT_EQ(r.status, 128 + c.sig) << r.err;
        EXPECT_LT(r.seconds_to_exit, 2.0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Files closed before this point are complete"), std::string::npos);
        EXPECT_EQ(r.out.find("End of Program"), std::string::npos);
        // The set-up's files were closed long before the signal: complete and
        // equal to those of a complete run.
        for (const char* f : {"b.txt", "pbyy.txt", "payay.txt", "count_ab_people.txt", "sim_beta.txt",
                              "sim_z.txt", "tax.txt"})
            EXPECT_TRUE(test::matches_reference(dir / f));
    }
}

}  // namespace
}  // namespace olg
