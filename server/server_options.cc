#include "server/server_options.h"

#include "common/console.h"
#include "common/options.h"

namespace lumo {

ServerCommand read_server_command(int argc, char** argv, const std::string& name) {
  const CommandLine line = read_command_line(argc, argv, name);
  ServerCommand command;
  if (!line.error.empty()) {
    command.action = ProgramAction::refuse;
    command.error = line.error;
  } else if (line.help) {
    command.action = ProgramAction::help;
  } else if (line.version) {
    command.action = ProgramAction::version;
  } else if (line.first_positional < argc) {
    // Only the first positional argument is used.
    const char* argument = argv[line.first_positional];
    command.port = parse_port(argument);
    if (command.port == 0) {
      command.action = ProgramAction::refuse;
      command.error = port_zero_error(name, argument);
    } else {
      command.action = ProgramAction::run;
    }
  }
  return command;
}

void print_server_usage(std::FILE* out, const std::string& name, bool options) {
  std::fprintf(out, "%s - Lumo Measuring Server\n\n", name.c_str());
  std::fprintf(out, "Syntax:\n");
  std::fprintf(out, "  %s <Port>\n\n", name.c_str());
  std::fprintf(out, "Here:\n");
  std::fprintf(out, "  Port - UDP port number.\n");
  if (options) std::fputs(options_help().c_str(), out);
}

}  // namespace lumo
