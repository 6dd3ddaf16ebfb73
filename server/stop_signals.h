// The orderly stop of lumorx: Ctrl-C (SIGINT), Ctrl-\ (SIGQUIT, in place of
// Ctrl-Break) and a plain kill (SIGTERM) ask the loop to stop.
#pragma once

#include <signal.h>

#include <csignal>

namespace lumo {

/// Set to 1 by the first stop signal; never cleared by the server.
extern volatile std::sig_atomic_t stop_requested;

/// The handler of the stop signals: stores 1 in stop_requested, nothing else.
extern "C" void on_console_interrupt(int signal_number);

/// Blocks the stop signals, so that they are taken only inside the loop's
/// waits, and installs on_console_interrupt for each of them, once: the
/// first arrival of a signal restores its default action, so pressing the
/// same key again ends the process at once. Returns the signal mask for the
/// waits, in which the stop signals are open.
sigset_t install_stop_handlers();

/// Lets in, now, the signals that `wait_mask` opens and that arrived outside
/// a wait, so that their handlers have run when this returns. Nothing for a
/// null mask.
void take_pending_signals(const sigset_t* wait_mask);

}  // namespace lumo
