// The command line of lumorx: its usage screen, its options and the port.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/options.h"

namespace lumo {

/// What lumorx is asked to do.
struct ServerCommand {
  ProgramAction action = ProgramAction::usage;
  std::string error;
  std::uint16_t port = 0;
};

/// Reads the command line; `name` is the program's name for messages.
ServerCommand read_server_command(int argc, char** argv, const std::string& name);

/// The usage screen, and with `options` the "Options:" section after it.
void print_server_usage(std::FILE* out, const std::string& name, bool options = false);

}  // namespace lumo
