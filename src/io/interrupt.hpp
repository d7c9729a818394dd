// Ending a run promptly on SIGINT or SIGTERM.
#pragma once

namespace olg::io {

// Installs handlers that end the process at once with a message on standard
// error and exit status 128 + signal. Every output file is closed right
// after its write group, so the files closed before the signal are
// complete; only the file being written at that moment may be cut short,
// and the message says so.
void install_interrupt_handlers();

}  // namespace olg::io
