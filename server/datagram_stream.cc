#include "server/datagram_stream.h"

#include <algorithm>
#include <cstring>

namespace lumo {

bool DatagramStream::read(const UdpSocket& socket, int limit) {
  if (pending()) return true;
  // A failed read, like an empty one, leaves nothing to take.
  reads_ =
      std::max(with_reads([&](auto& from) { return from.receive(socket, limit); }).value_or(0), 0);
  read_ = 0;
  enter_read();
  return pending();
}

bool DatagramStream::wait_and_read(const UdpSocket& socket, int limit,
                                   std::chrono::milliseconds timeout, SocketHandle stop_fd,
                                   bool read_first) {
  if (pending()) return true;
  if (read_first && read(socket, limit)) return true;
  return wait_readable(socket, timeout, stop_fd) == WaitResult::readable && read(socket, limit);
}

// A read's length, segment size and bytes are looked up once, as the
// stream comes to it, not once per datagram of a train.
void DatagramStream::enter_read() {
  offset_ = 0;
  ++serial_;
  if (!pending()) return;
  if (!own_) {
    enter_scripted_read();
    return;
  }
  const BatchReceiver& batch = own_->receiver();
  total_ = batch.length(read_);
  segment_ = batch.segment_size(read_);
  bytes_ = batch.bytes(read_);
}

// Apart, so that the system's path stays as small as it was.
[[gnu::noinline]] void DatagramStream::enter_scripted_read() {
  const ReadView read = script_->read(read_);
  total_ = read.length;
  segment_ = read.segment_size;
  bytes_ = read.bytes;
}

void DatagramStream::next_read() {
  ++read_;
  enter_read();
}

long DatagramStream::peek(Datagram& datagram) const {
  // A plain read is one datagram; a train is cut at its segment size.
  const long length = segment_ > 0 ? std::min<long>(segment_, total_ - offset_) : total_;
  if (length >= DATAGRAM_SIZE) {
    std::memcpy(datagram.data(), bytes_ + offset_, DATAGRAM_SIZE);
  } else {
    datagram.fill(0);
    std::memcpy(datagram.data(), bytes_ + offset_, static_cast<std::size_t>(std::max(length, 0L)));
  }
  return length;
}

long DatagramStream::take(Datagram& datagram) {
  const long length = peek(datagram);
  taken_from_ = read_;
  taken_size_ = length;
  taken_bytes_ = bytes_ + offset_;
  offset_ += length;
  if (segment_ == 0 || offset_ >= total_) next_read();
  return std::min<long>(length, DATAGRAM_SIZE);
}

}  // namespace lumo
