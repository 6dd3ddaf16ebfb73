#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/udp_socket.h"

#if defined(__linux__)
#include <linux/sock_diag.h>
#endif

namespace lumo {

sockaddr_in ipv4_socket_address(std::uint32_t address, std::uint16_t port) {
  sockaddr_in socket_address;
  std::memset(&socket_address, 0, sizeof socket_address);
  socket_address.sin_family = AF_INET;
  socket_address.sin_port = htons(port);
  socket_address.sin_addr.s_addr = address;
  return socket_address;
}

UdpSocket::UdpSocket() : fd_(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)) {}

UdpSocket::~UdpSocket() { close(); }

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void UdpSocket::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

bool UdpSocket::bind(std::uint16_t port, std::uint32_t address) {
  const sockaddr_in local = ipv4_socket_address(address, port);
  return ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

std::uint16_t UdpSocket::local_port() const {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

bool UdpSocket::send(const Datagram& datagram, const sockaddr_in& to) const {
  return ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                  sizeof to) == static_cast<ssize_t>(datagram.size());
}

WaitResult UdpSocket::wait_readable(std::chrono::milliseconds timeout,
                                    const sigset_t* wait_mask) const {
  // poll rather than select: a descriptor above FD_SETSIZE cannot overrun a set.
  pollfd watched{fd_, POLLIN, 0};
  const timespec limit{static_cast<time_t>(timeout.count() / 1000),
                       static_cast<long>(timeout.count() % 1000) * 1000000L};
  const int ready = ::ppoll(&watched, 1, &limit, wait_mask);
  if (ready > 0) return WaitResult::readable;
  return ready == 0 ? WaitResult::timeout : WaitResult::failure;
}

long UdpSocket::receive(Datagram& datagram) const {
  return ::recv(fd_, datagram.data(), datagram.size(), 0);
}

int UdpSocket::request_receive_buffer(int bytes) const {
#if defined(SO_RCVBUFFORCE)
  // Only a privileged process may go beyond net.core.rmem_max.
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
#endif
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  int granted = 0;
  socklen_t length = sizeof granted;
  if (::getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &granted, &length) != 0) return -1;
  return granted;
}

std::optional<std::uint32_t> UdpSocket::dropped_datagrams() const {
#if defined(__linux__) && defined(SO_MEMINFO)
  std::uint32_t info[SK_MEMINFO_VARS] = {};
  socklen_t length = sizeof info;
  if (::getsockopt(fd_, SOL_SOCKET, SO_MEMINFO, info, &length) == 0 &&
      length > SK_MEMINFO_DROPS * sizeof info[0]) {
    return info[SK_MEMINFO_DROPS];
  }
#endif
  return std::nullopt;
}

#if defined(__linux__) && !defined(LUMO_ONE_DATAGRAM_READS)

struct BatchReceiver::Buffers {
  Datagram datagrams[MAX_BATCH];
  sockaddr_in sources[MAX_BATCH];
  iovec vectors[MAX_BATCH];
  mmsghdr messages[MAX_BATCH];
};

BatchReceiver::BatchReceiver(bool with_sources) : buffers_(std::make_unique<Buffers>()) {
  Buffers& b = *buffers_;
  std::memset(b.messages, 0, sizeof b.messages);
  for (int i = 0; i < MAX_BATCH; ++i) {
    b.vectors[i] = {b.datagrams[i].data(), b.datagrams[i].size()};
    b.messages[i].msg_hdr.msg_iov = &b.vectors[i];
    b.messages[i].msg_hdr.msg_iovlen = 1;
  }
  if (with_sources) {
    for (int i = 0; i < MAX_BATCH; ++i) b.messages[i].msg_hdr.msg_name = &b.sources[i];
  }
}

int BatchReceiver::receive(const UdpSocket& socket, int limit) {
  Buffers& b = *buffers_;
  if (limit > MAX_BATCH) limit = MAX_BATCH;
  for (int i = 0; i < limit; ++i) {
    if (b.messages[i].msg_hdr.msg_name != nullptr)
      b.messages[i].msg_hdr.msg_namelen = sizeof b.sources[i];
  }
  const int count =
      ::recvmmsg(socket.fd(), b.messages, static_cast<unsigned>(limit), MSG_DONTWAIT, nullptr);
  if (count < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  return count;
}

long BatchReceiver::length(int index) const { return buffers_->messages[index].msg_len; }

#else  // one datagram per call where the system reads no batches

struct BatchReceiver::Buffers {
  Datagram datagrams[1];
  sockaddr_in sources[1];
  long lengths[1];
  bool with_sources;
};

BatchReceiver::BatchReceiver(bool with_sources) : buffers_(std::make_unique<Buffers>()) {
  buffers_->with_sources = with_sources;
}

int BatchReceiver::receive(const UdpSocket& socket, int limit) {
  if (limit < 1) return 0;
  Buffers& b = *buffers_;
  socklen_t length = sizeof b.sources[0];
  b.lengths[0] = ::recvfrom(socket.fd(), b.datagrams[0].data(), b.datagrams[0].size(), MSG_DONTWAIT,
                            b.with_sources ? reinterpret_cast<sockaddr*>(&b.sources[0]) : nullptr,
                            b.with_sources ? &length : nullptr);
  if (b.lengths[0] < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  return 1;
}

long BatchReceiver::length(int index) const { return buffers_->lengths[index]; }

#endif

BatchReceiver::~BatchReceiver() = default;

const Datagram& BatchReceiver::datagram(int index) const { return buffers_->datagrams[index]; }

const sockaddr_in& BatchReceiver::source(int index) const { return buffers_->sources[index]; }

}  // namespace lumo
