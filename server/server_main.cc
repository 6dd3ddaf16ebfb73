// lumorx: the measuring server.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/code_page.h"
#include "common/console.h"
#include "common/udp_socket.h"
#include "server/loss_map.h"
#include "server/measuring_loop.h"
#include "server/privileges.h"
#include "server/receive_queue.h"
#include "server/results_file.h"
#include "server/server_options.h"
#include "server/server_socket.h"
#include "server/stop_signals.h"

namespace {

// The path of this program's file, for the commands the queue note gives.
std::string own_path(const char* fallback) {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : fallback;
}

// Reports what could not be done, with the system's reason.
int cannot(const std::string& name, const std::string& what) {
  const int reason = errno;
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s: %s\n", name.c_str(), what.c_str(), std::strerror(reason));
  return lumo::EXIT_FAILED;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lumo;
  setup_standard_output();
  const std::string name = program_name(argc > 0 ? argv[0] : "", system_lead_byte_ranges());
  const ServerCommand command = read_server_command(argc, argv, name);
  if (const std::optional<int> status = answer_without_running(
          command.action, "lumorx", command.error, stdout, stderr,
          [&](bool options) { print_server_usage(stdout, name, options); })) {
    return *status;
  }
  // The files come first: one that cannot be opened ends the run before
  // anything is printed or bound.
  ResultsFile results;
  if (!command.results.empty() && !results.open(command.results)) {
    return cannot(name, "cannot append results to " + command.results);
  }
  LossMapFile loss_map;
  if (!command.loss_map.empty() && !loss_map.open(command.loss_map)) {
    return cannot(name, "cannot write the loss map " + command.loss_map);
  }
  const int stop_fd = install_stop_handlers();

  std::printf("UDP port number - %d\n\n", command.port);
  std::printf("To stop Server press Ctrl-C or Ctrl-Break\n");

  UdpSocket socket = open_server_socket(command.port);
  if (!socket.valid()) {
    return cannot(name, "cannot receive on UDP port " + std::to_string(command.port));
  }
  // Trains of datagrams that the stack coalesced take one place in the queue.
  socket.enable_coalesced_reads();
  // The privilege serves the queue's size alone and is gone before the
  // first datagram is read.
  raise_queue_privilege();
  const long capacity = size_receive_queue(socket);
  if (!drop_all_privileges()) return cannot(name, "cannot give up its privileges");
  warn_about_small_queue(capacity, own_path(argv[0]), stderr);

  LoopSettings settings;
  settings.stop_fd = stop_fd;
  settings.idle = command.idle;
  // The status line of a phase that waits is for a person at a terminal.
  if (::isatty(STDERR_FILENO)) settings.progress = stderr;
  if (!command.results.empty() || !command.loss_map.empty()) {
    settings.record_times = !command.results.empty();
    settings.on_measured = [&](const Measured& measured) {
      if (!command.results.empty()) results.append(measured, command.port);
      if (!command.loss_map.empty() && !loss_map.replace(measured)) {
        std::fprintf(stderr, "%s: cannot replace the loss map %s: %s\n", name.c_str(),
                     command.loss_map.c_str(), std::strerror(errno));
      }
    };
  }
  run_measuring_loop(socket, settings, stop_requested, stdout, stderr);
  return 0;
}
