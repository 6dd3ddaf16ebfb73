// The orderly stop of lumorx: Ctrl-C (SIGINT), Ctrl-\ (SIGQUIT, in place of
// Ctrl-Break), a plain kill (SIGTERM) and a hang-up (SIGHUP) ask the loop to
// stop.
#pragma once

#include <csignal>

#include "common/socket_headers.h"
#include "common/status.h"
#include "server/stop_flag.h"

namespace lumo {

/// Set by the first stop signal; never cleared by the server.
extern StopFlag stop_requested;

/// The handler of the stop signals: sets stop_requested and makes the
/// stop descriptor readable, nothing else.
extern "C" void on_console_interrupt(int signal_number);

/// Installs on_console_interrupt for each stop signal, once: the first
/// arrival of a signal restores its default action, so the same signal again
/// ends the process at once, wherever it is. A write that the first signal
/// interrupts goes on (SA_RESTART), so no output is lost or garbled.
/// Returns the stop descriptor, which becomes readable at the first stop;
/// the loop's waits watch it beside the socket, so a stop ends the wait in
/// progress, and one that came just before a wait ends that wait at once.
/// NO_SOCKET when it cannot be made: a stop is then seen when the wait
/// ends. Fails with the system's reason where a handler could not be
/// installed. SIGPIPE and SIGXFSZ are ignored: the writes that meet them
/// fail instead.
Result<SocketHandle> install_stop_handlers();

}  // namespace lumo
