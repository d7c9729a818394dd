// Ending a run promptly on SIGINT or SIGTERM.
#pragma once

namespace olg::io {

// Installs handlers that end the process with a message on standard error
// and exit status 128 + signal. Every output file is closed right after its
// write group, so the files closed before the signal are complete; only the
// file being written at that moment may be cut short, and the message says
// so. Files written off the run's main line (see begin_background_write)
// are let finish first.
void install_interrupt_handlers();

// A file (or a group of files) handed to another thread to write counts as
// pending from the moment it is handed over until it is written. A signal
// lets the pending files finish, for up to a few seconds, before it ends the
// run, so that it leaves what a run writing them in line would have written
// by then.
void begin_background_write();
void end_background_write();

// Blocks SIGINT and SIGTERM on the calling thread and on the threads it
// starts from now on, so that the handler, which waits for the pending
// files, never runs on a thread that writes them.
void keep_interrupts_off_this_thread();

}  // namespace olg::io
