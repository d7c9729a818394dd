// Child processes of the workflow: runs of olgsim and the commands of the
// Slurm client. Scheduling only; nothing here knows the model.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace olg::workflow {

// The stop requests of a sweep: SIGINT, SIGTERM and SIGHUP (a dropped
// session) (and SIGCHLD, so that the end of a child wakes the waiter) are
// held back while an object lives, and taken only where the sweep waits. A
// sweep therefore stops between two steps, never inside one.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Waits up to `timeout` for a signal. Returns SIGINT, SIGTERM or SIGHUP
    // when one came (and remembers it), 0 otherwise (a child ended, or time
    // ran out).
    int wait(std::chrono::milliseconds timeout);
    // Waits the whole of `interval` unless a stop request comes first (the
    // end of a child does not shorten it). Returns the stop signal, or 0.
    int pause(std::chrono::milliseconds interval);
    // The stop signal received so far, or 0.
    int stopped() const { return stopped_; }

private:
    sigset_t old_{};
    int stopped_ = 0;
};

struct ChildCommand {
    std::vector<std::string> argv;     // argv[0]: a path, or a name looked up on PATH
    std::vector<std::string> env;      // NAME=VALUE, added to (or replacing in) the environment
    std::filesystem::path output;      // standard output and error go here; empty: /dev/null
};

// Starts a child in a process group of its own (a terminal's SIGINT reaches
// the sweep only, which then ends its runs itself), with standard input
// closed and every signal at its default. The child is sent SIGTERM if the
// sweep dies. Throws std::system_error when no process can be made; a
// program that cannot be started exits with 127.
pid_t start_child(const ChildCommand& command);

// "SIGINT", "SIGTERM", "SIGHUP", or "signal N".
std::string signal_name(int sig);

// When a process started, in clock ticks after boot (field 22 of
// /proc/PID/stat); nothing when no such process lives. With the process id
// it names one process: ids are reused, start times are not.
std::optional<unsigned long long> process_start_time(pid_t pid);

// An exit status as a shell shows it: the exit code, or 128 + the signal.
int exit_code_of(int wait_status);

struct Captured {
    int exit_code = -1;
    std::string out, err;
};

// Runs a command to its end and returns what it printed.
Captured capture(const std::vector<std::string>& argv);

// Whether `name` is an executable on PATH.
bool on_path(const std::string& name);

}  // namespace olg::workflow
