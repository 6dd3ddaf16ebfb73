// The files of --results and --loss-map at the real lumorx: what it refuses
// at start-up, what it never writes through, a disk that fills, and a
// console that is closed or whose reader goes away.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/command_cases.h"
#include "tests/status_checks.h"
#include "tests/support.h"

namespace lumo {
namespace {

using namespace std::chrono_literals;
using testing::Process;

const std::string LUMORX = LUMORX_PATH;
namespace fs = std::filesystem;

// The stream is a temporary, closed at the end of the statement, so the text is in the file when
// this returns. An existing file is replaced.
void write_file(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Sends a whole burst of `threads` x `packets` to lumorx on `port`.
void send_burst(std::uint16_t port, std::int32_t threads, std::int32_t packets) {
  UdpSocket sender;
  // The announcement goes first, as test datagrams count only in a measurement that has been
  // announced. A failed send leaves this function alone; the calling test goes on and then fails
  // on the missing count.
  const sockaddr_in to = testing::loopback(port);
  ASSERT_TRUE(testing::succeeded(sender.send(fill_announcement({threads, packets}), to)));
  for (std::int32_t thread = 0; thread < threads; ++thread) {
    for (std::int32_t packet = 0; packet < packets; ++packet) {
      ASSERT_TRUE(testing::succeeded(sender.send(testing::test_datagram(thread, packet), to)));
    }
  }
}

// The lines of `text`, each checked to be a whole JSON object.
std::vector<nlohmann::json> json_lines(const std::string& text) {
  std::vector<nlohmann::json> lines;
  EXPECT_TRUE(text.empty() || text.ends_with("\n")) << "a partial line: " << text;
  std::size_t at = 0;
  // Takes up only lines ended by a newline. A partial last line is reported by the check above and
  // left out of the result.
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    // With exceptions off, text that is not JSON gives a discarded value, which is no object, so
    // the check below reports the line instead of the parser throwing.
    lines.push_back(nlohmann::json::parse(text.substr(at, end - at), nullptr, false));
    EXPECT_TRUE(lines.back().is_object()) << text.substr(at, end - at);
  }
  return lines;
}

// Waits until the file at `path` holds `count` lines.
bool wait_for_lines(const std::string& path, std::size_t count,
                    std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A newline ends a line, so one that is still being written is not counted yet.
  while (testing::count_of(testing::read_file(path), "\n") < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(LumorxFilesTest, RefusedAtStartUpWithTheRightsOfEveryLaterWrite) {
  // A sticky directory that anyone may write to, with another user's
  // links to files of this user's; and a directory nobody may write to,
  // which root without its capabilities may not either.
  testing::TemporaryDirectory shared(01777);
  testing::TemporaryDirectory read_only(0555);
  const std::string& d = shared.path();
  write_file(d + "/victim", "keep me\n");
  for (const char* link : {"res.jsonl"}) {
    ASSERT_EQ(0, ::symlink((d + "/victim").c_str(), (d + "/" + link).c_str()));
    // Only root may give a link away; for other users it stays their own and must be refused all
    // the same. lchown changes the owner of the link, not of the victim it leads to.
    if (::geteuid() == 0) {
      EXPECT_EQ(0, ::lchown((d + "/" + link).c_str(), 65534, 65534));
    }
  }
  // Opening a fifo for writing normally blocks until a reader comes, and none does here: a plain
  // open would hang the case rather than fail it.
  ASSERT_EQ(0, ::mkfifo((d + "/fifo").c_str(), 0600));
  ASSERT_EQ(0, ::mkdir((d + "/dir").c_str(), 0755));
  const std::string cannot_append = "lumorx: cannot append results to ";
  const std::string cannot_map = "lumorx: cannot write the loss map ";
  // The empty output in each case means that the refusal comes before the start-up lines. In the
  // case of "same", either option alone would name a usable file; the fault is that both name one,
  // so the map would replace the results.
  const std::vector<testing::CommandCase> cases = {
      {{"--results=" + d + "/res.jsonl", "5001"},
       1,
       "",
       cannot_append + d + "/res.jsonl: it is a symbolic link, which is not followed\n"},
      {{"--results=" + d + "/dir", "5001"}, 1, "", cannot_append + d + "/dir: Is a directory\n"},
      {{"--results=" + d + "/fifo", "5001"},
       1,
       "",
       cannot_append + d + "/fifo: it is not a regular file\n"},
      {{"--results=/dev/full", "5001"},
       1,
       "",
       cannot_append + "/dev/full: it is not a regular file\n"},
      {{"--loss-map=" + d + "/dir", "5001"}, 1, "", cannot_map + d + "/dir: it is a directory\n"},
      {{"--results=" + d + "/same", "--loss-map=" + d + "/same", "5001"},
       1,
       "",
       cannot_map + d + "/same: it is the results file\n"},
      {{"--results=" + read_only.path() + "/r.jsonl", "5001"},
       1,
       "",
       cannot_append + read_only.path() + "/r.jsonl: Permission denied\n"},
      {{"--loss-map=" + read_only.path() + "/map.svg", "5001"},
       1,
       "",
       cannot_map + read_only.path() + "/map.svg: cannot make a new file in " + read_only.path() +
           ": Permission denied\n"},
  };
  testing::expect_commands(LUMORX, cases);
  // Had the link been followed, the results would have been opened in this file.
  EXPECT_EQ("keep me\n", testing::read_file(d + "/victim"));
  EXPECT_FALSE(fs::exists(d + "/same")) << "a refused start-up leaves no file behind";
  EXPECT_TRUE(fs::is_empty(read_only.path()));
}

// Here the planted links do not stop lumorx: it starts, measures and writes its map, and the
// links' target must stay as it was.
TEST(LumorxFilesTest, WhatIsPlantedAtTheMapsPlaceIsNeverWrittenThrough) {
  testing::TemporaryDirectory shared(01777);
  const std::string& d = shared.path();
  write_file(d + "/victim", "keep me\n");
  // The links stand at the map's own name and at two names that a temporary file beside it could
  // easily be given.
  for (const char* link : {"map.svg", "map.svg.tmp", ".map.svg.tmp"}) {
    ASSERT_EQ(0, ::symlink((d + "/victim").c_str(), (d + "/" + link).c_str()));
    if (::geteuid() == 0) {
      EXPECT_EQ(0, ::lchown((d + "/" + link).c_str(), 65534, 65534));
    }
  }
  const std::uint16_t port = testing::free_udp_port();
  Process server({LUMORX, "--results=" + d + "/r.jsonl", "--loss-map=" + d + "/map.svg",
                  std::to_string(port)});
  ASSERT_TRUE(server.read_until(testing::lumorx_startup_lines(port), 10s)) << server.errors();
  send_burst(port, 2, 3);
  ASSERT_EQ(6, testing::read_received_count(server, 0, 60s)) << server.output();
  // The line in the results is awaited before the signal, so that the stop is not sent ahead of
  // the record.
  ASSERT_TRUE(wait_for_lines(d + "/r.jsonl", 1));
  server.signal(SIGTERM);
  EXPECT_EQ(0, server.wait());
  EXPECT_EQ("keep me\n", testing::read_file(d + "/victim"));
  // symlink_status does not follow links, so a link left in place fails here even though it leads
  // to a regular file. The map has to take the link's place.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(d + "/map.svg")));
  EXPECT_NE(std::string::npos, testing::read_file(d + "/map.svg").find("<svg"));
  EXPECT_EQ("", testing::lumorx_errors(server));
}

TEST(LumorxFilesTest, ADiskThatFillsLosesWholeLinesAndSaysSoOnce) {
  // A small tmpfs of the test's own, in a mount namespace of its own; a
  // filler file on it is removed to make room again.
  testing::TemporaryDirectory directory;
  const std::uint16_t port = testing::free_udp_port();
  // The filler takes 4096 of the 8k, which leaves 4096 bytes for the results. The exec makes
  // lumorx take over the shell's process, so the pid used below for /proc and for SIGTERM is its
  // own.
  const std::string script =
      "mount -t tmpfs -o size=8k tmpfs \"$1\" || exit 77; head -c 4096 /dev/zero >\"$1/filler\"; "
      "exec \"$2\" --results=\"$1/r.jsonl\" \"$3\"";
  std::unique_ptr<Process> server;
  // Plain -m needs the right to mount. With -r the user becomes root in a user namespace of its
  // own, which lets an ordinary user mount where the host permits it.
  for (const std::vector<std::string>& unshare :
       {std::vector<std::string>{"/usr/bin/unshare", "-m"},
        std::vector<std::string>{"/usr/bin/unshare", "-r", "-m"}}) {
    std::vector<std::string> command = unshare;
    command.insert(command.end(),
                   {"/bin/sh", "-c", script, "sh", directory.path(), LUMORX, std::to_string(port)});
    server = std::make_unique<Process>(command);
    if (server->read_until(testing::lumorx_startup_lines(port), 10s)) break;
    // Without the start-up lines this way has failed, for instance with the mount's exit 77. The
    // process is reaped and dropped, so that a null server after the loop means that neither way
    // worked.
    server->wait();
    server.reset();
  }
  if (!server) GTEST_SKIP() << "no tmpfs of the test's own can be mounted here (unshare -m)";
  // The file as lumorx sees it, inside its mount namespace.
  const std::string inside = "/proc/" + std::to_string(server->pid()) + "/root" + directory.path();
  int sent = 0;
  std::size_t at = 0;
  // The note goes out before the count lines: once they are read, it is
  // there to read.
  while (!server->read_errors_until("cannot append", 10ms) && sent < 200) {
    send_burst(port, 1, 2);
    ++sent;
    ASSERT_EQ(2, testing::read_received_count(*server, at, 60s)) << server->output();
    // Moves past the counts already read; every burst gives the same 2, and an old one would
    // otherwise answer for the next.
    at = server->output().size();
  }
  // The bound is ample: 200 lines of 21 bytes already make 4200, more than the 4096 that are free.
  ASSERT_LT(sent, 200) << "the disk never filled";
  const std::size_t kept = json_lines(testing::read_file(inside + "/r.jsonl")).size();
  // The loop ends with the burst whose line found no room, so all but that one are kept: after 30
  // bursts, 29 lines. json_lines also fails if the line that did not fit left a part of itself
  // behind.
  EXPECT_EQ(static_cast<std::size_t>(sent - 1), kept);
  EXPECT_EQ(testing::lumorx_errors(*server),
            "lumorx: cannot append results to " + directory.path() +
                "/r.jsonl: No space left on device; the measurements go on without it\n");
  // Said once; the counts go on.
  send_burst(port, 1, 2);
  ASSERT_EQ(2, testing::read_received_count(*server, at, 60s)) << server->output();
  at = server->output().size();
  // A second measurement has now been lost, yet the errors still hold the one line.
  EXPECT_EQ(1u, testing::count_of(testing::lumorx_errors(*server), "\n"));
  // Removing the filler gives back its 4096 bytes. The path leads through the server's own mount
  // namespace, as the tmpfs cannot be seen at this path from outside.
  ASSERT_EQ(0, ::unlink((inside + "/filler").c_str()));
  send_burst(port, 1, 2);
  ASSERT_EQ(2, testing::read_received_count(*server, at, 60s)) << server->output();
  ASSERT_TRUE(server->read_errors_until("again", 20s)) << server->errors();
  // The 2 are the measurement that found the disk full and the one sent after it.
  EXPECT_NE(std::string::npos, testing::lumorx_errors(*server).find(
                                   "lumorx: results go to " + directory.path() +
                                   "/r.jsonl again; the 2 measurements before went unrecorded\n"));
  // The new measurement adds one line; the two lost ones are not written afterwards.
  EXPECT_EQ(kept + 1, json_lines(testing::read_file(inside + "/r.jsonl")).size());
  server->signal(SIGTERM);
  EXPECT_EQ(0, server->wait());
}

TEST(LumorxFilesTest, WithStandardOutputClosedTheResultsHoldOnlyResults) {
  testing::TemporaryDirectory directory;
  const std::string results = directory.path() + "/r.jsonl";
  const std::uint16_t port = testing::free_udp_port();
  // ">&-" closes descriptor 1 before lumorx starts. A newly opened file takes the lowest free
  // number, so the results could become descriptor 1 themselves and receive the console's text
  // among their lines.
  Process server({"/bin/sh", "-c", "exec \"$1\" --results=\"$2\" \"$3\" >&-", "sh", LUMORX, results,
                  std::to_string(port)});
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // There is no output to wait for, so the test watches the port instead: a negative answer is
  // taken to mean that no socket is there yet.
  while (testing::queued_bytes(port) < 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  for (std::size_t measured = 1; measured <= 3; ++measured) {
    send_burst(port, 1, 3);
    // The results stand in for the missing count on the console: the next burst goes out when this
    // one's line is written, so two measurements never mix.
    ASSERT_TRUE(wait_for_lines(results, measured)) << testing::read_file(results);
  }
  server.signal(SIGTERM);
  EXPECT_EQ(0, server.wait());
  // A console line such as "Waiting ..." in the file would fail the JSON check, and one too many
  // would fail the count of 3 below.
  const std::vector<nlohmann::json> lines = json_lines(testing::read_file(results));
  ASSERT_EQ(3u, lines.size());
  for (const nlohmann::json& line : lines) EXPECT_EQ(3, line["received"]);
}

TEST(LumorxFilesTest, AConsoleReaderThatLeavesEndsItInOrder) {
  // lumorx | head -n 3: the reader goes after the start-up lines; the
  // measurement in hand is still recorded, and lumorx ends with status 0.
  testing::TemporaryDirectory directory;
  const std::string results = directory.path() + "/r.jsonl";
  const std::uint16_t port = testing::free_udp_port();
  // The status of a pipeline is that of its last command, here head. PIPESTATUS, which bash has
  // and a plain sh may not, gives lumorx's own; a death by SIGPIPE would show there as 128 + 13 =
  // 141.
  Process pipeline({"/bin/bash", "-c",
                    "\"$1\" --results=\"$2\" \"$3\" | head -n 3; exit \"${PIPESTATUS[0]}\"", "bash",
                    LUMORX, results, std::to_string(port)});
  // This is the third line, counting the empty one before it, so head has all it wants and leaves.
  ASSERT_TRUE(pipeline.read_until("To stop Server press Ctrl-C or Ctrl-Break\n", 10s))
      << pipeline.errors();
  send_burst(port, 2, 5);
  // No signal is sent here: lumorx has to end by itself once its output has no reader.
  EXPECT_EQ(0, pipeline.wait(30s)) << pipeline.errors();
  const std::vector<nlohmann::json> lines = json_lines(testing::read_file(results));
  // One line with 2 x 5 = 10 received shows that the measurement was finished and recorded before
  // the end, not cut off when the console went away.
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(10, lines[0]["received"]);
  EXPECT_EQ("", testing::lumorx_errors(pipeline));
}

}  // namespace
}  // namespace lumo
