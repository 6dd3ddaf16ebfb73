// The manual pages are the reference for the options and the keys of the
// results: the keys the real programs write, and the options their --help
// lists, are the ones the manuals name.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "client/trial_rest.h"
#include "common/batch_receiver.h"
#include "common/datagram.h"
#include "common/result_message.h"
#include "common/udp_socket.h"
#include "server/phase_run.h"
#include "tests/support.h"

namespace lumo {
namespace {

using namespace std::chrono_literals;
using testing::Process;

std::string manual(const std::string& name) {
  return testing::read_file(std::string(LUMO_SOURCE_DIR) + "/docs/" + name + ".1");
}

// The text of section `title` of a manual page, up to the next.
std::string section(const std::string& page, const std::string& title) {
  const std::size_t start = page.find(".SH " + title + "\n");
  EXPECT_NE(std::string::npos, start) << title;
  if (start == std::string::npos) return "";
  const std::size_t end = page.find("\n.SH ", start + 1);
  return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The keys a section lists as items (".TP" then ".B key"), and every word
// it sets in bold (".B word", ".BR word ...").
struct Documented {
  std::set<std::string> items;
  std::set<std::string> bold;
};

Documented documented(const std::string& text) {
  Documented keys;
  std::istringstream lines(text);
  std::string line;
  bool item = false;
  while (std::getline(lines, line)) {
    static const std::regex BOLD(R"(^\.BR? ([A-Za-z_0-9]+))");
    std::smatch match;
    if (std::regex_search(line, match, BOLD)) {
      keys.bold.insert(match[1]);
      if (item) keys.items.insert(match[1]);
    }
    item = line == ".TP";
  }
  return keys;
}

// The keys of `value`, top level and nested, an object's numeric keys (CPU
// numbers, TOS bytes) left out.
void collect(const nlohmann::json& value, bool top, std::set<std::string>& tops,
             std::set<std::string>& nested) {
  if (value.is_array()) {
    for (const nlohmann::json& element : value) collect(element, false, tops, nested);
    return;
  }
  if (!value.is_object()) return;
  for (const auto& [key, inner] : value.items()) {
    if (key.find_first_not_of("0123456789") == std::string::npos) continue;
    (top ? tops : nested).insert(key);
    collect(inner, false, tops, nested);
  }
}

struct Written {
  std::set<std::string> tops;
  std::set<std::string> nested;
};

Written written(const std::string& path) {
  Written keys;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line))
    collect(nlohmann::json::parse(line), true, keys.tops, keys.nested);
  return keys;
}

void expect_documented(const Written& keys, const Documented& manual,
                       const std::set<std::string>& written_only_sometimes) {
  for (const std::string& key : keys.tops) EXPECT_TRUE(manual.items.contains(key)) << key;
  for (const std::string& key : keys.nested) EXPECT_TRUE(manual.bold.contains(key)) << key;
  for (const std::string& key : manual.items) {
    EXPECT_TRUE(keys.tops.contains(key) || written_only_sometimes.contains(key))
        << key << " is documented but not written";
  }
}

TEST(DocsTest, TheManualsNameEveryKeyTheResultsHold) {
  const testing::TemporaryDirectory directory;
  const std::string server_results = directory.path() + "/server.jsonl";
  const std::string client_results = directory.path() + "/client.jsonl";
  const std::uint16_t port = testing::free_udp_port();
  Process server(
      {LUMORX_PATH, "--reply", "--idle=0.3", "--results=" + server_results, std::to_string(port)});
  ASSERT_TRUE(server.read_until(testing::lumorx_startup_lines(port), 10s)) << server.errors();
  for (const std::vector<std::string>& options : {std::vector<std::string>{},
                                                  {"--repeat=2", "--gap=0"},
                                                  {"--sweep", "--repeat=1"},
                                                  {"--queueing-delay"}}) {
    std::vector<std::string> arguments = {LUMOTX_PATH, "--results=" + client_results};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), {"127.0.0.1", std::to_string(port), "1"});
    if (options.empty() || options[0] != "--sweep") arguments.push_back("5");
    Process client(arguments);
    EXPECT_EQ(0, client.wait(120s)) << client.errors();
  }
  server.signal(SIGTERM);
  EXPECT_EQ(0, server.wait());
  // Written only where a host dropped something, with a key, and where the
  // system notes each datagram's send time.
  expect_documented(written(server_results), documented(section(manual("lumorx"), "RESULTS")),
                    {"host_dropped_datagrams", "ignored_unauthenticated", "queueing_delay"});
  // Written only with --queueing-delay where the system notes send times,
  // and where a search had lossy trials.
  expect_documented(written(client_results), documented(section(manual("lumotx"), "RESULTS")),
                    {"queueing_delay", "largest_queueing_delay_ms", "measured_buffer_ms"});
}

// The options --help lists, each as "  --name", and those the manual's
// synopsis names, each as "\-\-name".
std::set<std::string> help_options(const std::string& program) {
  Process help({program, "--help"});
  EXPECT_EQ(0, help.wait(10s));
  std::set<std::string> names;
  static const std::regex OPTION(R"(^  (?:-[a-z], )?--([a-z0-9-]+))");
  std::istringstream lines(help.output());
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch match;
    if (std::regex_search(line, match, OPTION)) names.insert(match[1]);
  }
  return names;
}

std::set<std::string> synopsis_options(const std::string& page) {
  const std::string synopsis = section(page, "SYNOPSIS");
  std::set<std::string> names;
  static const std::regex OPTION(R"(\\-\\-([a-z0-9]+(\\-[a-z0-9]+)*))");
  for (auto it = std::sregex_iterator(synopsis.begin(), synopsis.end(), OPTION);
       it != std::sregex_iterator(); ++it) {
    names.insert(std::regex_replace((*it)[1].str(), std::regex(R"(\\-)"), "-"));
  }
  return names;
}

TEST(DocsTest, TheSynopsisNamesEveryOptionOfHelp) {
  for (const auto& [program, page] :
       {std::pair{LUMOTX_PATH, "lumotx"}, std::pair{LUMORX_PATH, "lumorx"}}) {
    SCOPED_TRACE(page);
    EXPECT_EQ(help_options(program), synopsis_options(manual(page)));
  }
}

// The figures that the notes and manuals give of what the code defines,
// each beside its constant: a change of the constant fails here until the
// text follows.
TEST(DocsTest, TheNotesGiveTheCodesFigures) {
  const std::string notes = testing::read_file(std::string(LUMO_SOURCE_DIR) + "/docs/notes.md");
  const std::string number = "([0-9]+)";
  struct Figure {
    std::string where;
    const std::string& text;
    std::string pattern;
    long code;
  };
  const std::string lumorx = manual("lumorx");
  const std::string lumotx = manual("lumotx");
  const Figure figures[] = {
      {"datagram size", notes, "Both datagrams are " + number + " bytes", DATAGRAM_SIZE},
      {"text size", notes, "bytes: a " + number + "-byte text", MESSAGE_TEXT_SIZE},
      {"train", notes, "fills a train of " + number + " datagrams", UDP_MAX_SEGMENTS},
      {"datagrams a train", notes, "holds `min\\(" + number, UDP_MAX_SEGMENTS},
      {"reads a batch", notes, "makes up to " + number + " reads at a time",
       BatchReceiver::MAX_BATCH},
      {"a group's waits", notes, "In a group, waits are at most " + number + " ms",
       SHARED_WAIT_SLICE.count()},
      {"a trial's rest", notes, "send time, at least " + number + " ms", LEAST_TRIAL_REST.count()},
      {"pairs: threads", notes, "a bitset of " + number + " x", MAX_THREADS},
      {"pairs: packets", notes, "a bitset of [0-9]+ x " + number, MAX_PACKETS},
      {"result in lumorx(1)", lumorx, "result datagram of " + number + " bytes", RESULT_SIZE},
      {"result in lumotx(1)", lumotx, "waits is " + number + " bytes, as long as the result",
       RESULT_SIZE},
  };
  for (const Figure& figure : figures) {
    SCOPED_TRACE(figure.where);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(figure.text, match, std::regex(figure.pattern)))
        << figure.pattern;
    EXPECT_EQ(std::to_string(figure.code), match[1].str());
  }
  // The result's layout is the manual's alone.
  EXPECT_EQ(std::string::npos, notes.find("Result Message"));
}

}  // namespace
}  // namespace lumo
