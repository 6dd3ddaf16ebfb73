// The measuring loop over scripted reads on a virtual clock: what a phase
// leaves of a train, announcements between bursts and from hosts the allow
// list leaves out, each exactly as the console shows it.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "server/allow_list.h"
#include "server/measuring_loop.h"
#include "server/reader_group.h"
#include "tests/scripted_reads.h"

namespace lumo {
namespace {

using namespace std::chrono_literals;
using testing::one_read;
using testing::ScriptedRead;
using testing::ScriptedReads;
using testing::test_datagram;
using testing::train_of;
using testing::VirtualClock;

// What a file the loop printed to holds.
std::string contents(std::FILE* file) {
  std::string text;
  std::rewind(file);
  for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
  return text;
}

// Each measurement as the console gives it.
std::string measurement_lines(int expected, int received) {
  return "Reading ...\nExpected number of packets - " + std::to_string(expected) +
         "\nReceived number of packets - " + std::to_string(received) + "\n";
}

class ScriptedLoopTest : public ::testing::Test {
 protected:
  // Runs the loop until the script has played, or until a stop the
  // script holds: what it printed.
  std::string run_loop(bool stop_when_played = true) {
    if (stop_when_played) reads_.stop_when_played(stop_);
    settings_.report.on_measured = [this](const Measured& measured) {
      received_.push_back(measured.result.received);
      ignored_.push_back(measured.ignored);
    };
    UdpSocket sockets[1] = {UdpSocket::none()};
    ReadSource* const scripts[] = {&reads_};
    ReaderGroup group({sockets, 1}, scripts, clock_);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    run_measuring_loop({sockets, 1}, group, settings_, stop_, out, err);
    const std::string printed = contents(out);
    errors_ = contents(err);
    std::fclose(out);
    std::fclose(err);
    return printed;
  }

  VirtualClock clock_;
  ScriptedReads reads_{clock_};
  LoopSettings settings_{.times = {.wait_timeout = 200ms, .read_timeout = 50ms}};
  StopFlag stop_;
  std::vector<std::int32_t> received_;
  std::vector<std::int32_t> ignored_;
  std::string errors_;
};

TEST_F(ScriptedLoopTest, ATrainThatCarriesTheNextAnnouncementStartsTheNextMeasurement) {
  // One coalesced read: the first burst's four datagrams, the second's
  // announcement and its two datagrams.
  reads_.add(one_read(0ms, fill_announcement({1, 4})));
  reads_.add(train_of(
      1ms, {test_datagram(0, 0), test_datagram(0, 1), test_datagram(0, 2), test_datagram(0, 3),
            fill_announcement({1, 2}), test_datagram(0, 0), test_datagram(0, 1)}));
  EXPECT_EQ("Waiting ...\n" + measurement_lines(4, 4) + "Waiting ...\n" + measurement_lines(2, 2) +
                "Waiting ...\nFinish\n",
            run_loop());
  EXPECT_EQ((std::vector<std::int32_t>{4, 2}), received_);
}

TEST_F(ScriptedLoopTest, WhatAPhaseLeftOfATrainTakesAWaitingRoundEach) {
  // Two datagrams beyond the first burst's phase lie before the next
  // announcement in the train: each is taken in a round of its own, as a
  // single read would be, and starts nothing.
  reads_.add(one_read(0ms, fill_announcement({1, 2})));
  reads_.add(train_of(1ms, {test_datagram(0, 0), test_datagram(0, 1), test_datagram(0, 2),
                            test_datagram(0, 3), fill_announcement({1, 1}), test_datagram(0, 0)}));
  EXPECT_EQ("Waiting ...\n" + measurement_lines(2, 2) + "Waiting ...\nWaiting ...\nWaiting ...\n" +
                measurement_lines(1, 1) + "Waiting ...\nFinish\n",
            run_loop());
}

TEST_F(ScriptedLoopTest, AnAnnouncementFromOutsideTheAllowListStartsNothing) {
  const SocketAddress allowed = ipv4_socket_address(htonl(0x7f000001), 5000);
  const SocketAddress outside = ipv4_socket_address(htonl(0x7f000002), 5000);
  settings_.admission.allow = AllowList({*parse_prefix("127.0.0.1")});
  const auto from = [](ScriptedRead read, const SocketAddress& source) {
    read.source = source;
    return read;
  };
  reads_.add(from(one_read(0ms, fill_announcement({1, 2})), outside));
  reads_.add(from(one_read(10ms, fill_announcement({1, 2})), allowed));
  reads_.add(from(train_of(11ms, {test_datagram(0, 0), test_datagram(0, 1)}), allowed));
  EXPECT_EQ("Waiting ...\nWaiting ...\n" + measurement_lines(2, 2) + "Waiting ...\nFinish\n",
            run_loop());
  EXPECT_EQ((std::vector<std::int32_t>{1}), ignored_) << "the announcement from outside";
}

TEST_F(ScriptedLoopTest, AMeasurementThatMissesDatagramsEndsAfterItsReadTimeouts) {
  // Three of five datagrams, then nothing: two read timeouts end the phase
  // on the virtual clock at 101 ms, and the loop waits for the next
  // announcement until a stop at 250 ms.
  reads_.add(one_read(0ms, fill_announcement({1, 5})));
  for (std::int32_t packet : {0, 2, 4}) reads_.add(one_read(1ms, test_datagram(0, packet)));
  reads_.stop_at(250ms, stop_);
  EXPECT_EQ("Waiting ...\n" + measurement_lines(5, 3) + "Waiting ...\nFinish\n", run_loop(false));
  EXPECT_EQ(250ms, clock_.elapsed());
}

}  // namespace
}  // namespace lumo
