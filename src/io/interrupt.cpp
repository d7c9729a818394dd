#include "io/interrupt.hpp"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace olg::io {

namespace {

// The files handed to other threads and not yet written: the one piece of
// state the signal handler reads, so it lives here, lock-free.
std::atomic<int> pending_writes{0};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

// How long a signal waits for the pending files, in milliseconds.
constexpr int kPendingWait = 5000;

void write_all(const char* s) {
    size_t n = std::strlen(s);
    while (n > 0) {
        ssize_t w = ::write(STDERR_FILENO, s, n);
        if (w <= 0) return;
        s += w;
        n -= static_cast<size_t>(w);
    }
}

extern "C" void on_signal(int sig) {
    // Only async-signal-safe calls here.
    write_all(sig == SIGINT ? "\nolgsim: interrupted (SIGINT)" : "\nolgsim: terminated (SIGTERM)");
    const timespec ms{0, 1000000};
    for (int waited = 0; waited < kPendingWait && pending_writes.load(std::memory_order_acquire) > 0; ++waited)
        ::nanosleep(&ms, nullptr);
    write_all(
        "; the run is incomplete. Files closed before this point are complete; the file being "
        "written may be cut short.\n");
    ::_exit(128 + sig);
}

sigset_t interrupts() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGINT);
    sigaddset(&s, SIGTERM);
    return s;
}

}  // namespace

void install_interrupt_handlers() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sa.sa_mask = interrupts();  // a second signal waits for the first to end the run
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

void begin_background_write() { pending_writes.fetch_add(1, std::memory_order_acq_rel); }

void end_background_write() { pending_writes.fetch_sub(1, std::memory_order_acq_rel); }

void keep_interrupts_off_this_thread() {
    const sigset_t s = interrupts();
    ::pthread_sigmask(SIG_BLOCK, &s, nullptr);
}

}  // namespace olg::io
