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

long DatagramStream::take(Datagram& datagram) {
  const long total = receiver_.length(read_);
  const int segment = receiver_.segment_size(read_);
  // A plain read is one datagram; a train is cut at its segment size.
  const long length = segment > 0 ? std::min<long>(segment, total - offset_) : total;
  const long judged = std::min<long>(length, DATAGRAM_SIZE);
  taken_from_ = read_;
  taken_size_ = length;
  datagram.fill(0);
  std::memcpy(datagram.data(), receiver_.bytes(read_) + offset_, static_cast<std::size_t>(judged));
  offset_ += length;
  if (segment == 0 || offset_ >= total) {
    ++read_;
    offset_ = 0;
  }
  return judged;
}

}  // namespace lumo
