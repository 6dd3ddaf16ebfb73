/*
 * Gives tests real loopback traffic to send and receive, ports to run programs on, and ways to see
 * how far those programs have got. A port goes through two gates, a claim among test processes and
 * then a trial bind, before it is handed out. Progress is found by polling to a deadline: kernel
 * socket tables, growing files and a receiver's counter are read again after short sleeps. The
 * receiver fills its list on its own thread and publishes just a count while it runs; the list is
 * handed over once that thread has been joined.
 */
#include "tests/support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "common/batch_receiver.h"

namespace lumo::testing {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool send_train(const std::vector<std::uint8_t>& bytes, int segment_size, const sockaddr_in& to) {
  return send_train(UdpSocket{}, bytes, segment_size, to);
}

bool send_train(const UdpSocket& sender, const std::vector<std::uint8_t>& bytes, int segment_size,
                const sockaddr_in& to) {
  const auto* address = reinterpret_cast<const sockaddr*>(&to);
  // Once the socket accepts a segment size, one sendto carries the whole buffer and the kernel
  // cuts it. Otherwise the loop below cuts it: 2500 bytes at a segment_size of 1000 go as 1000,
  // 1000 and 500. The loop advances by segment_size, so that must be positive.
  if (sender.set_segment_size(segment_size).ok()) {
    return ::sendto(sender.fd(), bytes.data(), bytes.size(), 0, address, sizeof to) ==
           static_cast<ssize_t>(bytes.size());
  }
  for (std::size_t at = 0; at < bytes.size(); at += static_cast<std::size_t>(segment_size)) {
    const std::size_t length = std::min(bytes.size() - at, static_cast<std::size_t>(segment_size));
    if (::sendto(sender.fd(), bytes.data() + at, length, 0, address, sizeof to) !=
        static_cast<ssize_t>(length)) {
      return false;
    }
  }
  return true;
}

sockaddr_in6 loopback6(std::uint16_t port) { return ipv6_socket_address(in6addr_loopback, port); }

namespace {

// Whether `port` binds for UDP on every address, of both families where the
// host has IPv6, as lumorx binds it; the socket is closed again at once.
bool binds(std::uint16_t port) {
  UdpSocket dual_stack(AF_INET6);
  if (dual_stack.valid()) {
    const Status bound = dual_stack.bind_any(port);
    if (bound.ok()) return true;
    // A port in use on the dual-stack socket settles the matter. Any other failure may just mean
    // that IPv6 is not usable here, so IPv4 alone is tried next.
    if (bound.number() == EADDRINUSE) return false;
  }
  UdpSocket ipv4(AF_INET);
  return ipv4.valid() && ipv4.bind_any(port).ok();
}

// Claims `port` for this test process among all the tests that run at once
// in this network namespace, whoever runs them: a Unix socket of an abstract
// name that holds the port's number, kept until the process ends. Two tests
// that ask at the same moment then never get the same port.
bool claim(int port) {
  // Close-on-exec keeps programs the test starts from inheriting the claim, which would otherwise
  // outlive the test process.
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;  // nothing to claim it with: the bind alone decides
  sockaddr_un name{};
  name.sun_family = AF_UNIX;
  // An abstract name begins with a zero byte, which the zeroed struct supplies, so the text starts
  // at sun_path + 1. Every byte within the given size belongs to such a name, hence the size
  // counts that zero byte and the text but not snprintf's terminator: for port 20000, the offset
  // of sun_path plus 1 plus 24.
  const int length =
      std::snprintf(name.sun_path + 1, sizeof name.sun_path - 1, "lumo-test-udp-port-%d", port);
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&name), size) != 0) {
    ::close(fd);
    return false;
  }
  return true;  // the socket stays open for as long as the test runs
}

}  // namespace

// Tries IPv4 first, then IPv6. Text that is neither ends the test program, so callers need no
// error check.
SocketAddress address_of(const char* text, std::uint16_t port) {
  in_addr v4{};
  if (inet_pton(AF_INET, text, &v4) == 1) return ipv4_socket_address(v4.s_addr, port);
  in6_addr v6{};
  if (inet_pton(AF_INET6, text, &v6) != 1) {
    std::fprintf(stderr, "not an address: %s\n", text);
    std::abort();
  }
  return ipv6_socket_address(v6, port);
}

std::uint16_t free_udp_port() {
  // Below the range the system hands out to unbound sockets, so that no
  // sender of a test running beside this one takes the port before the
  // program that is given it binds it.
  int ephemeral_low = 32768;
  // The file's first number is the low end of the range. If the file cannot be opened, the 32768
  // set above stays, and the candidates are then 16384 to 32767.
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeral_low;
  const int low = std::max(1024, ephemeral_low - 16384);
  std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int port = low + static_cast<int>(random() % static_cast<unsigned>(ephemeral_low - low));
    // The claim comes first, so two tests never try the same port's bind at once. A port this
    // process has claimed before is refused too, which keeps repeated calls from returning it
    // again.
    if (claim(port) && binds(static_cast<std::uint16_t>(port)))
      return static_cast<std::uint16_t>(port);
  }
  throw std::runtime_error("no free UDP port");
}

long queued_bytes(std::uint16_t port) {
  char local_port[8];
  // The kernel's tables write the port as four upper-case hex digits after the address, so port
  // 20000 is looked for as ":4E20". Matching the end of the field works for both address lengths.
  std::snprintf(local_port, sizeof local_port, ":%04X", port);
  // Every socket on the port: lumorx may read it with several.
  long queued = -1;
  for (const char* path : {"/proc/net/udp", "/proc/net/udp6"}) {
    std::ifstream table(path);
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local_address, remote_address, state, queues;
      fields >> slot >> local_address >> remote_address >> state >> queues;
      if (local_address.ends_with(local_port)) {
        // The field holds the send and receive queues in hex, split by a colon:
        // "00000000:00000A00" adds 2560. The max turns the initial -1 into 0 at the first match,
        // so a bound socket with an empty queue gives 0.
        queued = std::max(queued, 0L) + std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
      }
    }
  }
  return queued;
}

bool wait_until_drained(std::uint16_t port, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The -1 for an unbound port also counts as not drained, so this may be called before the
  // program has bound its socket.
  while (queued_bytes(port) != 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::optional<long> read_received_count(Process& server, std::size_t from,
                                        std::chrono::milliseconds limit) {
  const std::string marker = "Received number of packets - ";
  if (!server.read_until(marker, limit, from)) return std::nullopt;
  const std::size_t at = server.output().find(marker, from);
  // The marker can arrive before the rest of its line, and parsing then could yield half a number.
  // This second wait has 10 seconds of its own, on top of `limit`.
  if (!server.read_until("\n", 10s, at)) return std::nullopt;
  return std::stol(server.output().substr(at + marker.size()));
}

std::string lumorx_startup_lines(std::uint16_t port) {
  return "UDP port number - " + std::to_string(port) +
         "\n\nTo stop Server press Ctrl-C or Ctrl-Break\nWaiting ...\n";
}

std::optional<std::vector<std::string>> network_namespace_prefix() {
  // The static makes the probe run once per test process; later calls return the stored answer.
  static const std::optional<std::vector<std::string>> found =
      []() -> std::optional<std::vector<std::string>> {
    const char* unshare = "/usr/bin/unshare";
    if (::access(unshare, X_OK) != 0) return std::nullopt;
    for (const std::vector<std::string>& prefix :
         {std::vector<std::string>{unshare, "-n"}, std::vector<std::string>{unshare, "-r", "-n"}}) {
      std::vector<std::string> probe = prefix;
      probe.push_back("/bin/true");
      Process process(probe);
      // A probe that runs past its time gives no status, which is unequal to 0, so the next prefix
      // is tried.
      if (process.wait() == 0) return prefix;
    }
    return std::nullopt;
  }();
  return found;
}

std::string without_queue_note(std::string text) {
  const std::size_t at = text.find(QUEUE_NOTE);
  if (at != std::string::npos) {
    // Cuts through the note's own newline, leaving the lines around it joined as if it had never
    // been printed. An unfinished note is cut to the end of the text.
    const std::size_t end = text.find('\n', at);
    text.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
  }
  return text;
}

TemporaryDirectory::TemporaryDirectory(unsigned mode) {
  // mkdtemp writes the final name over the X's, so this must be a writable array. The chmod
  // afterwards sets `mode` exactly, unaffected by the umask. On failure path_ stays empty, and the
  // destructor then removes nothing.
  char name[] = "/tmp/lumo_test_XXXXXX";
  if (::mkdtemp(name) == nullptr) return;
  path_ = name;
  ::chmod(name, static_cast<mode_t>(mode));
}

TemporaryDirectory::~TemporaryDirectory() {
  if (path_.empty()) return;
  namespace fs = std::filesystem;
  std::error_code ignored;
  // A test may have left it, or something in it, without write or search
  // rights.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (const auto& entry : fs::directory_iterator(path_, ignored)) {
    // Changing permissions follows symbolic links, so without this check a link's target outside
    // the directory would be altered.
    if (!entry.is_symlink(ignored)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(path_, ignored);
}

std::vector<std::string> TemporaryDirectory::names() const {
  std::vector<std::string> found;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(path_, ignored)) {
    found.push_back(entry.path().filename());
  }
  return found;
}

std::string read_file(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  // A file that cannot be opened adds nothing, so the result is "" just as for an empty file.
  text << file.rdbuf();
  return text.str();
}

std::size_t count_of(const std::string& in, const std::string& text) {
  std::size_t count = 0;
  // Moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
  for (std::size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + 1)) ++count;
  return count;
}

std::string read_lines(const std::string& path, std::size_t lines,
                       std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string text;
  // Counts newlines, so a last line still being written does not count as whole. The file is read
  // before the clock is checked, so even a zero `limit` gives one reading.
  while (count_of(text = read_file(path), "\n") < lines &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  return text;
}

TestReceiver::TestReceiver(bool both_families) : socket_(both_families ? AF_INET6 : AF_INET) {
  if (!(both_families ? socket_.bind_any(0) : socket_.bind(0, htonl(INADDR_LOOPBACK))).ok()) {
    throw std::runtime_error("cannot bind a test receiver");
  }
  // What the system cannot do here, the receiver does without: it reads
  // single datagrams, counts no classes, keeps the queue it has.
  (void)socket_.enable_coalesced_reads();
  (void)socket_.enable_traffic_class_reads();
  (void)socket_.request_receive_buffer(256 << 20);
  port_ = socket_.local_port();
  received_.reserve(1 << 20);
  // Started last, since the thread uses the bound socket and the reserved list at once.
  thread_ = std::thread([this] {
    BatchReceiver batch(true);
    while (!stopping_.load()) {
      // The short timeout bounds how long stop() waits for the loop to see its flag.
      if (socket_.wait_readable(20ms) != WaitResult::readable) continue;
      const int got = batch.receive(socket_, BatchReceiver::MAX_BATCH).value_or(0);
      for (int i = 0; i < got; ++i) {
        // A train holds datagrams of segment_size() bytes, the last maybe shorter.
        const long total = batch.length(i);
        // A read without a segment size is one datagram. The lower bound of 1 here and in the loop
        // keeps an empty datagram: with total 0 the loop runs once and records length 0.
        const long step = batch.segment_size(i) > 0 ? batch.segment_size(i) : std::max(total, 1L);
        for (long at = 0; at < std::max(total, 1L); at += step) {
          Received received{{},
                            std::min(step, total - at),
                            batch.source_port(i),
                            batch.source(i).text(),
                            batch.traffic_class(i)};
          // Copies at most what a Datagram holds, while `length` keeps the size that arrived, so
          // tests can still see an oversized one.
          std::memcpy(received.datagram.data(), batch.bytes(i) + at,
                      std::min<std::size_t>(static_cast<std::size_t>(received.length),
                                            received.datagram.size()));
          received_.push_back(received);
        }
      }
      // Published after the whole batch is stored. Other threads read this counter while receiving
      // goes on, never the list itself.
      if (got > 0) count_.store(received_.size());
    }
  });
}

TestReceiver::~TestReceiver() { stop(); }

void TestReceiver::wait_for(std::size_t count, std::chrono::milliseconds quiet) {
  std::size_t seen = count_.load();
  auto last_change = std::chrono::steady_clock::now();
  // The quiet period restarts with each change seen, so a slow but steady stream can be waited for
  // much longer than `quiet`. Nothing tells the caller which condition ended the wait.
  while (seen < count && std::chrono::steady_clock::now() - last_change < quiet) {
    std::this_thread::sleep_for(5ms);
    if (count_.load() != seen) {
      seen = count_.load();
      last_change = std::chrono::steady_clock::now();
    }
  }
}

const std::vector<TestReceiver::Received>& TestReceiver::stop() {
  stopping_.store(true);
  // The join ends all writing to the list before it is returned. A second call, such as the
  // destructor's, finds nothing to join and is harmless.
  if (thread_.joinable()) thread_.join();
  return received_;
}

}  // namespace lumo::testing
