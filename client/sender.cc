#include "client/sender.h"

#include <cerrno>

#include "common/udp_socket.h"

namespace lumo {

SenderReport sender_thread(std::int32_t index, const Measurement& measurement) {
  Datagram datagram = fill_test_message(index);
  const sockaddr_in to = measurement.server_address;
  const std::int32_t packets = measurement.initial_message.packets;
  SenderReport report;
  UdpSocket socket;
  if (!socket.valid()) {
    report.unsent = packets;
    report.first_error = errno;
    return report;
  }
  // Nothing but the packet number changes between two sends.
  for (std::int32_t packet = 0; packet < packets; ++packet) {
    set_packet(datagram, packet);
    if (!socket.send(datagram, to) && report.unsent++ == 0) report.first_error = errno;
  }
  return report;
}

}  // namespace lumo
