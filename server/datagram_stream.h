// The datagrams a server socket delivers, one at a time, whether the stack
// hands them over singly or as coalesced trains.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "common/batch_receiver.h"
#include "common/datagram.h"
#include "common/udp_socket.h"
#include "server/read_source.h"

namespace lumo {

/// Reads in batches and hands out one datagram at a time, in arrival order.
/// Every datagram of a train is one datagram: it is judged by its own
/// length. What has been read and not yet taken stays for the next taker.
class DatagramStream {
  // The system's reads, called directly (the class is final), or a
  // script's, through its interface: `with_reads` hands `use` the one there
  // is. Ahead of its uses, which deduce their type from it.
  std::unique_ptr<SocketReads> own_;
  ReadSource* script_ = nullptr;
  template <typename Use>
  decltype(auto) with_reads(Use&& use) const {
    return own_ ? use(*own_) : use(*script_);
  }

 public:
  /// Reads the sockets it is given, through batches of the system's.
  DatagramStream() : own_(std::make_unique<SocketReads>()) {}
  /// Reads from `source` instead (a test's script), which must outlast the
  /// stream.
  explicit DatagramStream(ReadSource& source) : script_(&source) {}

  /// Whether datagrams that have been read wait to be taken.
  bool pending() const { return read_ < reads_; }

  /// Makes up to `limit` reads of what is queued, without waiting, when
  /// nothing is pending. Returns whether a datagram is pending now.
  bool read(const UdpSocket& socket, int limit);
  /// Whether a datagram is pending, or else, once the socket is readable
  /// within `timeout`, whether a read() of up to `limit` reads made one so.
  /// The wait returns at once while datagrams are queued, and when
  /// `stop_fd` is readable. With `read_first` (the last batch was full, so
  /// more is likely queued) it reads first and waits only when nothing was.
  bool wait_and_read(const UdpSocket& socket, int limit, std::chrono::milliseconds timeout,
                     SocketHandle stop_fd, bool read_first = false);
  /// Waits as wait_and_read() does, without reading.
  WaitResult wait_readable(const UdpSocket& socket, std::chrono::milliseconds timeout,
                           SocketHandle stop_fd) {
    return with_reads([&](auto& from) { return from.wait_readable(socket, timeout, stop_fd); });
  }
  /// How many reads the last read() made, and how many of them are not
  /// wholly taken yet.
  int batch() const { return reads_; }
  int reads_left() const { return reads_ - read_; }

  /// Takes the next pending datagram into `datagram` and returns the byte
  /// count the protocol's checks see: a datagram longer than DATAGRAM_SIZE
  /// is judged by its first DATAGRAM_SIZE bytes, as a plain read of that
  /// many bytes delivers it.
  long take(Datagram& datagram);
  /// The same without taking it: the next take() takes it again.
  long peek(Datagram& datagram) const;

  /// The pending datagrams of the read being taken from, where it is a
  /// coalesced train of DATAGRAM_SIZE-byte datagrams: how many whole ones
  /// are left, from `bytes`; one where it is a plain read of DATAGRAM_SIZE
  /// bytes; none otherwise. For judging datagrams where they lie; skip()
  /// then takes those that were judged.
  struct Train {
    const std::uint8_t* bytes = nullptr;
    long count = 0;
  };
  Train train() const {
    if (!pending()) return {};
    // A plain read of the protocol's size is a train of one.
    if (segment_ == 0) return total_ == DATAGRAM_SIZE ? Train{bytes_, 1} : Train{};
    if (segment_ != DATAGRAM_SIZE) return {};
    return {bytes_ + offset_, (total_ - offset_) / DATAGRAM_SIZE};
  }
  /// Takes `count` datagrams of the train() as take() would, one by one.
  void skip(long count) {
    if (count <= 0) return;
    taken_from_ = read_;
    taken_size_ = DATAGRAM_SIZE;
    offset_ += count * DATAGRAM_SIZE;
    if (offset_ >= total_) next_read();
  }

  /// Where the datagram taken last came from. Valid until the next read.
  SocketAddress source() const {
    return with_reads([&](const auto& from) { return from.source(taken_from_); });
  }
  /// Where the pending datagrams of the read in hand came from.
  SocketAddress pending_source() const {
    return with_reads([&](const auto& from) { return from.source(read_); });
  }

  /// The local address the datagram taken last was sent to, as a socket of
  /// `socket_family` names it, whether the system told that it is not one
  /// of this host's own (BatchReceiver::destination_not_own), and the
  /// device it came in by, where the socket tells them
  /// (UdpSocket::enable_destination_reads).
  SocketAddress destination(int socket_family) const {
    return with_reads(
        [&](const auto& from) { return from.destination(taken_from_, socket_family); });
  }
  bool destination_not_own() const {
    return with_reads([&](const auto& from) { return from.destination_not_own(taken_from_); });
  }
  int arrival_device() const {
    return with_reads([&](const auto& from) { return from.arrival_device(taken_from_); });
  }

  /// The whole byte count of the datagram taken last, and its bytes (valid
  /// until the next read).
  long taken_size() const { return taken_size_; }
  const std::uint8_t* taken_bytes() const { return taken_bytes_; }

  /// When the datagram taken last arrived, where the socket notes arrival
  /// times (UdpSocket::enable_arrival_times); zero otherwise.
  std::chrono::nanoseconds arrival() const {
    return with_reads([&](const auto& from) { return from.arrival(taken_from_); });
  }
  /// A number of the read in hand, another for each read the stream comes
  /// to: the datagrams of one coalesced train share it.
  std::uint32_t pending_serial() const { return serial_; }
  /// When the pending datagrams of the read in hand arrived, as arrival()
  /// tells it.
  std::chrono::nanoseconds pending_arrival() const {
    return with_reads([&](const auto& from) { return from.arrival(read_); });
  }

  /// The traffic class the datagram taken last arrived with, where the
  /// socket tells it (UdpSocket::enable_traffic_class_reads); -1 otherwise.
  int traffic_class() const {
    return with_reads([&](const auto& from) { return from.traffic_class(taken_from_); });
  }

 private:
  int taken_from_ = 0;
  long taken_size_ = 0;
  const std::uint8_t* taken_bytes_ = nullptr;
  // Looks up the read being taken from, as the stream comes to it, and
  // goes on to the next.
  void enter_read();
  void enter_scripted_read();
  void next_read();
  int reads_ = 0;
  std::uint32_t serial_ = 0;
  // The read being taken from, and how far into it; its length, segment
  // size and bytes.
  int read_ = 0;
  long offset_ = 0;
  long total_ = 0;
  int segment_ = 0;
  const std::uint8_t* bytes_ = nullptr;
};

}  // namespace lumo
