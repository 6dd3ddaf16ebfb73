// The command line of lumotx: its usage screen, its options and its
// positional arguments.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "common/options.h"

namespace lumo {

/// What lumotx is asked to do.
struct ClientCommand {
  ProgramAction action = ProgramAction::usage;
  std::string error;
  const char* address = nullptr;
  std::uint16_t port = 0;
  /// The optional counts as given, or nullptr.
  const char* threads = nullptr;
  const char* packets = nullptr;
  /// --wait[=SECONDS]: how long to wait for lumorx's result after the burst.
  std::optional<std::chrono::seconds> wait;
};

/// How long --wait waits without a value.
inline constexpr std::chrono::seconds DEFAULT_WAIT{30};

/// Reads the command line; `name` is the program's name for messages.
ClientCommand read_client_command(int argc, char** argv, const std::string& name);

/// The usage screen, and with `options` the "Options:" section after it.
void print_client_usage(std::FILE* out, const std::string& name, bool options = false);

}  // namespace lumo
