#include "server/datagram_stream.h"

#include <algorithm>
#include <cstring>

namespace lumo {

bool DatagramStream::read(const UdpSocket& socket, int limit) {
  if (pending()) return true;
  reads_ = std::max(receiver_.receive(socket, limit), 0);
  read_ = 0;
  offset_ = 0;
  return pending();
}

// A read's length, segment size and bytes are looked up once, as its first
// datagram is taken, not once per datagram of a train.
void DatagramStream::enter_read() {
  total_ = receiver_.length(read_);
  segment_ = receiver_.segment_size(read_);
  bytes_ = receiver_.bytes(read_);
}

DatagramStream::Train DatagramStream::train() {
  if (!pending()) return {};
  if (offset_ == 0) enter_read();
  if (segment_ != DATAGRAM_SIZE) return {};
  return {bytes_ + offset_, (total_ - offset_) / DATAGRAM_SIZE};
}

void DatagramStream::skip(long count) {
  if (count <= 0) return;
  taken_from_ = read_;
  taken_size_ = DATAGRAM_SIZE;
  offset_ += count * DATAGRAM_SIZE;
  if (offset_ >= total_) {
    ++read_;
    offset_ = 0;
  }
}

long DatagramStream::take(Datagram& datagram) {
  if (offset_ == 0) enter_read();
  // A plain read is one datagram; a train is cut at its segment size.
  const long length = segment_ > 0 ? std::min<long>(segment_, total_ - offset_) : total_;
  taken_from_ = read_;
  taken_size_ = length;
  if (length >= DATAGRAM_SIZE) {
    std::memcpy(datagram.data(), bytes_ + offset_, DATAGRAM_SIZE);
  } else {
    datagram.fill(0);
    std::memcpy(datagram.data(), bytes_ + offset_, static_cast<std::size_t>(std::max(length, 0L)));
  }
  offset_ += length;
  if (segment_ == 0 || offset_ >= total_) {
    ++read_;
    offset_ = 0;
  }
  return std::min<long>(length, DATAGRAM_SIZE);
}

}  // namespace lumo
