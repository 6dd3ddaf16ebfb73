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
enum class AskKind : std::int32_t { size = 1, keep_only = 2 };
struct Ask {
  AskKind kind;
  std::int32_t which;  // 0: the first socket, 1: the second
  std::int32_t bytes;
};
struct Answer {
  std::int32_t granted;
  std::int64_t at_nanoseconds;
};

// Closes every descriptor of this process but those in `kept`.
void close_all_but(int (&kept)[3]) {
  std::sort(std::begin(kept), std::end(kept));
  unsigned first = 0;
  for (const int fd : kept) {
    if (fd < 0) continue;
    if (static_cast<unsigned>(fd) > first) {
      ::syscall(SYS_close_range, first, static_cast<unsigned>(fd) - 1, 0);
    }
    first = static_cast<unsigned>(fd) + 1;
  }
  ::syscall(SYS_close_range, first, ~0U, 0);
}

// The keeper: holds CAP_NET_ADMIN and the sockets, and nothing else; sizes
// a queue on each ask until lumorx closes the channel or ends.
[[noreturn]] void keep(int channel, int first, int second, pid_t lumorx) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != lumorx) ::_exit(0);
  ::prctl(PR_SET_NAME, "lumorx-queue");
  // The terminal's keys stop lumorx, which then ends the keeper.
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGQUIT, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  int kept[3] = {channel, first, second};
  close_all_but(kept);
  if (drop_privileges_but_queue() != 0) ::_exit(1);
  // Ready, with nothing else left to it.
  const Answer ready{0, 0};
  if (::send(channel, &ready, sizeof ready, MSG_NOSIGNAL) != sizeof ready) ::_exit(1);
  int sockets[2] = {first, second};
  for (;;) {
    Ask ask{};
    const ssize_t got = ::recv(channel, &ask, sizeof ask, 0);
    if (got == 0) ::_exit(0);
    if (got != static_cast<ssize_t>(sizeof ask)) ::_exit(got < 0 && errno == EINTR ? 0 : 1);
    if (ask.which < 0 || ask.which > 1 || sockets[ask.which] < 0) ::_exit(1);
    if (ask.kind == AskKind::keep_only) {
      ::close(sockets[1 - ask.which]);
      sockets[1 - ask.which] = -1;
      continue;
    }
    const Answer answer{
        UdpSocket::request_receive_buffer(sockets[ask.which], std::max(ask.bytes, 0)),
        since_epoch().count()};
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
  std::swap(first_, other.first_);
  std::swap(second_, other.second_);
  std::swap(asks_, other.asks_);
  std::swap(answers_, other.answers_);
  std::swap(timed_ask_, other.timed_ask_);
  std::swap(last_, other.last_);
  return *this;
}

bool QueueKeeper::start(const UdpSocket& first, const UdpSocket& second) {
  first_ = first.fd();
  second_ = second.fd();
  if (!raise_queue_privilege()) return false;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return false;
  const pid_t lumorx = ::getpid();
  const pid_t keeper = ::fork();
  if (keeper == 0) keep(ends[1], first_, second_, lumorx);
  ::close(ends[1]);
  if (keeper < 0) {
    ::close(ends[0]);
    return false;
  }
  // Started once it says it holds nothing but its privilege; a keeper that
  // could not drop the rest has ended.
  Answer ready{-1, 0};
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

void QueueKeeper::keep_only(const UdpSocket& socket) {
  const bool first = socket.fd() == first_;
  if (channel_ != NO_SOCKET) {
    const Ask ask{AskKind::keep_only, first ? 0 : 1, 0};
    ::send(channel_, &ask, sizeof ask, MSG_NOSIGNAL);
  }
  (first ? second_ : first_) = NO_SOCKET;
}

void QueueKeeper::ask(const UdpSocket& socket, int bytes, bool timed) {
  if (timed) timed_ask_ = asks_;
  ++asks_;
  if (channel_ != NO_SOCKET) {
    const Ask ask{AskKind::size, socket.fd() == first_ ? 0 : 1, bytes};
    if (::send(channel_, &ask, sizeof ask, MSG_NOSIGNAL) == sizeof ask) return;
    // A keeper that has gone leaves the sizing to this process, and what
    // it had not answered unknown.
    ::close(channel_);
    channel_ = NO_SOCKET;
    answers_ = asks_ - 1;
  }
  note(socket.request_receive_buffer(bytes), since_epoch());
}

std::optional<QueueKeeper::Granted> QueueKeeper::granted() {
  while (answers_ < asks_ && channel_ != NO_SOCKET) {
    Answer answer{};
    if (::recv(channel_, &answer, sizeof answer, 0) != sizeof answer) {
      answers_ = asks_;
      last_ = std::nullopt;
      break;
    }
    note(answer.granted, std::chrono::nanoseconds{answer.at_nanoseconds});
  }
  return last_;
}

}  // namespace lumo
