// The command line of lumotx: its usage screen, its options and its
// positional arguments.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>

#include "common/datagram.h"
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
  /// --wait[=SECONDS]: how long to wait for lumorx's result after the
  /// burst; --repeat, --sweep and --results wait DEFAULT_WAIT without it.
  std::optional<std::chrono::seconds> wait;
  /// --size=BYTES: the bytes of every test datagram.
  std::int32_t size = DATAGRAM_SIZE;
  /// --train=N: the datagrams handed to the stack a call, where given.
  std::optional<int> train;
  /// --repeat=K: the burst K times (a sweep: the whole search K times).
  std::optional<int> repeat;
  /// --gap=SECONDS: the pause between two bursts of a series.
  std::optional<std::chrono::milliseconds> gap;
  /// --sweep: the back-to-back search over the packets per thread.
  bool sweep = false;
  /// --queueing-delay: every datagram's send time, for lumorx to ask for.
  bool queueing_delay = false;
  /// --results=FILE: one JSON object per burst, and one for the series.
  std::string results;
  /// --plot=FILE.svg, with --sweep: the picture of the search.
  std::string plot;
  /// --tos=VALUE or --dscp=NAME: the TOS byte or traffic class to send with.
  std::optional<int> traffic_class;
  /// --source=ADDRESS: the local address to send from, or nullptr.
  const char* source = nullptr;
  /// --key-file=FILE: the key shared with lumorx, or empty.
  std::string key_file;
  /// --ipv4 or --ipv6: the only family to use (AF_UNSPEC: either).
  int family = 0;
};

/// How long --wait waits without a value.
inline constexpr std::chrono::seconds DEFAULT_WAIT{30};
/// The most bursts of --repeat.
inline constexpr int MOST_REPEATS = 1000;
/// The repeats of a search without --repeat.
inline constexpr int DEFAULT_SEARCHES = 5;
/// The pause between bursts of --repeat without --gap, so that the path's
/// queues drain. A search pauses as each trial needs (rest_after).
inline constexpr std::chrono::milliseconds DEFAULT_GAP{500};

/// Reads the command line; `name` is the program's name for messages.
ClientCommand read_client_command(int argc, char** argv, const std::string& name);

/// The usage screen, and with `options` the "Options:" section after it.
void print_client_usage(std::FILE* out, const std::string& name, bool options = false);

/// The options of lumotx, as --help lists them.
std::span<const ValueOption> client_options();

}  // namespace lumo
