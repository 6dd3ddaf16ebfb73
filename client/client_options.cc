#include "client/client_options.h"

#include <utility>

#include "common/console.h"
#include "common/datagram.h"
#include "common/option_values.h"
#include "common/options.h"
#include "common/socket_headers.h"
#include "common/traffic_class.h"
#include "common/udp_socket.h"

namespace lumo {
namespace {

constexpr ValueOption CLIENT_OPTIONS[] = {
    {"wait", "SECONDS",
     "After the burst, wait for lumorx's result (it\n"
     "runs with --reply, version 0.3 or later) for\n"
     "30 s, or SECONDS, and print its counts and the\n"
     "loss.",
     Takes::optional_value},
    {"size", "BYTES",
     "Send test datagrams of BYTES bytes, 24 to\n"
     "65507 (24 by default); past 24 they are zeros."},
    {"train", "N",
     "Hand the stack N datagrams a call, 1 to 64: 1\n"
     "sends single datagrams (in batches), as a wire\n"
     "carries them; by default as many as fit (64 of\n"
     "24 bytes), and 1 for --sweep."},
    {"repeat", "K",
     "Send the burst K times, each with its result,\n"
     "then min / median / max; with --sweep, search\n"
     "K times (5 by default)."},
    {"gap", "SECONDS",
     "Pause between the bursts of --repeat (0.5 s by\n"
     "default, decimals allowed; --sweep: a rest that\n"
     "lets a shaper's bucket refill)."},
    {"sweep", "",
     "Search the largest burst that the path delivers\n"
     "whole: the packets per thread from 1 to 10000,\n"
     "with lumorx --reply --idle=0.2 at the other end.",
     Takes::nothing},
    {"queueing-delay", "",
     "Note when each datagram left, and hand lumorx\n"
     "those times after the burst, so that it\n"
     "measures the queueing delay of every datagram\n"
     "(with --reply); waits as --wait does.",
     Takes::nothing},
    {"plot", "FILE.svg",
     "With --sweep: draw the search in FILE.svg, a\n"
     "point per trial, once it ends."},
    {"results", "FILE",
     "Append one JSON object per burst to FILE, and\n"
     "one for the whole series."},
    {"tos", "VALUE",
     "Send with this IPv4 TOS byte or IPv6 traffic\n"
     "class: 0 to 255, or 0x hex (0xb8)."},
    {"dscp", "NAME",
     "Send with this code point: EF, AF11 ... AF43,\n"
     "CS0 ... CS7 (the TOS byte is DSCP << 2)."},
    {"source", "ADDRESS",
     "Send from this local address (and its\n"
     "interface); the system picks the ports."},
    {"key-file", "FILE",
     "Share the key in FILE with lumorx --key-file:\n"
     "the announcement and the result carry a keyed\n"
     "hash, so that no one on the path can forge or\n"
     "change the result."},
    {"ipv4", "", "Use only IPv4 addresses of a name.", Takes::nothing},
    {"ipv6", "", "Use only IPv6 addresses of a name.", Takes::nothing},
};

}  // namespace

ClientCommand read_client_command(int argc, char** argv, const std::string& name) {
  const CommandLine line = read_command_line(argc, argv, name, CLIENT_OPTIONS);
  ClientCommand command;
  const auto refuse = [&command](const std::string& error) { return refused(command, error); };
  if (!line.error.empty()) return refuse(line.error);
  if (const char* wait = line.value_of("wait")) {
    command.wait = *wait == '\0' ? std::optional(DEFAULT_WAIT) : parse_whole_seconds(wait);
    if (!command.wait) return refuse(whole_seconds_refusal(name, "wait", wait));
  }
  if (const char* size = line.value_of("size")) {
    const std::optional<long> bytes = parse_whole_number(size, DATAGRAM_SIZE, MAX_DATAGRAM_SIZE);
    if (!bytes)
      return refuse(whole_number_refusal(name, "size", size, DATAGRAM_SIZE, MAX_DATAGRAM_SIZE));
    command.size = static_cast<std::int32_t>(*bytes);
  }
  if (const char* train = line.value_of("train")) {
    const std::optional<long> datagrams = parse_whole_number(train, 1, UDP_MAX_SEGMENTS);
    if (!datagrams) return refuse(whole_number_refusal(name, "train", train, 1, UDP_MAX_SEGMENTS));
    command.train = static_cast<int>(*datagrams);
  }
  if (const char* repeat = line.value_of("repeat")) {
    const std::optional<long> times = parse_whole_number(repeat, 1, MOST_REPEATS);
    if (!times) return refuse(whole_number_refusal(name, "repeat", repeat, 1, MOST_REPEATS));
    command.repeat = static_cast<int>(*times);
  }
  if (const char* gap = line.value_of("gap")) {
    command.gap = parse_decimal_seconds(gap, std::chrono::milliseconds{0});
    if (!command.gap)
      return refuse(decimal_seconds_refusal(name, "gap", gap, std::chrono::milliseconds{0}));
  }
  command.sweep = line.value_of("sweep") != nullptr;
  command.queueing_delay = line.value_of("queueing-delay") != nullptr;
  if (const char* plot = line.value_of("plot")) {
    if (*plot == '\0') return refuse(name + ": --plot takes the name of a file");
    if (!command.sweep) return refuse(name + ": --plot draws a search: give it with --sweep");
    command.plot = plot;
  }
  if (const char* results = line.value_of("results")) {
    if (*results == '\0') return refuse(name + ": --results takes the name of a file");
    command.results = results;
  }
  const char* tos = line.value_of("tos");
  const char* dscp = line.value_of("dscp");
  if (tos != nullptr && dscp != nullptr) {
    return refuse(name + ": --tos and --dscp set the same byte: give one of them");
  }
  if (tos != nullptr) {
    command.traffic_class = parse_traffic_class(tos);
    if (!command.traffic_class) {
      return refuse(name + ": --tos takes a byte from 0 to 255, in decimal or 0x hex, not '" +
                    printable(tos) + "'");
    }
  }
  if (dscp != nullptr) {
    command.traffic_class = dscp_by_name(dscp);
    if (!command.traffic_class) {
      return refuse(name +
                    ": --dscp takes a code point's name (EF, AF11 ... AF43, CS0 ... CS7), "
                    "not '" +
                    printable(dscp) + "'");
    }
  }
  if (const char* source = line.value_of("source")) {
    if (*source == '\0') return refuse(name + ": --source takes a local address");
    command.source = source;
  }
  if (const char* key_file = line.value_of("key-file")) {
    if (*key_file == '\0') return refuse(name + ": --key-file takes the name of a file");
    command.key_file = key_file;
  }
  const SharedChoices shared = read_shared_choices(line, name);
  if (!shared.error.empty()) return refuse(shared.error);
  command.family = shared.family;
  if (shared.answer) {
    command.action = *shared.answer;
    return command;
  }
  const std::vector<char*>& positional = line.positional;
  const auto count = positional.size();
  if (count < 2) return command;  // the usage screen
  // Arguments after the fourth are ignored.
  command.address = positional[0];
  command.port = parse_port(positional[1]);
  if (count > 2) command.threads = positional[2];
  if (count > 3) command.packets = positional[3];
  if (command.port == 0) return refuse(port_zero_error(name, positional[1]));
  if (command.sweep && command.packets != nullptr) {
    return refuse(name + ": --sweep searches the packets per thread itself, from " +
                  std::to_string(MIN_PACKETS) + " to " + std::to_string(MAX_PACKETS) +
                  ": give no Packets argument (" + printable(command.packets) + ")");
  }
  command.action = ProgramAction::run;
  return command;
}

// The options flag appends the help built from CLIENT_OPTIONS; without it only the positional
// syntax is printed.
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

// The span views a table with static storage, so it stays valid for the whole run.
std::span<const ValueOption> client_options() { return CLIENT_OPTIONS; }

}  // namespace lumo
