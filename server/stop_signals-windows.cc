// The orderly stop on Windows: Ctrl-C and Ctrl-Break (and the console's
// closing) reach a console control handler, on a thread of the system's,
// which stores the flag and wakes the wait through a loopback socket that
// every wait watches beside the measuring socket.
#include <csignal>

#include "common/udp_socket.h"
#include "server/stop_signals.h"

namespace lumo {

StopFlag stop_requested;

namespace {

// The socket the waits watch, its address, and the socket the handler
// wakes it from; made once and kept for the process.
UdpSocket* stop_reader = nullptr;
UdpSocket* stop_writer = nullptr;
SocketAddress stop_address;

BOOL WINAPI on_control(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      on_console_interrupt(0);
      // Once each: a second Ctrl-C ends the process as the system ends it.
      ::SetConsoleCtrlHandler(on_control, FALSE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

extern "C" void on_console_interrupt(int) {
  stop_requested.request();
  // A wake-up that is not sent leaves the stop to the end of the wait.
  if (stop_writer != nullptr) (void)stop_writer->send(Datagram{}, stop_address);
}

Result<SocketHandle> install_stop_handlers() {
  if (stop_reader == nullptr) {
    auto* reader = new UdpSocket(AF_INET);
    auto* writer = new UdpSocket(AF_INET);
    if (reader->valid() && writer->valid() && reader->bind(0, htonl(INADDR_LOOPBACK)).ok()) {
      stop_address = ipv4_socket_address(htonl(INADDR_LOOPBACK), reader->local_port());
      stop_reader = reader;
      stop_writer = writer;
    } else {
      delete reader;
      delete writer;
    }
  }
  if (!::SetConsoleCtrlHandler(on_control, TRUE)) {
    return Status::failure(static_cast<int>(::GetLastError()));
  }
  return stop_reader != nullptr ? stop_reader->fd() : NO_SOCKET;
}

}  // namespace lumo
