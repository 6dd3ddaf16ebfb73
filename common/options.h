// The options both programs take, anywhere among their positional
// arguments: long options only (--name or --name=VALUE), and -h for --help.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumo {

/// What a program's command line asks it to do.
enum class ProgramAction {
  usage,    // too few arguments: the usage screen, exit status 2
  help,     // --help or -h: the usage screen and the options, exit status 0
  version,  // --version, exit status 0
  refuse,   // a command line that cannot be used: one line, exit status 2
  run,
};

/// Whether an option takes a value: --name=VALUE, --name[=VALUE], --name.
enum class Takes { value, optional_value, nothing };

/// A long option of one program.
struct ValueOption {
  std::string_view name;  // without the leading "--"
  std::string_view value_name;
  std::string_view description;  // lines end in "\n", but the last
  Takes takes = Takes::value;
};

/// What the command line asks for before its positional arguments.
struct CommandLine {
  bool help = false;
  bool version = false;
  /// The line for standard error when the options cannot be read; empty
  /// when they can.
  std::string error;
  /// The options given, in order: name (without "--") and value (empty for
  /// one given without a value).
  std::vector<std::pair<std::string_view, std::string_view>> values;
  /// The positional arguments, in order.
  std::vector<char*> positional;

  /// The value of option `name`, or nullptr when it was not given (the last
  /// one counts when it was given twice).
  const char* value_of(std::string_view name) const;
};

/// What the options that both programs take alike ask for: the one family
/// of --ipv4 or --ipv6 (AF_UNSPEC for neither), and the answer that --help
/// or --version asks for in place of a run. `error`, the line that refuses
/// both families at once; empty otherwise.
struct SharedChoices {
  int family = 0;
  std::optional<ProgramAction> answer;
  std::string error;
};
SharedChoices read_shared_choices(const CommandLine& line, const std::string& program);

/// `command` (either program's) as a refusal with `error`.
template <typename Command>
Command refused(Command command, const std::string& error) {
  command.action = ProgramAction::refuse;
  command.error = error;
  return command;
}

/// Reads the options of argv, wherever they stand. An argument that starts
/// with "--" is an option, and "--" alone ends the options: everything after
/// it is positional; exactly "-h" is --help. Anything else, "-5" included,
/// is positional. The first option that cannot be read ends the reading.
/// `program` names the program in the error line.
CommandLine read_command_line(int argc, char** argv, const std::string& program,
                              std::span<const ValueOption> value_options = {});

/// The "Options:" section of a --help screen: --help, --version and the
/// value options.
std::string options_help(std::span<const ValueOption> value_options = {});

/// A whole number of seconds, 1 or more, in plain digits; nothing for any
/// other text.
std::optional<std::chrono::seconds> parse_whole_seconds(const char* text);

/// The line that refuses `value` of option `option` (without "--"), which
/// takes whole seconds.
std::string whole_seconds_refusal(const std::string& program, std::string_view option,
                                  const char* value);

/// Does what `action` asks for in place of a run: the usage screen
/// (`print_usage(with_options)`) on `out`, the version of `program` on
/// `out`, or `error` on `err`. Returns the exit status, or nothing for a run.
std::optional<int> answer_without_running(ProgramAction action, const char* program,
                                          const std::string& error, std::FILE* out, std::FILE* err,
                                          const std::function<void(bool)>& print_usage);

}  // namespace lumo
