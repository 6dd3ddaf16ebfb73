#include "server/queue_keeper.h"

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "server/privileges.h"

namespace lumo {
namespace {

// What lumorx asks of its keeper, and what the keeper answers to a size.
enum class AskKind : std::int32_t { size = 1, let_go = 2 };
struct Ask {
  AskKind kind;
  std::int32_t which;  // the socket's place in the keeper's list
  std::int32_t bytes;
};
struct Answer {
  std::int32_t granted;
  std::int64_t at_nanoseconds;
  std::int64_t drops;  // what the queue had dropped once sized; -1: not told
};

// Closes every descriptor of this process but those in `kept`.
void close_all_but(std::vector<int> kept) {
  std::sort(kept.begin(), kept.end());
  unsigned first = 0;
  for (const int fd : kept) {
    if (fd < 0 || static_cast<unsigned>(fd) < first) continue;
    if (static_cast<unsigned>(fd) > first) {
      ::syscall(SYS_close_range, first, static_cast<unsigned>(fd) - 1, 0);
    }
    first = static_cast<unsigned>(fd) + 1;
  }
  ::syscall(SYS_close_range, first, ~0U, 0);
}

// The keeper: holds CAP_NET_ADMIN and the sockets, and nothing else; sizes
// a queue on each ask until lumorx closes the channel or ends.
[[noreturn]] void keep(int channel, std::vector<int> sockets, pid_t lumorx) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != lumorx) ::_exit(0);
  ::prctl(PR_SET_NAME, "lumorx-queue");
  // The terminal's keys stop lumorx, which then ends the keeper.
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGQUIT, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<int> kept = sockets;
  kept.push_back(channel);
  close_all_but(kept);
  if (!drop_privileges_but_queue().ok()) ::_exit(1);
  // Ready, with nothing else left to it.
  const Answer ready{0, 0, 0};
  if (::send(channel, &ready, sizeof ready, MSG_NOSIGNAL) != sizeof ready) ::_exit(1);
  for (;;) {
    Ask ask{};
    const ssize_t got = ::recv(channel, &ask, sizeof ask, 0);
    if (got == 0) ::_exit(0);
    if (got != static_cast<ssize_t>(sizeof ask)) ::_exit(got < 0 && errno == EINTR ? 0 : 1);
    if (ask.which < 0 || static_cast<std::size_t>(ask.which) >= sockets.size() ||
        sockets[static_cast<std::size_t>(ask.which)] < 0) {
      ::_exit(1);
    }
    int& socket = sockets[static_cast<std::size_t>(ask.which)];
    if (ask.kind == AskKind::let_go) {
      ::close(socket);
      socket = -1;
      continue;
    }
    // -1: the queue's size could not be read.
    const int granted =
        UdpSocket::request_receive_buffer(socket, std::max(ask.bytes, 0)).value_or(-1);
    const std::int64_t at = since_epoch().count();
    const std::optional<std::uint32_t> drops = UdpSocket::dropped_datagrams(socket);
    const Answer answer{granted, at, drops ? std::int64_t{*drops} : -1};
    if (::send(channel, &answer, sizeof answer, MSG_NOSIGNAL) != sizeof answer) ::_exit(1);
  }
}

}  // namespace

QueueKeeper::~QueueKeeper() {
  if (channel_ == NO_SOCKET) return;
  // The keeper ends when its channel closes.
  ::close(channel_);
  int status = 0;
  while (::waitpid(keeper_, &status, 0) < 0 && errno == EINTR) {
  }
}

QueueKeeper::QueueKeeper(QueueKeeper&& other) noexcept { *this = std::move(other); }

QueueKeeper& QueueKeeper::operator=(QueueKeeper&& other) noexcept {
  std::swap(channel_, other.channel_);
  std::swap(keeper_, other.keeper_);
  std::swap(sockets_, other.sockets_);
  std::swap(asks_, other.asks_);
  std::swap(answers_, other.answers_);
  std::swap(round_first_, other.round_first_);
  std::swap(round_last_, other.round_last_);
  std::swap(last_timed_, other.last_timed_);
  std::swap(round_drops_, other.round_drops_);
  std::swap(last_, other.last_);
  return *this;
}

bool QueueKeeper::start(std::span<const SocketHandle> sockets) {
  sockets_.assign(sockets.begin(), sockets.end());
  if (!raise_queue_privilege()) return false;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return false;
  const pid_t lumorx = ::getpid();
  const pid_t keeper = ::fork();
  if (keeper == 0) keep(ends[1], sockets_, lumorx);
  ::close(ends[1]);
  if (keeper < 0) {
    ::close(ends[0]);
    return false;
  }
  // Started once it says it holds nothing but its privilege; a keeper that
  // could not drop the rest has ended.
  Answer ready{-1, 0, 0};
  if (::recv(ends[0], &ready, sizeof ready, 0) != sizeof ready || ready.granted != 0) {
    ::close(ends[0]);
    while (::waitpid(keeper, nullptr, 0) < 0 && errno == EINTR) {
    }
    return false;
  }
  channel_ = ends[0];
  keeper_ = keeper;
  return true;
}

int QueueKeeper::place_of(const UdpSocket& socket) const {
  const auto found = std::find(sockets_.begin(), sockets_.end(), socket.fd());
  return found == sockets_.end() || socket.fd() == NO_SOCKET
             ? -1
             : static_cast<int>(found - sockets_.begin());
}

void QueueKeeper::keep_only(std::span<const UdpSocket> sockets) {
  for (std::size_t i = 0; i < sockets_.size(); ++i) {
    const bool kept = std::any_of(sockets.begin(), sockets.end(), [&](const UdpSocket& socket) {
      return socket.fd() == sockets_[i];
    });
    if (kept || sockets_[i] == NO_SOCKET) continue;
    if (channel_ != NO_SOCKET) {
      const Ask ask{AskKind::let_go, static_cast<std::int32_t>(i), 0};
      ::send(channel_, &ask, sizeof ask, MSG_NOSIGNAL);
    }
    sockets_[i] = NO_SOCKET;
  }
}

void QueueKeeper::ask(const UdpSocket& socket, int bytes, bool timed) {
  const int place = place_of(socket);
  // A socket the keeper does not hold is sized here, once the keeper has
  // answered what it was asked, so that the answers stay in order.
  if (place < 0) granted();
  count_ask(timed);
  if (channel_ != NO_SOCKET && place >= 0) {
    const Ask ask{AskKind::size, place, bytes};
    if (::send(channel_, &ask, sizeof ask, MSG_NOSIGNAL) == sizeof ask) return;
    // A keeper that has gone leaves the sizing to this process, and what
    // it had not answered unknown.
    ::close(channel_);
    channel_ = NO_SOCKET;
    answers_ = asks_ - 1;
    round_drops_.reset();
  }
  note(socket.request_receive_buffer(bytes).value_or(-1), since_epoch(),
       socket.dropped_datagrams());
}

std::optional<QueueKeeper::Granted> QueueKeeper::granted() {
  while (answers_ < asks_ && channel_ != NO_SOCKET) {
    Answer answer{};
    if (::recv(channel_, &answer, sizeof answer, 0) != sizeof answer) {
      answers_ = asks_;
      last_ = std::nullopt;
      break;
    }
    note(answer.granted, std::chrono::nanoseconds{answer.at_nanoseconds},
         answer.drops < 0 ? std::nullopt : std::optional(static_cast<std::uint32_t>(answer.drops)));
  }
  return last_;
}

}  // namespace lumo
