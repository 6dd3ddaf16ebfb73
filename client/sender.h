// The sender threads of lumotx: each sends one thread's share of the burst.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "common/datagram.h"

namespace lumo {

/// What every sender reads: the run's settings and the server's address,
/// both written completely before the first sender starts.
struct Measurement {
  InitialMessage initial_message;
  sockaddr_in server_address;
};

/// What went wrong in one sender.
struct SenderReport {
  /// Datagrams that could not be sent.
  std::int32_t unsent = 0;
  /// The system's reason for the first of them, or 0.
  int first_error = 0;
};

/// Sends the test datagrams of sender `index`, numbered 0 to packets - 1,
/// unpaced, from a socket of its own, and reports what it could not send.
SenderReport sender_thread(std::int32_t index, const Measurement& measurement);

}  // namespace lumo
