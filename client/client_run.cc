#include "client/client_run.h"

#include <optional>
#include <string>
#include <utility>

#include "client/burst.h"
#include "client/client_options.h"
#include "client/fragments.h"
#include "client/result_wait.h"
#include "client/series.h"
#include "common/address_lookup.h"
#include "common/call_stamps.h"
#include "common/code_page.h"
#include "common/console.h"
#include "common/key_file.h"
#include "common/link_counters.h"
#include "common/replaced_file.h"
#include "common/results_file.h"
#include "common/traffic_class.h"
#include "common/udp_socket.h"

namespace lumo {
namespace {

std::int32_t settle(const char* argument, std::int32_t low, std::int32_t high,
                    std::int32_t fallback) {
  const std::int32_t value = argument != nullptr ? parse_decimal(argument) : 0;
  return value < low || value > high ? fallback : value;
}

// The MTU of the route to `server`, or 0 where the system does not tell.
int mtu_of_route(const SocketAddress& server) {
  UdpSocket probe(server.family());
  if (!probe.connect(server).ok()) return 0;
  return std::max(probe.route_mtu(), 0);
}

// Says on `err` when datagrams of `size` bytes leave `server`'s route as IP
// fragments; false then, as they cannot go as segments of a train.
bool note_fragments(const SocketAddress& server, std::int32_t size, const std::string& name,
                    std::FILE* err) {
  if (size <= DATAGRAM_SIZE) return true;
  const int mtu = mtu_of_route(server);
  if (mtu <= 0) return true;
  const std::optional<std::string> note = fragments_note(size, mtu, server.family() == AF_INET6);
  if (note) std::fprintf(err, "%s: %s\n", name.c_str(), note->c_str());
  return !note;
}

// Whether a socket of the measurement's family can be bound to its source.
bool probe_source(const BurstPlan& measurement) {
  UdpSocket probe(measurement.server_address.family());
  return probe.valid() && probe.bind_to(measurement.source).ok();
}

// The measurement the command line asks for, or nothing where its server or
// source has no address (as told on `out` or `err`).
std::optional<BurstPlan> measurement_of(const ClientCommand& command, const std::string& name,
                                        std::FILE* out, std::FILE* err) {
  BurstPlan measurement;
  if (!resolve_address(command.address, measurement.server_address, command.family)) {
    std::fprintf(out, "Unknown IP address %s\n", printable(command.address).c_str());
    return std::nullopt;
  }
  const int family = measurement.server_address.family();
  if (command.source != nullptr && !resolve_address(command.source, measurement.source, family)) {
    std::fprintf(err, "%s: cannot send from %s: it has no %s address, as the server has\n",
                 name.c_str(), printable(command.source).c_str(),
                 family == AF_INET6 ? "IPv6" : "IPv4");
    return std::nullopt;
  }
  measurement.traffic_class = command.traffic_class.value_or(-1);
  measurement.initial_message = settle_counts(command.threads, command.packets);
  measurement.size = command.size;
  // A search sends single datagrams unless told otherwise: a virtual link
  // (a veth, a container's or a VM's) hands a train on whole, and a shaper
  // behind it queues the train as one packet, which inflates the buffer.
  // Loopback carries no link, and takes a train whole to lumorx's socket,
  // where single datagrams would cost sixteen times the processor time and
  // fill a stock receive queue twenty times sooner.
  measurement.train = command.train.value_or(
      command.sweep && !is_loopback(measurement.server_address) ? 1 : UDP_MAX_SEGMENTS);
  return measurement;
}

// The lines that open every run: where it measures, and how much.
void print_header(std::FILE* out, const BurstPlan& measurement, std::uint16_t port, bool sweep) {
  const InitialMessage& settings = measurement.initial_message;
  std::fprintf(out, "IP address of Server - %s\n", measurement.server_address.text().c_str());
  std::fprintf(out, "UDP port number      - %d\n", port);
  std::fprintf(out, "Number of threads    - %d\n", settings.threads);
  if (sweep) {
    std::fprintf(out, "Number of packets    - searched from %d to %d\n", MIN_PACKETS, MAX_PACKETS);
  } else {
    std::fprintf(out, "Number of packets    - %d\n", settings.packets);
  }
}

// The files a series writes, where the command line names them.
// Whether this system notes each call's send times under its key, tried on
// a socket like the senders'; where it does not, says so on `err`: the
// senders then take their own clock's time before each call.
bool notes_every_send(const BurstPlan& measurement, const std::string& name, std::FILE* err) {
  UdpSocket probe(measurement.server_address.family());
  const Status status = note_call_stamps(probe, measurement.server_address);
  if (status.ok()) return true;
  std::fprintf(err,
               "%s: this system does not note when each datagram leaves (%s): the send times "
               "are this program's clock before each call (clock: user), and the delay counts "
               "this host's own queue as the path's\n",
               name.c_str(), status.text().c_str());
  return false;
}

struct Outputs {
  ResultsFile* results;
  ReplacedFile* plot;
};

// Bursts that wait for their results: one, a repeated one or a search.
int run_series(const ClientCommand& command, const BurstPlan& measurement, UdpSocket& announcer,
               const Outputs& outputs, const std::string& name, std::FILE* out, std::FILE* err) {
  Series series;
  series.name = name;
  series.measurement = measurement;
  series.announcer = &announcer;
  series.wait = command.wait.value_or(DEFAULT_WAIT);
  series.results = outputs.results;
  series.results_path = command.results;
  series.plot = outputs.plot;
  series.plot_path = command.plot;
  series.out = out;
  series.err = err;
  SenderRooms rooms;
  series.rooms = &rooms;
  series.gap = command.gap;
  int status = 0;
  if (command.sweep) {
    series.repeats = command.repeat.value_or(DEFAULT_SEARCHES);
    status = run_sweep(series);
  } else if (command.repeat) {
    series.repeats = *command.repeat;
    status = run_repeat(series);
  } else {
    status = run_waiting_burst(series);
  }
  // Results asked for and none recorded (a full disk, say, as the line on
  // standard error said) is not a run that did what it was asked.
  if (status == 0 && outputs.results != nullptr && outputs.results->written() == 0) {
    status = EXIT_FAILED;
  }
  return status;
}

}  // namespace

InitialMessage settle_counts(const char* threads, const char* packets) {
  return {settle(threads, MIN_THREADS, MAX_THREADS, DEFAULT_THREADS),
          settle(packets, MIN_PACKETS, MAX_PACKETS, DEFAULT_PACKETS)};
}

int run_client(int argc, char** argv, std::FILE* out, std::FILE* err) {
  // Shown on the console in every usage, help and error line: escaped.
  const std::string name = printable_name(
      program_name(argc > 0 ? argv[0] : "", system_lead_byte_ranges()), system_lead_byte_ranges());
  const ClientCommand command = read_client_command(argc, argv, name);
  if (const std::optional<int> status =
          answer_without_running(command.action, "lumotx", command.error, out, err,
                                 [&](bool options) { print_client_usage(out, name, options); })) {
    return *status;
  }
  // The key first: a run that cannot use it must not start without it.
  SharedKey key;
  if (!command.key_file.empty()) {
    std::string why;
    std::optional<SharedKey> read = read_key_file(command.key_file, &why);
    if (!read) {
      std::fprintf(err, "%s: cannot use the key file %s: %s\n", name.c_str(),
                   printable(command.key_file).c_str(), why.c_str());
      return EXIT_FAILED;
    }
    key = std::move(*read);
  }
  std::optional<BurstPlan> resolved = measurement_of(command, name, out, err);
  if (!resolved) return EXIT_FAILED;
  BurstPlan& measurement = *resolved;
  measurement.key = key.view();
  const std::uint16_t port = command.port;
  const InitialMessage& settings = measurement.initial_message;

  // The results go somewhere safe, or the run does not start.
  ResultsFile results;
  if (!command.results.empty()) {
    if (const Status opened = results.open(command.results); !opened.ok()) {
      std::fprintf(err, "%s: cannot append results to %s: %s\n", name.c_str(),
                   printable(command.results).c_str(), opened.text().c_str());
      return EXIT_FAILED;
    }
  }

  // The picture goes somewhere safe too.
  ReplacedFile plot;
  if (!command.plot.empty()) {
    if (const Status opened = plot.open(command.plot); !opened.ok()) {
      results.discard();
      std::fprintf(err, "%s: cannot draw the search in %s: %s\n", name.c_str(),
                   printable(command.plot).c_str(), opened.text().c_str());
      return EXIT_FAILED;
    }
  }

  print_header(out, measurement, port, command.sweep);

  measurement.server_address = measurement.server_address.with_port(port);
  measurement.route_device =
      route_device(measurement.server_address, measurement.source).value_or(0);
  measurement.segments_fit =
      note_fragments(measurement.server_address, measurement.size, name, err);
  measurement.route_mtu = mtu_of_route(measurement.server_address);
  // A burst that waits for its result keeps the announcement's socket,
  // connected to the server, for the result that comes back to it.
  const bool waits = command.wait || command.repeat || command.sweep || !command.results.empty() ||
                     command.queueing_delay;
  UdpSocket announcer(measurement.server_address.family());
  // The announcement goes as the burst does; what the system refuses stops
  // the run before anything is sent. (A socket that could not be opened is
  // a datagram that could not be sent, told as such.)
  if (const Status error = announcer.valid() ? prepare_socket(announcer, measurement) : Status();
      !error.ok()) {
    results.discard();
    if (measurement.source.family() != AF_UNSPEC && !probe_source(measurement)) {
      std::fprintf(err, "%s: cannot send from %s: %s\n", name.c_str(),
                   printable(command.source).c_str(), error.text().c_str());
    } else {
      std::fprintf(err, "%s: the system refuses traffic class %s: %s\n", name.c_str(),
                   traffic_class_text(measurement.traffic_class).c_str(), error.text().c_str());
    }
    return EXIT_FAILED;
  }
  // Where the system cannot report them, the host's counters tell.
  (void)announcer.report_errors();
  // A result's time of arrival tells one sent before the burst had left.
  (void)announcer.enable_arrival_times();
  measurement.note_every_send = command.queueing_delay;
  measurement.user_clock = command.queueing_delay && !notes_every_send(measurement, name, err);
  if (waits) {
    // Unconnected where the system refuses: the result is then told from
    // others by its burst's identity alone.
    (void)announcer.connect(measurement.server_address);
    const Outputs outputs{command.results.empty() ? nullptr : &results,
                          command.plot.empty() ? nullptr : &plot};
    return run_series(command, measurement, announcer, outputs, name, out, err);
  }
  SenderRooms rooms;
  // A keyed announcement carries an identity, waited for or not.
  if (key.given()) measurement.burst_identity = new_burst_identity();
  const BurstOutcome burst = run_burst(announcer, measurement, rooms);
  announcer.close();
  std::fflush(out);
  note_sender_host(burst, name, err);
  return note_unsent(burst, settings, name, err) ? EXIT_FAILED : 0;
}

}  // namespace lumo
