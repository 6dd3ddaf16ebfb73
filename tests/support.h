// What the tests share: loopback addresses and free ports, and the real
// programs run as a user would run them.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/datagram.h"
#include "common/udp_socket.h"

namespace lumo::testing {

using namespace std::chrono_literals;

/// The test datagram of sender `thread` numbered `packet`.
inline Datagram test_datagram(std::int32_t thread, std::int32_t packet) {
  Datagram datagram = fill_test_message(thread);
  set_packet(datagram, packet);
  return datagram;
}

/// 127.0.0.1 and `port`.
sockaddr_in loopback(std::uint16_t port);

/// ::1 and `port`.
sockaddr_in6 loopback6(std::uint16_t port);

/// Sends `bytes` to `to` in one call as a train of datagrams of
/// `segment_size` bytes each (the last may be shorter), cut by the stack
/// where it can segment, and by this function where it cannot.
bool send_train(const std::vector<std::uint8_t>& bytes, int segment_size, const sockaddr_in& to);
/// The same from `sender`, which keeps the segment size.
bool send_train(const UdpSocket& sender, const std::vector<std::uint8_t>& bytes, int segment_size,
                const sockaddr_in& to);

/// The address written as `text` (IPv4 dotted, or IPv6) with `port`.
SocketAddress address_of(const char* text, std::uint16_t port = 0);

/// A UDP port that nothing holds at the moment of asking, outside the range
/// of ports the system gives to unbound sockets, and that no other test
/// process running at the same time is given.
std::uint16_t free_udp_port();

/// Text read from a descriptor as it arrives, without blocking.
class Capture {
 public:
  /// Takes `fd` over; on a terminal "\r\n" reads as "\n".
  explicit Capture(int fd = -1, bool terminal = false);
  ~Capture();
  Capture(Capture&& other) noexcept;
  Capture& operator=(Capture&& other) noexcept;

  const std::string& text() const { return text_; }
  bool open() const { return fd_ >= 0; }

  /// Reads until the text holds `wanted` at or after `from`, for at most
  /// `limit`.
  bool read_until(const std::string& wanted, std::chrono::milliseconds limit = 20s,
                  std::size_t from = 0);
  /// Reads until the writer has closed, for at most `limit`.
  void read_to_end(std::chrono::milliseconds limit = 20s);

  /// Waits at most `limit` for either capture to have something, then reads
  /// what is there. Returns false when neither is open.
  static bool pump(Capture& first, Capture* second, std::chrono::milliseconds limit);

 private:
  // Reads what is there; closes at the end of the text.
  void take();

  int fd_;
  bool terminal_;
  std::string text_;
};

/// Where a started program's standard output goes.
enum class Output {
  pipe,         // a pipe read by the test
  terminal,     // a pseudo-terminal that is also its controlling terminal and input
  unread_pipe,  // a pipe that the test holds open and never reads
  console,      // a terminal as above, which standard error goes to as well
};

/// What a terminal shows of `text`: a carriage return goes back to the
/// start of the line, and ESC [ K clears the rest of it.
std::string as_shown(const std::string& text);

/// A program started from the test; ended by its PID when the test is done
/// with it and it still runs. Standard error goes to a pipe, but on a
/// console.
class Process {
 public:
  Process(const std::vector<std::string>& arguments, Output output = Output::pipe,
          const std::string& output_file = "");
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }

  /// Reads standard output until it holds `text` (after `from`), for at most
  /// `limit`. On a terminal, "\r\n" reads as "\n".
  bool read_until(const std::string& text, std::chrono::milliseconds limit = 20s,
                  std::size_t from = 0) {
    return output_.read_until(text, limit, from);
  }

  /// Reads standard error until it holds `text`, for at most `limit`.
  bool read_errors_until(const std::string& text, std::chrono::milliseconds limit = 20s) {
    return errors_.read_until(text, limit);
  }

  /// Standard output and standard error read so far.
  const std::string& output() const { return output_.text(); }
  const std::string& errors() const { return errors_.text(); }

  /// Writes `keys` to the terminal, as typed.
  void type(const std::string& keys);

  void signal(int number);

  /// Bytes waiting in an unread pipe.
  int unread_bytes() const;

  /// Whether the process sleeps in a write to its standard output, as the
  /// system tells it; nothing where it does not.
  std::optional<bool> blocked_writing_output() const;

  /// Whether the process has a handler for signal `number`, as the system
  /// tells it; nothing where it does not.
  std::optional<bool> catches(int number) const;

  /// Whether signal `number` was sent and is not yet taken (a stopped
  /// process keeps it), as the system tells it; nothing where it does not.
  std::optional<bool> pending(int number) const;

  /// Whether the process has not ended yet (it may be stopped).
  bool running();

  /// Waits until a stop signal has taken effect (a signal only stops the
  /// process once it is scheduled): false where it has not within `limit`.
  bool wait_until_stopped(std::chrono::milliseconds limit = 10s) const;

  /// Waits for the end, reading all output: the exit status, or 128 plus the
  /// number of the signal that ended it; nothing when it runs past `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit = 20s);

 private:
  pid_t pid_ = -1;
  int terminal_fd_ = -1;
  int unread_fd_ = -1;
  std::optional<int> status_;
  Capture output_;
  Capture errors_;
};

/// A receiver on a free loopback port that keeps every datagram it gets,
/// with its length and source port, from a thread of its own. It takes
/// coalesced trains where the system can, as lumorx does, and keeps each of
/// their datagrams.
class TestReceiver {
 public:
  struct Received {
    Datagram datagram;
    long length;
    std::uint16_t source_port;
    /// The source address as text, and the traffic class (-1 unknown).
    std::string source;
    int traffic_class;
  };

  /// On 127.0.0.1; with `both_families`, on all addresses of IPv6 and IPv4,
  /// for tests that send to ::1 and 127.0.0.1 alike.
  explicit TestReceiver(bool both_families = false);
  ~TestReceiver();

  std::uint16_t port() const { return port_; }

  /// Waits until `count` datagrams have arrived, or nothing has for `quiet`.
  void wait_for(std::size_t count, std::chrono::milliseconds quiet = 2s);

  /// Stops receiving; then all that arrived, in order of arrival.
  const std::vector<Received>& stop();

  /// How often the host dropped because the queue was full (a train of
  /// datagrams counts once).
  std::uint32_t dropped() const { return socket_.dropped_datagrams().value_or(0); }

 private:
  UdpSocket socket_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> count_{0};
  std::vector<Received> received_;
  std::thread thread_;
};

/// Bytes waiting in the receive queues of the UDP sockets (IPv4 or IPv6)
/// bound to `port`, or -1 when no socket holds that port.
long queued_bytes(std::uint16_t port);

/// Waits until a socket holds `port` and has read everything sent to it.
bool wait_until_drained(std::uint16_t port, std::chrono::milliseconds limit = 20s);

/// Reads lumorx's output until its next "Received number of packets" line
/// after `from` is complete, for at most `limit`: the count, or nothing.
std::optional<long> read_received_count(Process& server, std::size_t from = 0,
                                        std::chrono::milliseconds limit = 300s);

/// The start-up note of a lumorx whose receive queue cannot hold the
/// largest burst, as it begins.
inline constexpr const char* QUEUE_NOTE = "Note: the receive queue holds only about ";

/// `text` without lumorx's start-up note on the receive queue: that note
/// depends on the user and the host, not on what the test does.
std::string without_queue_note(std::string text);

/// What lumorx wrote on standard error, without that note.
inline std::string lumorx_errors(const Process& server) {
  return without_queue_note(server.errors());
}

/// What lumorx on `port` prints up to its first wait.
std::string lumorx_startup_lines(std::uint16_t port);

/// The command that runs a program in a new network namespace of its own:
/// `unshare -n` where the test may, else `unshare -r -n` (an ordinary user
/// in a user namespace of its own); nothing where neither works.
std::optional<std::vector<std::string>> network_namespace_prefix();

/// A directory of the test's own under /tmp, of `mode`, removed with all it
/// holds (whatever their modes) when the test is done with it.
class TemporaryDirectory {
 public:
  explicit TemporaryDirectory(unsigned mode = 0700);
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  /// Its path; empty where it could not be made.
  const std::string& path() const { return path_; }
  /// The names of what it holds, in no order.
  std::vector<std::string> names() const;

 private:
  std::string path_;
};

/// The whole content of the file at `path`, or "" when it cannot be read.
std::string read_file(const std::string& path);

/// Counts occurrences of `text` in `in`.
std::size_t count_of(const std::string& in, const std::string& text);

/// The content of the file at `path` once it holds `lines` whole lines (a
/// JSON Lines file a program appends to), or what it holds after `limit`.
std::string read_lines(const std::string& path, std::size_t lines,
                       std::chrono::milliseconds limit = 20s);

}  // namespace lumo::testing
