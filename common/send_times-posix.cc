#include "common/send_times.h"

#include <sys/socket.h>

#include <algorithm>

#if defined(__linux__)
#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#endif

namespace lumo {

Status note_send_times(const UdpSocket& socket, bool on) {
#if defined(__linux__)
  // Only the time: the datagram itself does not come back with it. Off,
  // no more times are noted, but those noted are still told: the system
  // reports a noted time only while the socket asks for software times.
  const int report = SOF_TIMESTAMPING_SOFTWARE | SOF_TIMESTAMPING_OPT_TSONLY;
  const int flags = on ? SOF_TIMESTAMPING_TX_SOFTWARE | report : report;
  return check(::setsockopt(socket.fd(), SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof flags) == 0);
#else
  (void)socket;
  (void)on;
  return Status::failure(ENOPROTOOPT);
#endif
}

std::optional<NotedSendTimes> noted_send_times(const UdpSocket& socket) {
  std::optional<NotedSendTimes> noted;
#if defined(__linux__)
  // Bounded: a queue of errors and times holds no more than its memory.
  for (int entry = 0; entry < 4096; ++entry) {
    alignas(cmsghdr) char control[512];
    msghdr message{};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (::recvmsg(socket.fd(), &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) break;
    for (cmsghdr* part = CMSG_FIRSTHDR(&message); part != nullptr;
         part = CMSG_NXTHDR(&message, part)) {
      if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_TIMESTAMPING) continue;
      const auto* times = reinterpret_cast<const scm_timestamping*>(CMSG_DATA(part));
      const std::chrono::nanoseconds at = std::chrono::seconds{times->ts[0].tv_sec} +
                                          std::chrono::nanoseconds{times->ts[0].tv_nsec};
      if (at.count() == 0) continue;
      if (!noted) {
        noted = NotedSendTimes{at, at};
      } else {
        noted->earliest = std::min(noted->earliest, at);
        noted->latest = std::max(noted->latest, at);
      }
    }
  }
#else
  (void)socket;
#endif
  return noted;
}

}  // namespace lumo
