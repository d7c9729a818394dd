#include "io/interrupt.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace olg::io {

namespace {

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
    write_all(
        "; the run is incomplete. Files closed before this point are complete; the file being "
        "written may be cut short.\n");
    ::_exit(128 + sig);
}

}  // namespace

void install_interrupt_handlers() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace olg::io
