#include "common/socket_errors.h"

#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace lumo {

std::optional<ErrorReport> take_error_report(const UdpSocket& socket) {
  std::uint8_t data[1];
  alignas(cmsghdr) char control[512];
  iovec part{data, sizeof data};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  if (::recvmsg(socket.fd(), &header, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return std::nullopt;
  ErrorReport report;
  for (cmsghdr* message = CMSG_FIRSTHDR(&header); message != nullptr;
       message = CMSG_NXTHDR(&header, message)) {
    const bool ipv4 = message->cmsg_level == SOL_IP && message->cmsg_type == IP_RECVERR;
    const bool ipv6 = message->cmsg_level == SOL_IPV6 && message->cmsg_type == IPV6_RECVERR;
    if (!ipv4 && !ipv6) continue;
    const auto* error = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(message));
    report.error = static_cast<int>(error->ee_errno);
    report.from_network =
        error->ee_origin == SO_EE_ORIGIN_ICMP || error->ee_origin == SO_EE_ORIGIN_ICMP6;
    const auto* offender = reinterpret_cast<const sockaddr*>(error + 1);
    if (offender->sa_family == AF_INET) {
      sockaddr_in address{};
      std::memcpy(&address, offender, sizeof address);
      report.offender = address;
    } else if (offender->sa_family == AF_INET6) {
      sockaddr_in6 address{};
      std::memcpy(&address, offender, sizeof address);
      report.offender = address;
    }
  }
  return report;
}

Result<long> receive_stamped(const UdpSocket& socket, std::uint8_t* bytes, std::size_t size,
                             std::chrono::nanoseconds& arrival) {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  iovec part{bytes, size};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  arrival = std::chrono::nanoseconds{0};
  const long got = ::recvmsg(socket.fd(), &header, MSG_DONTWAIT);
  if (got < 0) return Status::from_errno();
  for (cmsghdr* message = CMSG_FIRSTHDR(&header); message != nullptr;
       message = CMSG_NXTHDR(&header, message)) {
    if (message->cmsg_level == SOL_SOCKET && message->cmsg_type == SCM_TIMESTAMPNS) {
      timespec when{};
      std::memcpy(&when, CMSG_DATA(message), sizeof when);
      arrival = std::chrono::seconds{when.tv_sec} + std::chrono::nanoseconds{when.tv_nsec};
    }
  }
  return got;
}

}  // namespace lumo
