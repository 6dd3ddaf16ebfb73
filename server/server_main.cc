// lumorx: the measuring server.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "common/address_lookup.h"
#include "common/code_page.h"
#include "common/console.h"
#include "common/descriptors.h"
#include "common/key_file.h"
#include "common/udp_socket.h"
#include "server/measured_outputs.h"
#include "server/measuring_loop.h"
#include "server/own_path.h"
#include "server/privileges.h"
#include "server/queue_charge.h"
#include "server/queue_keeper.h"
#include "server/queue_size.h"
#include "server/receive_queue.h"
#include "server/server_options.h"
#include "server/server_socket.h"
#include "server/stop_signals.h"
#include "server/udp_counters.h"

namespace {

// Reports what could not be done, and why.
int cannot(const std::string& name, const std::string& what, const std::string& why) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s: %s\n", name.c_str(), lumo::printable(what).c_str(), why.c_str());
  return lumo::EXIT_FAILED;
}

// Every socket of `sockets`: the dual-stack one and the IPv4 one first.
std::vector<lumo::UdpSocket*> every_socket(lumo::ServerSockets& sockets) {
  std::vector<lumo::UdpSocket*> every{&sockets.dual_stack, &sockets.ipv4};
  for (lumo::UdpSocket& more : sockets.more_dual_stack) every.push_back(&more);
  for (lumo::UdpSocket& more : sockets.more_ipv4) every.push_back(&more);
  return every;
}

// Gives each reader's queue what it holds while lumorx waits (each burst
// gets its own size while it is read) and warns where the queue is limited
// below the largest burst. Returns what one datagram costs the queue.
long size_waiting_queues(const std::vector<lumo::UdpSocket>& readers, lumo::QueueKeeper& queue,
                         long capacity, const char* program) {
  using namespace lumo;
  const std::optional<QueueCharge> charge = measure_queue_charge();
  const long queue_charge = std::max(charge ? charge->single : 0, QUEUED_DATAGRAM_BYTES);
  for (const UdpSocket& reader : readers) {
    queue.ask(reader, queue_ask(0, DATAGRAM_SIZE, queue_charge));
  }
  warn_about_small_queue(capacity, capacity < LARGEST_BURST ? charge : std::nullopt,
                         own_path(program), stderr);
  return queue_charge;
}

// How the loop waits, sizes its queue and whom it measures, from the
// command line; the outputs are wired apart.
lumo::LoopSettings loop_settings(const lumo::ServerCommand& command, lumo::SocketHandle stop_fd,
                                 lumo::QueueKeeper& queue, long queue_charge,
                                 std::string queue_hint) {
  lumo::LoopSettings settings;
  settings.times.stop_fd = stop_fd;
  settings.times.idle = command.idle;
  settings.queue.hint = std::move(queue_hint);
  settings.admission.only_announcer = command.only_announcer;
  settings.queue.keeper = &queue;
  settings.queue.charge = queue_charge;
  settings.queue.host_bytes = lumo::read_udp_memory_pressure().value_or(0);
  settings.admission.allow = lumo::AllowList(command.allow);
  // The status line of a phase that waits is for a person at a terminal.
  if (::isatty(STDERR_FILENO)) settings.report.progress = stderr;
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lumo;
  open_missing_standard_descriptors();
  setup_standard_output();
  // Shown on the console in every usage, help and error line: escaped.
  const std::string name = printable_name(
      program_name(argc > 0 ? argv[0] : "", system_lead_byte_ranges()), system_lead_byte_ranges());
  const ServerCommand command = read_server_command(argc, argv, name);
  if (const std::optional<int> status = answer_without_running(
          command.action, "lumorx", command.error, stdout, stderr,
          [&](bool options) { print_server_usage(stdout, name, options); })) {
    return *status;
  }
  // The sockets are set up first, while the queue's privilege is held; then
  // every privilege is given up but the one that binds a low port, and the
  // files are checked with the rights of every later write, before anything
  // is printed or the port is taken.
  ListenOn listen_on{command.family, std::nullopt};
  if (!command.bind.empty()) {
    SocketAddress local;
    if (!resolve_address(command.bind.c_str(), local, command.family)) {
      return cannot(
          name, "cannot listen on " + command.bind,
          command.family == AF_UNSPEC ? "no such address" : "it has no address of that family");
    }
    // A v4-mapped address names an IPv4 one, which the IPv4 socket takes.
    if (unmapped(local).family() != local.family()) {
      if (command.family == AF_INET6) {
        return cannot(name, "cannot listen on " + command.bind,
                      "a v4-mapped address names an IPv4 one, which --ipv6 leaves out: give "
                      "--ipv4, or neither");
      }
      local = unmapped(local);
    }
    listen_on.address = local;
  }
  ServerSockets sockets = make_server_sockets(listen_on, {}, command.readers);
  if (command.readers > 1 && sockets.more_dual_stack.empty() && sockets.more_ipv4.empty()) {
    std::fprintf(stderr, "%s: reads with one socket: this system cannot share a port\n",
                 name.c_str());
  }
  // The results and the loss map count the traffic classes.
  const bool classes = !command.results.empty() || !command.loss_map.empty();
  const std::vector<UdpSocket*> every = every_socket(sockets);
  for (UdpSocket* socket : every) prepare_for_bursts(*socket, classes);
  raise_queue_privilege();
  // What the queue can be given for a burst; the keeper, where this process
  // may exceed net.core.rmem_max, gives it.
  const long dual_stack_capacity = size_receive_queue(sockets.dual_stack);
  const long ipv4_capacity = size_receive_queue(sockets.ipv4);
  std::vector<SocketHandle> handles;
  for (UdpSocket* socket : every) {
    if (socket != &sockets.dual_stack && socket != &sockets.ipv4) size_receive_queue(*socket);
    handles.push_back(socket->fd());
  }
  QueueKeeper queue;
  queue.start(handles);
  if (const Status dropped = drop_privileges_but_binding(); !dropped.ok()) {
    return cannot(name, "cannot give up its privileges", dropped.text());
  }
  // Read with the rights of the user who runs lumorx.
  SharedKey key;
  if (!command.key_file.empty()) {
    std::string why;
    std::optional<SharedKey> read = read_key_file(command.key_file, &why);
    if (!read) return cannot(name, "cannot use the key file " + command.key_file, why);
    key = std::move(*read);
  }
  MeasuredOutputs outputs(command, key.view(), name, stderr);
  if (const std::optional<OutputFailure> failure = outputs.open()) {
    return cannot(name, failure->what, failure->why);
  }
  const Result<SocketHandle> stop_handlers = install_stop_handlers();
  if (!stop_handlers.ok()) {
    outputs.discard();
    return cannot(name, "cannot install its stop handlers", stop_handlers.status().text());
  }
  const SocketHandle stop_fd = stop_handlers.value();

  std::printf("UDP port number - %d\n\n", command.port);
  std::printf("To stop Server press Ctrl-C or Ctrl-Break\n");

  Result<std::vector<UdpSocket>> bound = bind_readers(sockets, command.port, listen_on);
  if (!bound.ok()) {
    outputs.discard();
    return cannot(name, "cannot receive on UDP port " + std::to_string(command.port),
                  bound.status().text());
  }
  std::vector<UdpSocket> readers = std::move(bound).value();
  UdpSocket& socket = readers.front();
  if (const Status dropped = drop_all_privileges(); !dropped.ok()) {
    outputs.discard();
    return cannot(name, "cannot give up its privileges", dropped.text());
  }
  queue.keep_only(readers);
  const long capacity = socket.family() == AF_INET6 ? dual_stack_capacity : ipv4_capacity;
  const long queue_charge = size_waiting_queues(readers, queue, capacity, argv[0]);

  LoopSettings settings = loop_settings(command, stop_fd, queue, queue_charge,
                                        queue_hint(capacity, lumo::own_path(argv[0])));
  settings.admission.key = key.view();
  if (outputs.any()) {
    settings.report.record_times = outputs.record_times();
    // The spread on the wire, not that of the reads, which lag behind it.
    if (settings.report.record_times) {
      // Where the system notes none, the record says so.
      bool noted = true;
      for (const UdpSocket& reader : readers) noted = reader.enable_arrival_times().ok() && noted;
      // The queueing delay needs every arrival's time, and a reply to ask.
      settings.report.asks_send_times = command.reply && noted;
    }
    settings.report.on_measured = [&](const Measured& measured) {
      outputs.write(socket, measured);
    };
  }
  ReaderGroup group(readers);
  if (!group.started()) {
    outputs.discard();
    return cannot(name, "cannot start its readers", group.start_error().text());
  }
  run_measuring_loop(readers, group, settings, stop_requested, stdout, stderr);
  return 0;
}
