#include "server/stop_signals.h"

namespace lumo {

volatile std::sig_atomic_t stop_requested = 0;

extern "C" void on_console_interrupt(int) { stop_requested = 1; }

sigset_t install_stop_handlers() {
  constexpr int STOP_SIGNALS[] = {SIGINT, SIGQUIT, SIGTERM};
  sigset_t stops;
  sigemptyset(&stops);
  for (int number : STOP_SIGNALS) sigaddset(&stops, number);
  sigset_t wait_mask;
  sigprocmask(SIG_BLOCK, &stops, &wait_mask);
  for (int number : STOP_SIGNALS) sigdelset(&wait_mask, number);

  struct sigaction action {};
  action.sa_handler = on_console_interrupt;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int number : STOP_SIGNALS) sigaction(number, &action, nullptr);
  return wait_mask;
}

void take_pending_signals(const sigset_t* wait_mask) {
  if (wait_mask == nullptr) return;
  // A pending signal that a mask change unblocks is delivered before the
  // change returns.
  sigset_t held;
  sigprocmask(SIG_SETMASK, wait_mask, &held);
  sigprocmask(SIG_SETMASK, &held, nullptr);
}

}  // namespace lumo
