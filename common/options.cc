/*
 * Turns argv into options and positional arguments, and supplies the text and exit statuses of the
 * cases that end without a run. read_command_line fills a CommandLine whose views and pointers
 * lead into argv and the option table, so the text of both has to outlive it. read_shared_choices
 * asks that CommandLine for the address family and for help or version, and answer_without_running
 * carries out the action chosen. Refusals travel as text in `error` fields until they are printed
 * there.
 */
#include "common/options.h"

#include <algorithm>
#include <climits>

#include "common/console.h"
#include "common/option_values.h"
#include "common/socket_headers.h"

namespace lumo {

// Runs through all the values without stopping at a match, which lets the last one win. An option
// given without a value yields a pointer to empty text, not nullptr, so comparing with nullptr
// tells whether it was given.
const char* CommandLine::value_of(std::string_view name) const {
  const char* found = nullptr;
  for (const auto& [option, value] : values) {
    if (option == name) found = value.data();
  }
  return found;
}

CommandLine read_command_line(int argc, char** argv, const std::string& program,
                              std::span<const ValueOption> value_options) {
  CommandLine line;
  bool options_ended = false;
  for (int at = 1; at < argc; ++at) {
    const std::string_view argument = argv[at];
    // Options may stand anywhere; "--" ends them, and everything after it
    // is positional.
    if (options_ended || (argument != "-h" && !argument.starts_with("--"))) {
      line.positional.push_back(argv[at]);
      continue;
    }
    if (argument == "-h") {
      line.help = true;
      continue;
    }
    if (argument == "--") {
      options_ended = true;
      continue;
    }
    const std::string_view body = argument.substr(2);
    // The first '=' splits the argument, so a value may hold more of them: "--name=a=b" gives the
    // name "name" and the value "a=b". Without one, the whole body is the name.
    const std::size_t equals = body.find('=');
    const std::string_view name = body.substr(0, equals);
    // The bare form alone counts here: "--help=1" goes on to the table below and is unknown unless
    // the table lists it.
    if (equals == std::string_view::npos && name == "help") {
      line.help = true;
      continue;
    }
    if (equals == std::string_view::npos && name == "version") {
      line.version = true;
      continue;
    }
    bool known = false;
    for (const ValueOption& option : value_options) {
      if (option.name != name) continue;
      known = true;
      if (equals == std::string_view::npos && option.takes == Takes::value) {
        line.error = program + ": option '--" + std::string(name) + "' needs a value (--" +
                     std::string(name) + "=" + std::string(option.value_name) + ")";
      } else if (equals != std::string_view::npos && option.takes == Takes::nothing) {
        line.error = program + ": option '--" + std::string(name) + "' takes no value";
      } else {
        // The value runs to the end of the argument, so it is zero-terminated;
        // without one it is the empty text at that end.
        line.values.emplace_back(option.name, equals == std::string_view::npos
                                                  ? body.substr(body.size())
                                                  : body.substr(equals + 1));
      }
    }
    if (!known) {
      line.error = program + ": unknown option '" + std::string(argument) + "' (see --help)";
    }
    // What was read before the error stays in `line`, help and version included, so a caller has
    // to check `error` itself.
    if (!line.error.empty()) break;
  }
  return line;
}

std::optional<std::chrono::seconds> parse_whole_seconds(const char* text) {
  // The upper bound keeps the count within an int even where long is wider.
  const std::optional<long> value = parse_whole_number(text, 1, INT_MAX);
  if (!value) return std::nullopt;
  return std::chrono::seconds{*value};
}

std::string whole_seconds_refusal(const std::string& program, std::string_view option,
                                  const char* value) {
  return program + ": --" + std::string(option) +
         " takes a whole number of seconds, 1 or more, not '" + value + "'";
}

std::string options_help(std::span<const ValueOption> value_options) {
  std::string text = "\nOptions:\n";
  // The descriptions start in one column, past the longest option, their
  // continuation lines too.
  const auto shown = [](const ValueOption& option) {
    std::string name = "--" + std::string(option.name);
    const std::string value = std::string(option.value_name);
    switch (option.takes) {
      case Takes::value:
        return name + "=" + value;
      case Takes::optional_value:
        return name + "[=" + value + "]";
      case Takes::nothing:
        break;
    }
    return name;
  };
  // At least 20, and two more than the longest option: "--interval=SECONDS" has 18 characters and
  // just fits, while one more would move the column to 21.
  std::size_t column = 20;
  for (const ValueOption& option : value_options) {
    column = std::max(column, shown(option).size() + 2);
  }
  const auto entry = [&text, column](std::string option, std::string_view description) {
    option.resize(std::max(option.size() + 1, column), ' ');
    std::string lines(description);
    // The indent is the column plus the 2 spaces put before the option. Each step passes the line
    // end and the spaces just inserted: with a column of 20, a line end at 10 resumes the search
    // at 33.
    for (std::size_t at = 0; (at = lines.find('\n', at)) != std::string::npos;
         at += 1 + 2 + column) {
      lines.insert(at + 1, 2 + column, ' ');
    }
    text += "  " + option + lines + "\n";
  };
  for (const ValueOption& option : value_options) entry(shown(option), option.description);
  entry("-h, --help", "Show this screen and exit.");
  entry("--version", "Show the version and exit.");
  text += "\nOptions may stand anywhere; \"--\" ends them.\n";
  return text;
}

std::optional<int> answer_without_running(ProgramAction action, const char* program,
                                          const std::string& error, std::FILE* out, std::FILE* err,
                                          const std::function<void(bool)>& print_usage) {
  switch (action) {
    case ProgramAction::usage:
      // print_usage is not handed `out`, so the callback itself has to write to the right stream.
      print_usage(false);
      return EXIT_USAGE;
    case ProgramAction::help:
      print_usage(true);
      return 0;
    case ProgramAction::version:
      std::fprintf(out, "%s %s\n", program, LUMO_VERSION);
      return 0;
    case ProgramAction::refuse:
      // The error may quote an argument as the user typed it, so it passes through printable
      // first.
      std::fprintf(err, "%s\n", printable(error).c_str());
      return EXIT_USAGE;
    case ProgramAction::run:
      break;
  }
  return std::nullopt;
}

SharedChoices read_shared_choices(const CommandLine& line, const std::string& program) {
  SharedChoices choices;
  const bool ipv4 = line.value_of("ipv4") != nullptr;
  const bool ipv6 = line.value_of("ipv6") != nullptr;
  if (ipv4 && ipv6) {
    // Returns before `answer` is set, so both families together are refused even beside --help.
    choices.error = program + ": --ipv4 and --ipv6 exclude each other: give one";
    return choices;
  }
  choices.family = ipv4 ? AF_INET : ipv6 ? AF_INET6 : AF_UNSPEC;
  // Help wins where --version was given too.
  if (line.help) {
    choices.answer = ProgramAction::help;
  } else if (line.version) {
    choices.answer = ProgramAction::version;
  }
  return choices;
}

}  // namespace lumo
