#include "common/batch_receiver.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "common/udp_options-posix.h"

namespace lumo {
namespace {

// Room for the control messages a read can carry: a train's segment size,
// the arrival time, the traffic class and the destination.
constexpr std::size_t CONTROL_ROOM = CMSG_SPACE(sizeof(int)) + CMSG_SPACE(sizeof(timespec)) +
                                     CMSG_SPACE(sizeof(int)) + CMSG_SPACE(sizeof(in6_pktinfo));

// What the control messages of one read tell, read in one walk over them
// right after the call: a train's segment size, the arrival time and the
// traffic class.
struct ReadNotes {
  int segment_size = 0;
  int traffic_class = -1;
  std::chrono::nanoseconds arrival{};
  // The destination, as the system told it: AF_INET or AF_INET6, or 0.
  int destination_family = 0;
  in_addr destination4{};
  in6_addr destination6{};
  int device = 0;
  // The system would answer from another address than the destination: it
  // is not one of this host's own (a subnet's broadcast).
  bool destination_not_own = false;
};

ReadNotes notes_of(const msghdr& header) {
  ReadNotes notes;
  auto& readable = const_cast<msghdr&>(header);  // the macros take no const
  for (cmsghdr* control = CMSG_FIRSTHDR(&readable); control != nullptr;
       control = CMSG_NXTHDR(&readable, control)) {
    const unsigned char* data = CMSG_DATA(control);
    if (control->cmsg_level == SOL_UDP && control->cmsg_type == UDP_GRO) {
      std::memcpy(&notes.segment_size, data, sizeof notes.segment_size);
    } else if (control->cmsg_level == SOL_SOCKET && control->cmsg_type == SCM_TIMESTAMPNS) {
      timespec when{};
      std::memcpy(&when, data, sizeof when);
      notes.arrival = std::chrono::seconds{when.tv_sec} + std::chrono::nanoseconds{when.tv_nsec};
    } else if (control->cmsg_level == IPPROTO_IP && control->cmsg_type == IP_TOS) {
      notes.traffic_class = data[0];
    } else if (control->cmsg_level == IPPROTO_IPV6 && control->cmsg_type == IPV6_TCLASS) {
      std::memcpy(&notes.traffic_class, data, sizeof notes.traffic_class);
    } else if (control->cmsg_level == IPPROTO_IP && control->cmsg_type == IP_PKTINFO) {
      in_pktinfo info{};
      std::memcpy(&info, data, sizeof info);
      notes.destination_family = AF_INET;
      notes.destination4 = info.ipi_addr;
      notes.device = info.ipi_ifindex;
      // The answering address is 0 where the datagram was queued before the
      // socket asked for it: then nothing is told.
      notes.destination_not_own =
          info.ipi_spec_dst.s_addr != 0 && info.ipi_spec_dst.s_addr != info.ipi_addr.s_addr;
    } else if (control->cmsg_level == IPPROTO_IPV6 && control->cmsg_type == IPV6_PKTINFO) {
      in6_pktinfo info{};
      std::memcpy(&info, data, sizeof info);
      notes.destination_family = AF_INET6;
      notes.destination6 = info.ipi6_addr;
      notes.device = static_cast<int>(info.ipi6_ifindex);
    }
  }
  return notes;
}

}  // namespace

#if defined(__linux__) && !defined(LUMO_ONE_DATAGRAM_READS)

// One slot per message of a batch, with the same index in every array. The headers and vectors
// hold pointers into the other members, so the object must not move or be copied once the
// constructor has linked them.
struct BatchReceiver::Buffers {
  // The read buffers are not cleared: a read fills what it reports.
  std::unique_ptr<std::uint8_t[]> data{new std::uint8_t[MAX_BATCH * MAX_READ_BYTES]};
  sockaddr_storage sources[MAX_BATCH];
  // Aligned as cmsghdr, because the CMSG macros read the headers in place.
  alignas(cmsghdr) char controls[MAX_BATCH][CONTROL_ROOM];
  iovec vectors[MAX_BATCH];
  mmsghdr messages[MAX_BATCH];
  ReadNotes notes[MAX_BATCH];
  bool with_sources;
};

BatchReceiver::BatchReceiver(bool with_sources) : buffers_(std::make_unique<Buffers>()) {
  Buffers& b = *buffers_;
  b.with_sources = with_sources;
  std::memset(b.messages, 0, sizeof b.messages);
  for (int i = 0; i < MAX_BATCH; ++i) {
    // Slot i starts at i * MAX_READ_BYTES in the one block, which bytes() works out again. The
    // cast makes the product a size_t rather than an int.
    b.vectors[i] = {b.data.get() + static_cast<std::size_t>(i) * MAX_READ_BYTES, MAX_READ_BYTES};
    b.messages[i].msg_hdr.msg_iov = &b.vectors[i];
    b.messages[i].msg_hdr.msg_iovlen = 1;
    b.messages[i].msg_hdr.msg_control = b.controls[i];
    if (with_sources) b.messages[i].msg_hdr.msg_name = &b.sources[i];
  }
}

Result<int> BatchReceiver::receive(const UdpSocket& socket, int limit) {
  Buffers& b = *buffers_;
  if (limit > MAX_BATCH) limit = MAX_BATCH;
  // The system rewrites these lengths with what each read used.
  for (int i = 0; i < limit; ++i) {
    // A read without control messages leaves 0 here; if that stayed, the slot's next read would
    // have no room for any.
    b.messages[i].msg_hdr.msg_controllen = sizeof b.controls[i];
    if (b.with_sources) b.messages[i].msg_hdr.msg_namelen = sizeof b.sources[i];
  }
  const int count =
      ::recvmmsg(socket.fd(), b.messages, static_cast<unsigned>(limit), MSG_DONTWAIT, nullptr);
  if (count < 0) {
    // An empty queue is no failure but a count of 0, so a caller can poll; other errors become a
    // Status.
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : Result<int>(Status::from_errno());
  }
  for (int i = 0; i < count; ++i) b.notes[i] = notes_of(b.messages[i].msg_hdr);
  return count;
}

// For a train this is the length of all its segments together, to be divided by segment_size().
long BatchReceiver::length(int index) const { return buffers_->messages[index].msg_len; }

const std::uint8_t* BatchReceiver::bytes(int index) const {
  return buffers_->data.get() + static_cast<std::size_t>(index) * MAX_READ_BYTES;
}

#else  // one datagram per call where the system reads no batches

struct BatchReceiver::Buffers {
  // Arrays of one, so that the accessors shared by both variants can index them alike; 0 is the
  // only valid index.
  std::uint8_t bytes[1][MAX_READ_BYTES];
  sockaddr_storage sources[1];
  alignas(cmsghdr) char controls[1][CONTROL_ROOM];
  iovec vector;
  msghdr header;
  long lengths[1];
  ReadNotes notes[1];
  bool with_sources;
};

BatchReceiver::BatchReceiver(bool with_sources) : buffers_(std::make_unique<Buffers>()) {
  buffers_->with_sources = with_sources;
}

Result<int> BatchReceiver::receive(const UdpSocket& socket, int limit) {
  // A larger limit still reads one datagram, so a caller drains the queue by calling until it gets
  // 0.
  if (limit < 1) return 0;
  Buffers& b = *buffers_;
  b.vector = {b.bytes[0], sizeof b.bytes[0]};
  // Rebuilding the header each time also restores the lengths that recvmsg rewrites.
  b.header = {};
  b.header.msg_iov = &b.vector;
  b.header.msg_iovlen = 1;
  b.header.msg_control = b.controls[0];
  b.header.msg_controllen = sizeof b.controls[0];
  if (b.with_sources) {
    b.header.msg_name = &b.sources[0];
    b.header.msg_namelen = sizeof b.sources[0];
  }
  b.lengths[0] = ::recvmsg(socket.fd(), &b.header, MSG_DONTWAIT);
  // A length of 0 is an empty datagram and counts as read; only a negative one is an error.
  if (b.lengths[0] < 0) {
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : Result<int>(Status::from_errno());
  }
  b.notes[0] = notes_of(b.header);
  return 1;
}

long BatchReceiver::length(int index) const { return buffers_->lengths[index]; }

const std::uint8_t* BatchReceiver::bytes(int index) const { return buffers_->bytes[index]; }

#endif

int BatchReceiver::segment_size(int index) const { return buffers_->notes[index].segment_size; }

std::chrono::nanoseconds BatchReceiver::arrival(int index) const {
  return buffers_->notes[index].arrival;
}

int BatchReceiver::traffic_class(int index) const { return buffers_->notes[index].traffic_class; }

// The port is 0, as the control message tells only the address. A read without a destination gives
// a default SocketAddress.
SocketAddress BatchReceiver::destination(int index, int socket_family) const {
  const ReadNotes& notes = buffers_->notes[index];
  if (notes.destination_family == AF_INET6) return ipv6_socket_address(notes.destination6, 0);
  if (notes.destination_family != AF_INET) return {};
  if (socket_family != AF_INET6) return ipv4_socket_address(notes.destination4.s_addr, 0);
  // An IPv4 datagram on a dual-stack socket: its v4-mapped address.
  in6_addr mapped{};
  // Ten zero bytes, two of 0xff and the four IPv4 bytes, already in network order, fill the 16.
  mapped.s6_addr[10] = 0xff;
  mapped.s6_addr[11] = 0xff;
  std::memcpy(&mapped.s6_addr[12], &notes.destination4, sizeof notes.destination4);
  return ipv6_socket_address(mapped, 0);
}

int BatchReceiver::arrival_device(int index) const { return buffers_->notes[index].device; }

bool BatchReceiver::destination_not_own(int index) const {
  return buffers_->notes[index].destination_not_own;
}

// Defined here, where Buffers is complete, as the unique_ptr needs that to delete it.
BatchReceiver::~BatchReceiver() = default;

std::uint16_t BatchReceiver::source_port(int index) const { return source(index).port(); }

// Needs a receiver built with `with_sources`; without it msg_name stays null and the system writes
// no source.
SocketAddress BatchReceiver::source(int index) const {
  return socket_address_of(buffers_->sources[index]);
}

}  // namespace lumo
