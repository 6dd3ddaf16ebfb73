// Where a datagram stream's reads come from: a socket's queue, read in
// batches without waiting, or in tests a script on a virtual clock.
#pragma once

#include <chrono>
#include <cstdint>

#include "common/batch_receiver.h"
#include "common/socket_address.h"
#include "common/udp_socket.h"

namespace lumo {

/// One read of a batch: one datagram, or a coalesced train of datagrams of
/// `segment_size` bytes each (the last may be shorter; 0 for one datagram).
struct ReadView {
  const std::uint8_t* bytes = nullptr;
  long length = 0;
  int segment_size = 0;
};

/// A batch of reads at a time, and the waits between them. What a read
/// tells is valid until the next receive().
class ReadSource {
 public:
  virtual ~ReadSource() = default;

  /// Makes up to `limit` reads of what `socket` has queued, without
  /// waiting: how many were made, 0 when nothing was queued.
  virtual Result<int> receive(const UdpSocket& socket, int limit) = 0;
  /// Waits until `socket` has something queued, `timeout` has passed or
  /// `stop_fd` is readable.
  virtual WaitResult wait_readable(const UdpSocket& socket, std::chrono::milliseconds timeout,
                                   SocketHandle stop_fd) = 0;

  /// Read `index` of the last batch, and what the system told of it, as
  /// BatchReceiver tells them.
  virtual ReadView read(int index) const = 0;
  virtual SocketAddress source(int index) const = 0;
  virtual SocketAddress destination(int index, int socket_family) const = 0;
  virtual int arrival_device(int index) const = 0;
  virtual bool destination_not_own(int index) const = 0;
  virtual std::chrono::nanoseconds arrival(int index) const = 0;
  virtual int traffic_class(int index) const = 0;
};

/// The system's reads: the socket's queue through a BatchReceiver that
/// notes each read's source.
class SocketReads final : public ReadSource {
 public:
  Result<int> receive(const UdpSocket& socket, int limit) override {
    return receiver_.receive(socket, limit);
  }
  WaitResult wait_readable(const UdpSocket& socket, std::chrono::milliseconds timeout,
                           SocketHandle stop_fd) override {
    return socket.wait_readable(timeout, stop_fd);
  }
  ReadView read(int index) const override {
    return {receiver_.bytes(index), receiver_.length(index), receiver_.segment_size(index)};
  }
  SocketAddress source(int index) const override { return receiver_.source(index); }
  SocketAddress destination(int index, int socket_family) const override {
    return receiver_.destination(index, socket_family);
  }
  int arrival_device(int index) const override { return receiver_.arrival_device(index); }
  bool destination_not_own(int index) const override {
    return receiver_.destination_not_own(index);
  }
  std::chrono::nanoseconds arrival(int index) const override { return receiver_.arrival(index); }
  int traffic_class(int index) const override { return receiver_.traffic_class(index); }

  /// The batch itself, for a reader that looks up each read's fields.
  const BatchReceiver& receiver() const { return receiver_; }

 private:
  // A train has one source, so noting sources costs next to nothing.
  BatchReceiver receiver_{true};
};

}  // namespace lumo
