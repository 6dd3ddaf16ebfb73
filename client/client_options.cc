#include "client/client_options.h"

#include "common/console.h"
#include "common/datagram.h"
#include "common/options.h"

namespace lumo {
namespace {

const ValueOption CLIENT_OPTIONS[] = {
    {"wait", "SECONDS",
     "After the burst, wait for lumorx's result (it\n"
     "runs with --reply) for 30 s, or SECONDS, and\n"
     "print its counts and the loss.",
     Takes::optional_value},
};

}  // namespace

ClientCommand read_client_command(int argc, char** argv, const std::string& name) {
  const CommandLine line = read_command_line(argc, argv, name, CLIENT_OPTIONS);
  ClientCommand command;
  if (!line.error.empty()) {
    command.action = ProgramAction::refuse;
    command.error = line.error;
    return command;
  }
  if (const char* wait = line.value_of("wait")) {
    command.wait = *wait == '\0' ? std::optional(DEFAULT_WAIT) : parse_whole_seconds(wait);
    if (!command.wait) {
      command.action = ProgramAction::refuse;
      command.error = whole_seconds_refusal(name, "wait", wait);
      return command;
    }
  }
  if (line.help) {
    command.action = ProgramAction::help;
    return command;
  }
  if (line.version) {
    command.action = ProgramAction::version;
    return command;
  }
  char** positional = argv + line.first_positional;
  const int count = argc - line.first_positional;
  if (count < 2) return command;  // the usage screen
  // Arguments after the fourth are ignored.
  command.address = positional[0];
  command.port = parse_port(positional[1]);
  if (count > 2) command.threads = positional[2];
  if (count > 3) command.packets = positional[3];
  if (command.port == 0) {
    command.action = ProgramAction::refuse;
    command.error = port_zero_error(name, positional[1]);
  } else {
    command.action = ProgramAction::run;
  }
  return command;
}

void print_client_usage(std::FILE* out, const std::string& name, bool options) {
  std::fprintf(out, "%s - Lumo Measuring Client\n\n", name.c_str());
  std::fprintf(out, "Syntax:\n");
  std::fprintf(out, "  %s <Address> <Port> [Threads] [Packets]\n\n", name.c_str());
  std::fprintf(out, "Here:\n");
  std::fprintf(out, "  Address - Host name or IP address of Server.\n");
  std::fprintf(out, "  Port    - Server's UDP port number.\n");
  std::fprintf(out, "  Threads - Number of threads sending UDP packets.\n");
  std::fprintf(out, "            Valid range is %d to %d (by default is %d).\n", MIN_THREADS,
               MAX_THREADS, DEFAULT_THREADS);
  std::fprintf(out, "  Packets - Each thread sends number of packets.\n");
  std::fprintf(out, "            Valid range is %d to %d (by default is %d).\n", MIN_PACKETS,
               MAX_PACKETS, DEFAULT_PACKETS);
  if (options) std::fputs(options_help(CLIENT_OPTIONS).c_str(), out);
}

}  // namespace lumo
