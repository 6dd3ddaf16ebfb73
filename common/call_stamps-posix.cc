#include "common/call_stamps.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#if defined(__linux__)
#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <netinet/in.h>
#endif

#include "common/udp_options-posix.h"

namespace lumo {

#if defined(__linux__)
namespace {

// The key a call gives its stamps (Linux 6.13 on); older systems refuse
// the message, which note_call_stamps finds out before any send.
#if !defined(SCM_TS_OPT_ID)
constexpr int SCM_TS_OPT_ID = 81;
#endif

// Only the times, told with each call's key: the datagram itself does not
// come back with them.
constexpr int REPORTED =
    SOF_TIMESTAMPING_SOFTWARE | SOF_TIMESTAMPING_OPT_ID | SOF_TIMESTAMPING_OPT_TSONLY;
constexpr int NOTED = SOF_TIMESTAMPING_TX_SCHED | SOF_TIMESTAMPING_TX_SOFTWARE | REPORTED;

constexpr std::size_t KEY_SPACE = CMSG_SPACE(sizeof(std::uint32_t));

// A message that sends `vector` to `to` under `key`, its control in
// `control` (KEY_SPACE bytes).
void keyed_message(msghdr& message, iovec& vector, const SocketAddress& to, std::uint32_t key,
                   char* control) {
  message = {};
  message.msg_name = const_cast<sockaddr*>(to.get());
  message.msg_namelen = to.size();
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = KEY_SPACE;
  std::memset(control, 0, KEY_SPACE);
  cmsghdr* part = CMSG_FIRSTHDR(&message);
  part->cmsg_level = SOL_SOCKET;
  part->cmsg_type = SCM_TS_OPT_ID;
  part->cmsg_len = CMSG_LEN(sizeof key);
  std::memcpy(CMSG_DATA(part), &key, sizeof key);
}

Status sent_keyed(const UdpSocket& socket, const std::uint8_t* bytes, std::size_t size,
                  const SocketAddress& to, std::uint32_t key, int flags) {
  iovec vector{const_cast<std::uint8_t*>(bytes), size};
  msghdr message;
  alignas(cmsghdr) char control[KEY_SPACE];
  keyed_message(message, vector, to, key, control);
  const ssize_t sent = ::sendmsg(socket.fd(), &message, flags);
  if (sent < 0) return Status::from_errno();
  return sent == static_cast<ssize_t>(size) ? Status() : Status::failure(EMSGSIZE);
}

}  // namespace

Status note_call_stamps(const UdpSocket& socket, const SocketAddress& to) {
  const int flags = NOTED;
  if (::setsockopt(socket.fd(), SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof flags) != 0) {
    return Status::from_errno();
  }
  // A probe that sends nothing (the kernel's MSG_PROBE, which the C library
  // does not name): the system reads its key as it would a send's, and an
  // older one refuses it.
  constexpr int PROBE_ONLY = 0x10;
  if (const Status probe = sent_keyed(socket, nullptr, 0, to, 0, PROBE_ONLY); !probe.ok()) {
    (void)stop_call_stamps(socket);
    return probe;
  }
  return {};
}

Status stop_call_stamps(const UdpSocket& socket) {
  const int flags = REPORTED;
  return check(::setsockopt(socket.fd(), SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof flags) == 0);
}

Status send_keyed(const UdpSocket& socket, const std::uint8_t* bytes, std::size_t size,
                  const SocketAddress& to, std::uint32_t key) {
  return sent_keyed(socket, bytes, size, to, key, 0);
}

Status send_train_keyed(const UdpSocket& socket, const std::uint8_t* first, std::size_t size,
                        int count, const SocketAddress& to, std::uint32_t key) {
  return sent_keyed(socket, first, size * static_cast<std::size_t>(count), to, key, 0);
}

Result<int> send_batch_keyed(const UdpSocket& socket, const std::uint8_t* first, std::size_t size,
                             int count, const SocketAddress& to, std::uint32_t key) {
  count = std::clamp(count, 0, UDP_MAX_SEGMENTS);
  iovec vectors[UDP_MAX_SEGMENTS];
  mmsghdr messages[UDP_MAX_SEGMENTS];
  alignas(cmsghdr) char controls[UDP_MAX_SEGMENTS][KEY_SPACE];
  for (int i = 0; i < count; ++i) {
    const auto at = static_cast<std::size_t>(i);
    vectors[at] = {const_cast<std::uint8_t*>(first + size * at), size};
    messages[at].msg_len = 0;
    keyed_message(messages[at].msg_hdr, vectors[at], to, key + static_cast<std::uint32_t>(i),
                  controls[at]);
  }
  const int sent = ::sendmmsg(socket.fd(), messages, static_cast<unsigned>(count), 0);
  if (sent < 0) return Status::from_errno();
  return sent;
}

TakenStamps take_call_stamps(const UdpSocket& socket, std::span<CallStamp> room) {
  // Each entry holds the times and the extended error that tells the key
  // (or, for an error the network sent back, the error and its sender).
  constexpr int BATCH = 64;
  constexpr std::size_t CONTROL = CMSG_SPACE(sizeof(scm_timestamping)) +
                                  CMSG_SPACE(sizeof(sock_extended_err) + sizeof(sockaddr_in6));
  TakenStamps taken;
  while (static_cast<std::size_t>(taken.count) < room.size()) {
    mmsghdr entries[BATCH];
    alignas(cmsghdr) char controls[BATCH][CONTROL];
    std::memset(entries, 0, sizeof entries);
    for (int i = 0; i < BATCH; ++i) {
      entries[i].msg_hdr.msg_control = controls[i];
      entries[i].msg_hdr.msg_controllen = CONTROL;
    }
    // Never more entries than the room holds stamps: an entry read is gone.
    const int wanted = static_cast<int>(
        std::min<std::size_t>(BATCH, room.size() - static_cast<std::size_t>(taken.count)));
    const int read = ::recvmmsg(socket.fd(), entries, static_cast<unsigned>(wanted),
                                MSG_ERRQUEUE | MSG_DONTWAIT, nullptr);
    if (read <= 0) break;
    for (int i = 0; i < read; ++i) {
      const scm_timestamping* times = nullptr;
      const sock_extended_err* error = nullptr;
      for (cmsghdr* part = CMSG_FIRSTHDR(&entries[i].msg_hdr); part != nullptr;
           part = CMSG_NXTHDR(&entries[i].msg_hdr, part)) {
        if (part->cmsg_level == SOL_SOCKET && part->cmsg_type == SCM_TIMESTAMPING) {
          times = reinterpret_cast<const scm_timestamping*>(CMSG_DATA(part));
        } else if ((part->cmsg_level == SOL_IP && part->cmsg_type == IP_RECVERR) ||
                   (part->cmsg_level == SOL_IPV6 && part->cmsg_type == IPV6_RECVERR)) {
          error = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(part));
        }
      }
      if (error == nullptr) continue;
      if (error->ee_origin != SO_EE_ORIGIN_TIMESTAMPING) {
        if (taken.network_error == 0) taken.network_error = static_cast<int>(error->ee_errno);
        continue;
      }
      if (times == nullptr ||
          (error->ee_info != SCM_TSTAMP_SND && error->ee_info != SCM_TSTAMP_SCHED)) {
        continue;
      }
      const std::int64_t at =
          static_cast<std::int64_t>(times->ts[0].tv_sec) * 1'000'000'000 + times->ts[0].tv_nsec;
      if (at == 0) continue;
      room[static_cast<std::size_t>(taken.count++)] = {
          error->ee_data, error->ee_info == SCM_TSTAMP_SND ? StampKind::sent : StampKind::scheduled,
          at};
    }
    if (read < wanted) break;
  }
  return taken;
}

#else

Status note_call_stamps(const UdpSocket&, const SocketAddress&) {
  return Status::failure(ENOPROTOOPT);
}

Status stop_call_stamps(const UdpSocket&) { return Status::failure(ENOPROTOOPT); }

Status send_keyed(const UdpSocket& socket, const std::uint8_t* bytes, std::size_t size,
                  const SocketAddress& to, std::uint32_t) {
  return socket.send_bytes(bytes, size, to);
}

Status send_train_keyed(const UdpSocket& socket, const std::uint8_t* first, std::size_t size,
                        int count, const SocketAddress& to, std::uint32_t) {
  return socket.send_train(first, size, count, to);
}

Result<int> send_batch_keyed(const UdpSocket& socket, const std::uint8_t* first, std::size_t size,
                             int count, const SocketAddress& to, std::uint32_t) {
  return socket.send_batch(first, size, count, to);
}

TakenStamps take_call_stamps(const UdpSocket&, std::span<CallStamp>) { return {}; }

#endif

}  // namespace lumo
