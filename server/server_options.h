// The command line of lumorx: its usage screen, its options and the port.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace lumo {

/// What lumorx is asked to do.
struct ServerCommand {
  enum class Action {
    usage,    // no port: the usage screen, exit status 2
    help,     // --help or -h: the usage screen and the options, exit status 0
    version,  // --version, exit status 0
    refuse,   // a command line that cannot be used: `error`, exit status 2
    run,
  };
  Action action = Action::usage;
  std::string error;
  std::uint16_t port = 0;
};

/// Reads the command line; `name` is the program's name for messages.
ServerCommand read_server_command(int argc, char** argv, const std::string& name);

/// The usage screen, and with `options` the "Options:" section after it.
void print_server_usage(std::FILE* out, const std::string& name, bool options = false);

}  // namespace lumo
