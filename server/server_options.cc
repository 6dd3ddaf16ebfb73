/*
 * Turns the server's command line into a ServerCommand and prints its usage screen. One option
 * table feeds the parser, the help text and the accessor near the end, so these agree on which
 * options exist. Reading goes in stages: the line is split, the server's own options are checked,
 * then the choices that read_shared_choices handles, and the port last. The first refusal ends the
 * reading, so a command line with several mistakes reports one of them.
 */
#include "server/server_options.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "common/console.h"
#include "common/option_values.h"
#include "common/options.h"
#include "common/socket_headers.h"

namespace lumo {
namespace {

// The names must match the strings that read_server_command looks up; an entry added here alone
// would be accepted and have no effect. The family is the exception: it arrives through
// read_shared_choices. An entry marked Takes::nothing is a flag, read by its presence.
constexpr ValueOption SERVER_OPTIONS[] = {
    {"idle", "SECONDS",
     "End a measurement when nothing has arrived\n"
     "for SECONDS (0.1 or more, decimals allowed);\n"
     "what it had left counts as lost.\n"
     "Without it each missing datagram costs a\n"
     "second, so a lossy path reports late: 2% of\n"
     "100 x 10000 after about 5.5 hours."},
    {"results", "FILE",
     "Append each measurement to FILE as one JSON\n"
     "object a line: its counts, copies, rejects,\n"
     "host drops, times, and where it lost."},
    {"loss-map", "FILE.svg",
     "After each measurement, replace FILE.svg with\n"
     "a picture of where it lost: a row a thread."},
    {"reply", "",
     "After each measurement, send its counts back\n"
     "to where its announcement came from, for\n"
     "lumotx --wait (0.3 or later): one datagram no\n"
     "longer than the announcement, which must be at\n"
     "least as long.",
     Takes::nothing},
    {"key-file", "FILE",
     "Share the key in FILE with lumotx --key-file:\n"
     "take only announcements that carry its keyed\n"
     "hash, and reply with results that carry it."},
    {"bind", "ADDRESS",
     "Listen on this one IPv4 or IPv6 address (or\n"
     "name) instead of every address."},
    {"only-announcer", "",
     "Reject test datagrams from any host but the\n"
     "one that announced the measurement.",
     Takes::nothing},
    {"allow", "PREFIX",
     "Take announcements and test datagrams only\n"
     "from PREFIX (10.0.0.0/8, ::1/128, an address;\n"
     "repeatable). Not a firewall: the rest still\n"
     "reaches the host, and is ignored."},
    {"readers", "N",
     "Read with N sockets on the port, a thread\n"
     "each (1 to the number of processors; 1 by\n"
     "default): for datagrams that arrive singly\n"
     "from many processors faster than one socket\n"
     "takes them. Each thread's datagrams go to\n"
     "one reader; the counts are the same."},
    {"ipv4", "", "Listen on IPv4 addresses only.", Takes::nothing},
    {"ipv6", "", "Listen on IPv6 addresses only.", Takes::nothing},
};

}  // namespace

ServerCommand read_server_command(int argc, char** argv, const std::string& name) {
  const CommandLine line = read_command_line(argc, argv, name, SERVER_OPTIONS);
  ServerCommand command;
  const auto refuse = [&command](const std::string& error) { return refused(command, error); };
  if (!line.error.empty()) return refuse(line.error);
  // A null from value_of means the option was not given, and command.idle then stays empty.
  // --idle=0.1 gives 100 ms, which is exactly LEAST_IDLE and so the smallest value accepted.
  if (const char* idle = line.value_of("idle")) {
    command.idle = parse_decimal_seconds(idle, LEAST_IDLE);
    if (!command.idle) return refuse(decimal_seconds_refusal(name, "idle", idle, LEAST_IDLE));
  }
  const char* results = line.value_of("results");
  const char* loss_map = line.value_of("loss-map");
  // An empty name is refused because an empty string in the command stands for an option that was
  // not given; letting it through would silently drop the output that was asked for.
  if ((results != nullptr && *results == '\0') || (loss_map != nullptr && *loss_map == '\0')) {
    return refuse(name + ": --results and --loss-map take the name of a file");
  }
  if (results != nullptr) command.results = results;
  if (loss_map != nullptr) command.loss_map = loss_map;
  command.reply = line.value_of("reply") != nullptr;
  if (const char* bind = line.value_of("bind")) {
    if (*bind == '\0') return refuse(name + ": --bind takes a local address");
    command.bind = bind;
  }
  if (const char* key_file = line.value_of("key-file")) {
    if (*key_file == '\0') return refuse(name + ": --key-file takes the name of a file");
    command.key_file = key_file;
  }
  command.only_announcer = line.value_of("only-announcer") != nullptr;
  if (const char* readers = line.value_of("readers")) {
    const long most = most_readers();
    // The upper bound depends on the machine: with 8 processors --readers=8 is taken and
    // --readers=9 is refused, with the range 1 to 8 passed on for the message.
    const std::optional<long> count = parse_whole_number(readers, 1, most);
    if (!count) return refuse(whole_number_refusal(name, "readers", readers, 1, most));
    command.readers = static_cast<int>(*count);
  }
  // --allow may be repeated, so this walks the whole list of values instead of asking value_of for
  // one. Prefixes are kept in the order given, and one bad prefix refuses the whole command.
  for (const auto& [option, value] : line.values) {
    if (option != "allow") continue;
    std::string why;
    const std::optional<Prefix> prefix = parse_prefix(std::string(value), &why);
    // A failed parse that fills in a reason is reported with that reason; one that leaves it empty
    // gets the general description of the syntax below.
    if (!prefix && !why.empty()) {
      std::string refusal = name + ": --allow=";
      refusal += printable(value);
      refusal += " is refused: ";
      refusal += why;
      return refuse(refusal);
    }
    if (!prefix) {
      return refuse(name +
                    ": --allow takes an IPv4 or IPv6 prefix (10.0.0.0/8, ::1/128) or "
                    "address, not '" +
                    printable(value) + "'");
    }
    command.allow.push_back(*prefix);
  }
  const SharedChoices shared = read_shared_choices(line, name);
  if (!shared.error.empty()) return refuse(shared.error);
  command.family = shared.family;
  // An answer from the shared choices wins over a port argument, which is then not even parsed.
  // With neither, the action keeps its default, usage, and the error stays empty.
  if (shared.answer) {
    command.action = *shared.answer;
  } else if (!line.positional.empty()) {
    // Only the first positional argument is used.
    const char* argument = line.positional.front();
    command.port = parse_port(argument);
    // Port 0 doubles as the sign of an unusable argument, so it can never reach the run action.
    if (command.port == 0) return refuse(port_zero_error(name, argument));
    command.action = ProgramAction::run;
  }
  return command;
}

void print_server_usage(std::FILE* out, const std::string& name, bool options) {
  std::fprintf(out, "%s - Lumo Measuring Server\n\n", name.c_str());
  std::fprintf(out, "Syntax:\n");
  std::fprintf(out, "  %s <Port>\n\n", name.c_str());
  std::fprintf(out, "Here:\n");
  std::fprintf(out, "  Port - UDP port number.\n");
  // The help is written with fputs because it is text and not a format: the entry for idle
  // contains "2% of", which fprintf would read as a conversion.
  if (options) std::fputs(options_help(SERVER_OPTIONS).c_str(), out);
}

std::span<const ValueOption> server_options() { return SERVER_OPTIONS; }

// hardware_concurrency may return 0 when the count is unknown; the floor of 1 keeps the range for
// --readers from being empty.
long most_readers() { return std::max(1L, static_cast<long>(std::thread::hardware_concurrency())); }

}  // namespace lumo
