// lumorx: the measuring server.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/code_page.h"
#include "common/console.h"
#include "common/udp_socket.h"
#include "server/measuring_loop.h"
#include "server/receive_queue.h"
#include "server/stop_signals.h"

namespace {

void print_usage(const std::string& name) {
  std::printf("%s - Lumo Measuring Server\n\n", name.c_str());
  std::printf("Syntax:\n");
  std::printf("  %s <Port>\n\n", name.c_str());
  std::printf("Here:\n");
  std::printf("  Port - UDP port number.\n");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lumo;
  setup_standard_output();
  const std::string name = program_name(argc > 0 ? argv[0] : "", system_lead_byte_ranges());
  if (argc < 2) {
    print_usage(name);
    return EXIT_USAGE;
  }
  const std::uint16_t port = parse_port(argv[1]);
  const sigset_t wait_mask = install_stop_handlers();

  std::printf("UDP port number - %d\n\n", port);
  std::printf("To stop Server press Ctrl-C or Ctrl-Break\n");

  UdpSocket socket;
  if (!socket.valid() || !socket.bind(port)) {
    const int reason = errno;
    std::fflush(stdout);
    std::fprintf(stderr, "%s: cannot receive on UDP port %d: %s\n", name.c_str(), port,
                 std::strerror(reason));
    return EXIT_FAILED;
  }
  warn_about_small_queue(size_receive_queue(socket), stderr);

  LoopSettings settings;
  settings.wait_mask = &wait_mask;
  run_measuring_loop(socket, settings, stop_requested, stdout, stderr);
  return 0;
}
