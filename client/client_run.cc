#include "client/client_run.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cerrno>
#include <cstring>

#include "client/client_options.h"
#include "client/queue_wait.h"
#include "client/result_wait.h"
#include "client/sender.h"
#include "common/code_page.h"
#include "common/console.h"
#include "common/thread.h"
#include "common/udp_socket.h"

namespace lumo {
namespace {

// The run's settings and destination, written completely before the first
// sender starts and only read afterwards; each sender writes only its own
// report, which the main thread reads after waiting for it.
Measurement measurement;
SenderReport reports[MAX_THREADS];

void run_sender(int index) { reports[index] = sender_thread(index, measurement); }

std::int32_t settle(const char* argument, std::int32_t low, std::int32_t high,
                    std::int32_t fallback) {
  const std::int32_t value = argument != nullptr ? parse_decimal(argument) : 0;
  return value < low || value > high ? fallback : value;
}

// What could not be done, gathered after the last wait.
struct Failures {
  long unsent = 0;
  int threads_not_started = 0;
  int first_error = 0;
  long waited = 0;  // sends that waited for room in this host's queue

  void add(long datagrams, int error) {
    if (datagrams == 0) return;
    unsent += datagrams;
    if (first_error == 0) first_error = error;
  }
};

}  // namespace

bool resolve_server_address(const char* name, SocketAddress& address) {
  const in_addr_t dotted = inet_addr(name);
  if (dotted != INADDR_NONE) {
    address = ipv4_socket_address(dotted, 0);
    return true;
  }
  in6_addr literal{};
  if (inet_pton(AF_INET6, name, &literal) == 1) {
    address = ipv6_socket_address(literal, 0);
    return true;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return false;
  const addrinfo* chosen = nullptr;
  for (const addrinfo* at = found; at != nullptr && chosen == nullptr; at = at->ai_next) {
    if (at->ai_family == AF_INET) chosen = at;
  }
  for (const addrinfo* at = found; at != nullptr && chosen == nullptr; at = at->ai_next) {
    if (at->ai_family == AF_INET6) chosen = at;
  }
  if (chosen != nullptr && chosen->ai_family == AF_INET) {
    address = ipv4_socket_address(
        reinterpret_cast<const sockaddr_in*>(chosen->ai_addr)->sin_addr.s_addr, 0);
  } else if (chosen != nullptr) {
    address =
        ipv6_socket_address(reinterpret_cast<const sockaddr_in6*>(chosen->ai_addr)->sin6_addr, 0);
  }
  freeaddrinfo(found);
  return chosen != nullptr;
}

InitialMessage settle_counts(const char* threads, const char* packets) {
  return {settle(threads, MIN_THREADS, MAX_THREADS, DEFAULT_THREADS),
          settle(packets, MIN_PACKETS, MAX_PACKETS, DEFAULT_PACKETS)};
}

int run_client(int argc, char** argv, std::FILE* out, std::FILE* err) {
  const std::string name = program_name(argc > 0 ? argv[0] : "", system_lead_byte_ranges());
  const ClientCommand command = read_client_command(argc, argv, name);
  if (const std::optional<int> status =
          answer_without_running(command.action, "lumotx", command.error, out, err,
                                 [&](bool options) { print_client_usage(out, name, options); })) {
    return *status;
  }
  measurement.initial_message = {};
  measurement.server_address = {};
  if (!resolve_server_address(command.address, measurement.server_address)) {
    std::fprintf(out, "Unknown IP address %s\n", command.address);
    return EXIT_FAILED;
  }
  const std::uint16_t port = command.port;
  InitialMessage& settings = measurement.initial_message;
  settings = settle_counts(command.threads, command.packets);

  std::fprintf(out, "IP address of Server - %s\n", measurement.server_address.text().c_str());
  std::fprintf(out, "UDP port number      - %d\n", port);
  std::fprintf(out, "Number of threads    - %d\n", settings.threads);
  std::fprintf(out, "Number of packets    - %d\n", settings.packets);

  measurement.server_address = measurement.server_address.with_port(port);
  Failures failures;
  // With --wait the announcement's socket stays, connected to the server,
  // for the result that comes back to it.
  UdpSocket announcer(measurement.server_address.family());
  {
    announcer.report_errors();
    if (command.wait) announcer.connect(measurement.server_address);
    const Datagram announcement = fill_announcement(settings);
    bool waited = false;
    const int error =
        !announcer.valid()
            ? errno
            : send_until_queued(
                  [&] { return announcer.send(announcement, measurement.server_address); }, waited);
    failures.add(error != 0 ? 1 : 0, error);
    if (waited) ++failures.waited;
  }
  if (!command.wait) announcer.close();

  ThreadId thread_ids[MAX_THREADS] = {};
  int start_errors[MAX_THREADS] = {};
  for (int i = 0; i < settings.threads; ++i) {
    reports[i] = {};
    thread_ids[i] = start_thread(run_sender, i, SENDER_STACK_SIZE, start_errors[i]);
  }
  for (int i = 0; i < settings.threads; ++i) wait_thread(thread_ids[i]);

  for (int i = 0; i < settings.threads; ++i) {
    if (thread_ids[i] == NO_THREAD) {
      ++failures.threads_not_started;
      failures.add(settings.packets, start_errors[i]);
    } else {
      failures.add(reports[i].unsent, reports[i].first_error);
      failures.waited += reports[i].waited;
    }
  }
  std::fflush(out);
  if (failures.waited > 0) {
    // Every datagram that this host's queue turned away went again once it
    // had room: none was lost here.
    std::fprintf(err,
                 "%s: %ld sends waited for room in this host's full send queue: the burst left "
                 "at the pace of this host's interface, and what lumorx counts as lost was lost "
                 "beyond this host\n",
                 name.c_str(), failures.waited);
  }
  int status = 0;
  if (command.wait) {
    const ResultWait wait = wait_for_result(announcer, settings, *command.wait);
    if (wait.result) {
      std::fputs(result_lines(*wait.result).c_str(), out);
      std::fflush(out);
    } else {
      std::fprintf(err, "%s: %s\n", name.c_str(),
                   no_result_reason(wait, measurement.server_address, *command.wait).c_str());
      status = EXIT_NO_RESULT;
    }
  }
  if (failures.unsent == 0) return status;

  const long total = 1 + static_cast<long>(settings.threads) * settings.packets;
  std::fprintf(err, "%s: %ld of %ld datagrams could not be sent", name.c_str(), failures.unsent,
               total);
  if (failures.threads_not_started > 0) {
    std::fprintf(err, ", %d of %d threads did not start", failures.threads_not_started,
                 settings.threads);
  }
  std::fprintf(err, ": %s\n", std::strerror(failures.first_error));
  return status != 0 ? status : EXIT_FAILED;
}

}  // namespace lumo
