/*
 * Starts programs with fork and exec, either left to run with their output in a file (start_child)
 * or followed to their end with their output read back through pipes (capture). StopSignals blocks
 * the stop signals and the end-of-child signal for as long as it lives, and its wait and pause
 * take them one at a time. Because a child inherits that mask, both ways of starting one restore
 * the default signals between fork and exec. The remaining functions turn wait statuses, signal
 * numbers, /proc entries and PATH into plain values.
 */
#include "workflow/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

extern char** environ;

namespace olg::workflow {

namespace {

// The constructor blocks this set and wait() takes from it. The two must agree: sigtimedwait can
// only collect a signal that is blocked, and an unblocked one would act by its default instead.
sigset_t stop_set() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGINT);
    sigaddset(&s, SIGTERM);
    sigaddset(&s, SIGHUP);
    sigaddset(&s, SIGCHLD);
    return s;
}

// The environment with `extra` added, an entry of the same name replaced.
std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        // An entry without '=' counts as a name in full, since find gives npos and substr then
        // takes everything. With LANG=C in the environment and LANG=de in `extra`, only LANG=de
        // remains.
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& x : extra) replaced = replaced || x.substr(0, x.find('=')) == name;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The array exec wants, ended by a null pointer. It points into the strings of `v`, so `v` must
// outlive the array and stay unchanged.
std::vector<char*> pointers(std::vector<std::string>& v) {
    std::vector<char*> p;
    for (std::string& s : v) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// In the child, before exec: every signal at its default and none blocked.
void reset_signals() {
    // A blocked mask and ignored signals survive exec. Without this reset a program started while
    // StopSignals lives would never react to SIGTERM.
    for (int sig : {SIGINT, SIGTERM, SIGCHLD, SIGPIPE, SIGHUP}) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

StopSignals::StopSignals() {
    const sigset_t s = stop_set();
    ::sigprocmask(SIG_BLOCK, &s, &old_);
}

StopSignals::~StopSignals() {
    // Signals taken already are not raised again: the sweep has answered them.
    ::sigprocmask(SIG_SETMASK, &old_, nullptr);
}

int StopSignals::wait(std::chrono::milliseconds timeout) {
    const sigset_t s = stop_set();
    timespec ts{};
    // Whole seconds and the rest in nanoseconds: 1500 ms gives tv_sec 1 and tv_nsec 500000000.
    ts.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    ts.tv_nsec = static_cast<long>(timeout.count() % 1000) * 1000000L;
    siginfo_t info;
    const int sig = ::sigtimedwait(&s, &info, &ts);
    if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) {
        // The first stop signal is the one remembered; later ones are still returned but do not
        // replace it.
        if (stopped_ == 0) stopped_ = sig;
        return sig;
    }
    // SIGCHLD, a timeout and an interrupted call all end here, so 0 does not mean that the whole
    // timeout has passed.
    return 0;
}

int StopSignals::pause(std::chrono::milliseconds interval) {
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once. When SIGCHLD makes wait() return early, the loop goes on with
    // only the time that is left.
    const auto until = Clock::now() + interval;
    for (;;) {
        // The cast drops fractions, so less than a millisecond left counts as zero and ends the
        // pause.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) return 0;
        if (const int sig = wait(left); sig != 0) return sig;
    }
}

std::string signal_name(int sig) {
    switch (sig) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        case SIGKILL:
            return "SIGKILL";
    }
    return "signal " + std::to_string(sig);
}

std::optional<unsigned long long> process_start_time(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return std::nullopt;
    // The command name (field 2) is in parentheses and may hold blanks.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // The text after the last ')' starts at field 3, the state, so the loop leaves field 22 in
    // `field`. Searching from the right matters because the name may itself hold a ')'.
    std::istringstream rest(stat.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22; ++i)
        if (!(rest >> field)) return std::nullopt;
    if (stat.size() > close + 2 && stat[close + 2] == 'Z') return std::nullopt;  // a zombie has ended
    try {
        return std::stoull(field);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

pid_t start_child(const ChildCommand& command) {
    std::vector<std::string> argv = command.argv;
    std::vector<std::string> env = environment_with(command.env);
    // The arrays are built before the fork, so the child finds them ready in its copy of the
    // memory.
    std::vector<char*> av = pointers(argv), ev = pointers(env);
    const std::string out = command.output.empty() ? "/dev/null" : command.output.string();
    // Read before the fork: if the parent dies before the child has asked for its death signal, no
    // signal comes, and only a changed parent id shows it.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(128 + SIGTERM);  // the sweep is gone already
        reset_signals();
        const int in = ::open("/dev/null", O_RDONLY);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || o < 0) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(o, 1);
        ::dup2(o, 2);
        ::execvpe(av[0], av.data(), ev.data());
        // Reached only when exec failed. Descriptor 2 is the output file by now, so the message
        // ends up there.
        const std::string msg = "cannot start " + argv[0] + ": " + std::strerror(errno) + "\n";
        if (::write(2, msg.data(), msg.size()) < 0) {
        }
        ::_exit(127);
    }
    // The child is not waited for here; the caller has to collect its status.
    return pid;
}

int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child ended by SIGKILL, signal 9, gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

Captured capture(const std::vector<std::string>& argv_in) {
    std::vector<std::string> argv = argv_in;
    std::vector<char*> av = pointers(argv);
    int out_pipe[2], err_pipe[2];
    // The pipe ends close themselves on exec, but the copies dup2 makes on 1 and 2 do not carry
    // that flag and stay open for the program.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    const pid_t pid = ::fork();
    if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (pid == 0) {
        reset_signals();
        const int in = ::open("/dev/null", O_RDONLY);
        if (in >= 0) ::dup2(in, 0);
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        ::execvp(av[0], av.data());
        const std::string msg = "cannot start " + argv[0] + ": " + std::strerror(errno) + "\n";
        if (::write(2, msg.data(), msg.size()) < 0) {
        }
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    Captured c;
    // Both pipes are watched together. Reading one to its end first could block for good once the
    // child fills the other. The write ends are closed above because a pipe reports its end only
    // when no writer is left.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* dst[2] = {&c.out, &c.err};
    int open_fds = 2;
    char buf[4096];
    while (open_fds > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up also leads to a read, since data may still be in the pipe; the end is the
            // read that returns 0.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                dst[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll skips negative descriptors, so the other pipe can go on alone.
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    c.exit_code = exit_code_of(status);
    return c;
}

bool on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // An empty PATH entry, as in "/usr/bin::/bin", is skipped. The last entry sets `end` to the
    // size, and the next start then lies beyond it and ends the loop.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        if (end > start) {
            const std::string candidate = dirs.substr(start, end - start) + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0) return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace olg::workflow
