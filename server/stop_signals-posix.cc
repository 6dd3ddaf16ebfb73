#include "server/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <initializer_list>

namespace lumo {

StopFlag stop_requested;

namespace {

// The stop pipe, made once: the handler writes to it, the waits watch it.
std::atomic<int> stop_pipe_write{-1};
int stop_pipe_read = -1;

}  // namespace

extern "C" void on_console_interrupt(int) {
  stop_requested.request();
  const int saved = errno;
  const char byte = 1;
  if (const int pipe_end = stop_pipe_write.load(std::memory_order_acquire); pipe_end >= 0) {
    // The pipe does not block; a write that fails finds it readable already.
    const ssize_t written = ::write(pipe_end, &byte, 1);
    (void)written;
  }
  errno = saved;
}

Result<SocketHandle> install_stop_handlers() {
  Status status;
  int stop_pipe[2];
  if (stop_pipe_read < 0 && ::pipe2(stop_pipe, O_NONBLOCK | O_CLOEXEC) == 0) {
    stop_pipe_read = stop_pipe[0];
    stop_pipe_write.store(stop_pipe[1], std::memory_order_release);
  }
  struct sigaction action {};
  action.sa_handler = on_console_interrupt;
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
    if (sigaction(number, &action, nullptr) != 0 && status.ok()) status = Status::from_errno();
  }
  // A console whose reader has gone, and a results file past the size limit,
  // show as errors of the write, which the program answers, not as an end.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  if (!status.ok()) return status;
  return stop_pipe_read;
}

}  // namespace lumo
