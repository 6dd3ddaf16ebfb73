/*
 * Runs read_command_line over a table of argument lists and compares each part of the answer, then
 * compares options_help with its full text for two option tables. ALL_KINDS serves both tests and
 * holds one option for each way of taking a value. The cases write an option that was not given as
 * plain text, because value_of answers nullptr there and a std::string cannot be made from that.
 */
#include "common/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumo {
namespace {

struct LineCase {
  std::vector<std::string> arguments;  // after the program path
  bool help;
  bool version;
  std::string error;
  std::vector<std::string> positional;
  std::string idle;        // the value of --idle, or empty
  // The "-" lets a case tell --wait without a value, which reads as "", from no --wait at all. For
  // idle both read as "", so a case cannot tell them apart.
  std::string wait = "-";  // the value of --wait, or "-" where it was not given
  bool reply = false;      // whether --reply was given
};

const ValueOption IDLE[] = {{"idle", "SECONDS", "Stop waiting after SECONDS."}};
// The three entries reach each branch that depends on Takes, in reading and in help. The line
// break in the second description is there for the indent of continuation lines.
const ValueOption ALL_KINDS[] = {
    {"idle", "SECONDS", "Stop waiting after SECONDS."},
    {"wait", "SECONDS", "Wait for the result,\nfor 30 s or SECONDS.", Takes::optional_value},
    {"reply", "", "Send the result back.", Takes::nothing},
};

TEST(OptionsTest, OptionsStandAnywhereAndDoubleDashEndsThem) {
  // The values follow the order of the members in LineCase; wait and reply may be left out where
  // their defaults are expected.
  const std::vector<LineCase> cases = {
      {{}, false, false, "", {}, ""},
      {{"5001"}, false, false, "", {"5001"}, ""},
      {{"-h"}, true, false, "", {}, ""},
      {{"--help"}, true, false, "", {}, ""},
      {{"--version"}, false, true, "", {}, ""},
      {{"--version", "5001"}, false, true, "", {"5001"}, ""},
      // Only exactly -h is short: -5 is a port, as the argument reads.
      {{"-5"}, false, false, "", {"-5"}, ""},
      {{"-help"}, false, false, "", {"-help"}, ""},
      // Options before, between and after the positional arguments.
      {{"5001", "--help"}, true, false, "", {"5001"}, ""},
      {{"127.0.0.1", "--idle=3", "5001", "--reply"},
       false,
       false,
       "",
       {"127.0.0.1", "5001"},
       "3",
       "-",
       true},
      {{"--", "--help"}, false, false, "", {"--help"}, ""},
      {{"5001", "--", "-h", "--idle=3"}, false, false, "", {"5001", "-h", "--idle=3"}, ""},
      {{"--idle=30", "5001"}, false, false, "", {"5001"}, "30"},
      {{"--idle=5", "5001", "--idle=7"}, false, false, "", {"5001"}, "7"},
      {{"--idle=", "5001"}, false, false, "", {"5001"}, ""},
      {{"--idle", "5001"},
       false,
       false,
       "lumorx: option '--idle' needs a value (--idle=SECONDS)",
       {},
       ""},
      {{"5001", "--bogus"},
       false,
       false,
       "lumorx: unknown option '--bogus' (see --help)",
       {"5001"},
       ""},
      {{"--help=yes"}, false, false, "lumorx: unknown option '--help=yes' (see --help)", {}, ""},
      {{"--help", "--bogus"}, true, false, "lumorx: unknown option '--bogus' (see --help)", {}, ""},
      {{"--wait", "5001"}, false, false, "", {"5001"}, "", ""},
      {{"--wait=5", "5001"}, false, false, "", {"5001"}, "", "5"},
      {{"--reply", "--wait", "5001"}, false, false, "", {"5001"}, "", "", true},
      {{"--reply=yes", "5001"}, false, false, "lumorx: option '--reply' takes no value", {}, ""},
  };
  for (const LineCase& c : cases) {
    // The first word stands for the program path, which the reading skips.
    std::vector<std::string> words = {"lumorx"};
    words.insert(words.end(), c.arguments.begin(), c.arguments.end());
    std::string trace;
    for (const std::string& word : words) trace += word + " ";
    SCOPED_TRACE(trace);
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    // The pointers lead into the strings of words, and the answer keeps views of the same
    // characters, so words must not change or move from here to the last check.
    for (std::string& word : words) argv.push_back(word.data());
    // Ends the array as main's argv ends; the count passed on does not include it.
    argv.push_back(nullptr);
    const CommandLine line =
        read_command_line(static_cast<int>(words.size()), argv.data(), "lumorx", ALL_KINDS);
    EXPECT_EQ(c.help, line.help);
    EXPECT_EQ(c.version, line.version);
    EXPECT_EQ(c.error, line.error);
    // Strings are built first so that the text is compared, not the addresses.
    EXPECT_EQ(c.positional,
              std::vector<std::string>(line.positional.begin(), line.positional.end()));
    const char* idle = line.value_of("idle");
    EXPECT_EQ(c.idle, idle != nullptr ? idle : "");
    const char* wait = line.value_of("wait");
    EXPECT_EQ(c.wait, wait != nullptr ? wait : "-");
    // --reply has no text of its own: given, it answers an empty string, so only nullptr tells
    // that it was absent.
    EXPECT_EQ(c.reply, line.value_of("reply") != nullptr);
  }
}

TEST(OptionsTest, HelpListsEveryOptionInOneColumn) {
  // "--idle=SECONDS" has 14 characters and is padded to 20, so after the indent of two its
  // description starts behind 22 characters.
  EXPECT_EQ(
      "\nOptions:\n"
      "  --idle=SECONDS      Stop waiting after SECONDS.\n"
      "  -h, --help          Show this screen and exit.\n"
      "  --version           Show the version and exit.\n"
      "\nOptions may stand anywhere; \"--\" ends them.\n",
      options_help(IDLE));
  // The continuation line starts with the same 22 spaces, which puts "for" right under "Wait".
  EXPECT_EQ(
      "\nOptions:\n"
      "  --idle=SECONDS      Stop waiting after SECONDS.\n"
      "  --wait[=SECONDS]    Wait for the result,\n"
      "                      for 30 s or SECONDS.\n"
      "  --reply             Send the result back.\n"
      "  -h, --help          Show this screen and exit.\n"
      "  --version           Show the version and exit.\n"
      "\nOptions may stand anywhere; \"--\" ends them.\n",
      options_help(ALL_KINDS));
}

}  // namespace
}  // namespace lumo
