// The command line of lumorx: its usage screen, its options and the port.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/options.h"
#include "server/allow_list.h"

namespace lumo {

/// What lumorx is asked to do.
/// The shortest --idle: a tenth of a second, for searches of many short
/// measurements.
inline constexpr std::chrono::milliseconds LEAST_IDLE{100};

struct ServerCommand {
  ProgramAction action = ProgramAction::usage;
  /// The line for standard error when the command line is refused.
  std::string error;
  std::uint16_t port = 0;
  /// --idle=SECONDS: a reading phase ends when nothing has arrived for so
  /// long (decimal seconds, LEAST_IDLE or more).
  std::optional<std::chrono::milliseconds> idle;
  /// --key-file=FILE: the key shared with lumotx, or empty.
  std::string key_file;
  /// --bind=ADDRESS: the one local address to listen on, or empty.
  std::string bind;
  /// --ipv4 or --ipv6: the one family to listen on (AF_UNSPEC: both).
  int family = 0;
  /// --only-announcer: test datagrams from other hosts are rejected.
  bool only_announcer = false;
  /// --allow=PREFIX, each given: the hosts measurements are taken from.
  std::vector<Prefix> allow;
  /// --results=FILE: a JSON object per measurement is appended to FILE.
  std::string results;
  /// --loss-map=FILE.svg: the loss map of the last measurement.
  std::string loss_map;
  /// --reply: the counts of each measurement go back to its announcer.
  bool reply = false;
  /// --readers=N: the sockets, a reader thread each, that the port is read
  /// with.
  int readers = 1;
};

/// Reads the command line; `name` is the program's name for messages.
ServerCommand read_server_command(int argc, char** argv, const std::string& name);

/// The usage screen, and with `options` the "Options:" section after it.
void print_server_usage(std::FILE* out, const std::string& name, bool options = false);

/// The most readers lumorx reads with: one for each processor.
long most_readers();
/// The options of lumorx, as --help lists them.
std::span<const ValueOption> server_options();

}  // namespace lumo
