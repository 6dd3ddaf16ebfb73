// Hostile datagrams at the real lumorx, and stops at chosen moments. A model
// of the rules predicts every line; the sanitizer build runs this too.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/datagram.h"
#include "common/udp_socket.h"
#include "tests/loop_model.h"
#include "tests/status_checks.h"
#include "tests/support.h"

namespace lumo {
namespace {

using namespace std::chrono_literals;
using testing::Output;
using testing::Process;
using Bytes = std::vector<std::uint8_t>;

const std::string LUMORX = LUMORX_PATH;

Bytes bytes_of(const Datagram& datagram, std::size_t size = DATAGRAM_SIZE) {
  Bytes bytes(datagram.begin(), datagram.end());
  bytes.resize(size, 0x5A);
  return bytes;
}

Bytes announcement(std::int32_t threads, std::int32_t packets, std::size_t size = 24) {
  return bytes_of(fill_announcement({threads, packets}), size);
}

Bytes test(std::int32_t thread, std::int32_t packet, std::size_t size = 24) {
  return bytes_of(testing::test_datagram(thread, packet), size);
}

// A server under a terminal, fed datagrams from several sockets, and the
// model beside it.
class HostileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = testing::free_udp_port();
    server_ = std::make_unique<Process>(std::vector<std::string>{LUMORX, std::to_string(port_)},
                                        Output::terminal);
    model_ = std::make_unique<testing::LoopModel>(port_);
    ASSERT_TRUE(server_->read_until(model_->text(), 10s)) << server_->output();
    for (int i = 0; i < 8; ++i) senders_.emplace_back();
  }

  // Sends `datagram` from one of several source ports and lets the model
  // read it; waits for the server to take it before a large one fills any
  // user's queue.
  void send(const Bytes& datagram) {
    const UdpSocket& sender = senders_[sent_++ % senders_.size()];
    const sockaddr_in to = testing::loopback(port_);
    ASSERT_EQ(static_cast<ssize_t>(datagram.size()),
              ::sendto(sender.fd(), datagram.data(), datagram.size(), 0,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to));
    model_->read(datagram);
    if (datagram.size() > 1000 || sent_ % 100 == 0) {
      ASSERT_TRUE(testing::wait_until_drained(port_));
    }
  }

  // The server has printed exactly what the model says.
  void expect_as_modelled() {
    ASSERT_TRUE(server_->read_until(model_->text(), 30s)) << server_->output();
    std::this_thread::sleep_for(100ms);
    server_->read_until("\n", 10ms, model_->text().size());
    EXPECT_EQ(model_->text(), server_->output());
    EXPECT_EQ("", testing::lumorx_errors(*server_));
  }

  std::uint16_t port_ = 0;
  std::unique_ptr<Process> server_;
  std::unique_ptr<testing::LoopModel> model_;
  std::vector<UdpSocket> senders_;
  std::size_t sent_ = 0;
};

TEST_F(HostileTest, EveryDatagramIsJudgedAsTheRulesSay) {
  std::mt19937 random(20261222);
  const auto random_bytes = [&](std::size_t size) {
    Bytes bytes(size);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
  };
  Bytes cut_text = announcement(1, 1);
  cut_text[14] = 0;  // "Initial Messag"
  Bytes lower_case = test(0, 0);
  lower_case[0] = 't';

  const std::vector<std::pair<const char*, std::vector<Bytes>>> rounds = {
      {"random lengths and bytes",
       [&] {
         std::vector<Bytes> all;
         for (std::size_t size : {0, 1, 23, 24, 25, 512, 1472, 9000, 65507}) {
           all.push_back(random_bytes(size));
         }
         return all;
       }()},
      {"near-valid announcements",
       {announcement(0, 10), announcement(-1, 10), announcement(101, 10), announcement(10, 0),
        announcement(1, 10001), announcement(INT_MIN, 1), announcement(1, INT_MAX),
        announcement(1, 1, 23), cut_text}},
      {"a measurement with every kind of datagram in it",
       {announcement(2, 5, 30),  // longer, judged by its first 24 bytes
        test(0, 0), test(0, 1, 100), test(0, 0), lower_case, test(2, 0), test(0, 5), test(-1, 0),
        announcement(1, 1), test(1, 0, 23), test(1, 1), test(1, 2), test(1, 3), random_bytes(65507),
        test(1, 4), test(0, 2), test(0, 3)}},
      {"what comes after it", {test(0, 4), test(1, 0), announcement(1, 1), test(0, 0, 65507)}},
  };
  for (const auto& [what, datagrams] : rounds) {
    SCOPED_TRACE(what);
    for (const Bytes& datagram : datagrams) send(datagram);
    ASSERT_TRUE(model_->waiting()) << "a round ends between measurements";
    expect_as_modelled();
  }
  server_->signal(SIGTERM);
  EXPECT_EQ(0, server_->wait());
  EXPECT_EQ(model_->text() + "Finish\n", server_->output());
}

// Stops at chosen moments: each ends with "Finish", after the counts of
// every finished measurement and none of a stopped one, with status 0.
TEST_F(HostileTest, StopsAtChosenMoments) {
  server_->signal(SIGTERM);
  ASSERT_EQ(0, server_->wait());  // the fixture's own server is not needed
  const auto burst = [](std::uint16_t port, int threads, int packets) {
    UdpSocket sender;
    std::vector<Datagram> batch;
    for (int thread = 0; thread < threads; ++thread) {
      for (int packet = 0; packet < packets; ++packet) {
        batch.push_back(testing::test_datagram(thread, packet));
        // A burst as lumotx sends it, unpaced: the server's host may drop.
        if (batch.size() == 64) {
          (void)sender.send_batch(batch.data(), 64, testing::loopback(port));
          batch.clear();
        }
      }
    }
    if (!batch.empty())
      (void)sender.send_batch(batch.data(), static_cast<int>(batch.size()),
                              testing::loopback(port));
  };
  struct Moment {
    const char* what;
    // Leads up to the moment, stopping the server there itself where it must
    // (with `stop`); returns the lines expected before "Finish".
    std::function<std::string(std::uint16_t, Process&, const std::function<void()>& stop)> lead_up;
  };
  const std::string counts_of_ten =
      "Reading ...\nExpected number of packets - 10\nReceived number of packets - 10\nWaiting "
      "...\n";
  const std::vector<Moment> moments = {
      {"while waiting",
       [](std::uint16_t, Process&, const std::function<void()>&) { return std::string(); }},
      {"during a burst",
       [&](std::uint16_t port, Process& server, const std::function<void()>& stop) {
         EXPECT_TRUE(testing::succeeded(
             UdpSocket(AF_INET).send(fill_announcement({100, 10000}), testing::loopback(port))));
         server.read_until("Reading ...\n", 10s);
         std::thread sending([&] { burst(port, 100, 1000); });
         std::this_thread::sleep_for(2ms);
         stop();
         sending.join();
         return std::string("Reading ...\n");
       }},
      {"during the timeouts of a phase",
       [&](std::uint16_t port, Process& server, const std::function<void()>&) {
         EXPECT_TRUE(testing::succeeded(
             UdpSocket(AF_INET).send(fill_announcement({1, 20}), testing::loopback(port))));
         burst(port, 1, 10);
         server.read_until("Reading ...\n", 10s);
         std::this_thread::sleep_for(1500ms);  // ten seconds of timeouts ahead
         return std::string("Reading ...\n");
       }},
      {"just after the count lines",
       [&](std::uint16_t port, Process& server, const std::function<void()>&) {
         EXPECT_TRUE(testing::succeeded(
             UdpSocket(AF_INET).send(fill_announcement({1, 10}), testing::loopback(port))));
         burst(port, 1, 10);
         server.read_until("Received number of packets - 10\n", 10s);
         return std::string(counts_of_ten);
       }},
      {"during a flood of stray datagrams",
       [&](std::uint16_t port, Process&, const std::function<void()>& stop) {
         std::thread flooding([&] { burst(port, 1, 10000); });
         std::this_thread::sleep_for(2ms);
         stop();
         flooding.join();
         return std::string("?");  // as many "Waiting ..." lines as were read
       }},
  };
  for (const Moment& moment : moments) {
    SCOPED_TRACE(moment.what);
    const std::uint16_t port = testing::free_udp_port();
    Process server({LUMORX, std::to_string(port)}, Output::terminal);
    const std::string startup = testing::lumorx_startup_lines(port);
    ASSERT_TRUE(server.read_until(startup, 10s)) << server.output();
    bool stopped = false;
    const auto stop = [&] {
      server.signal(SIGINT);
      stopped = true;
    };
    const std::string lead_up = moment.lead_up(port, server, stop);
    if (!stopped) stop();
    EXPECT_EQ(0, server.wait(30s));
    const std::string& output = server.output();
    ASSERT_TRUE(output.ends_with("Finish\n")) << output;
    EXPECT_EQ(1u, testing::count_of(output, "Finish"));
    if (lead_up == "?") {
      // Only waiting lines between the start and the end.
      std::string between = output.substr(startup.size(), output.size() - startup.size() - 7);
      EXPECT_EQ(testing::count_of(between, "Waiting ...\n") * 12, between.size()) << output;
    } else if (lead_up.ends_with("Waiting ...\n") && !output.ends_with("Waiting ...\nFinish\n")) {
      // A stop that comes while the count lines are printed ends the run
      // before the next "Waiting ...".
      EXPECT_EQ(startup + lead_up.substr(0, lead_up.size() - 12) + "Finish\n", output);
    } else {
      EXPECT_EQ(startup + lead_up + "Finish\n", output);
    }
  }
}

// A forged announcement of the largest burst, then a junk datagram every
// 0.1 s from anywhere: with --idle the idle time runs from the last test
// datagram accepted, so the forged phase ends at once and a real one is
// measured; without --idle, an announcement that brings no burst ends
// after 10 s, not after a million read timeouts.
TEST(LockOutTest, AForgedBurstHoldsLumorxNoLongerThanItsBound) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::chrono::milliseconds ends_within;
  };
  const Case cases[] = {
      {"with --idle=0.2", {"--idle=0.2"}, 2s},
      {"without --idle", {}, 13s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint16_t port = testing::free_udp_port();
    std::vector<std::string> command = {LUMORX};
    command.insert(command.end(), c.options.begin(), c.options.end());
    command.push_back(std::to_string(port));
    Process server(command);
    ASSERT_TRUE(server.read_until(testing::lumorx_startup_lines(port), 10s)) << server.errors();
    const sockaddr_in to = testing::loopback(port);
    UdpSocket forger;
    ASSERT_TRUE(testing::succeeded(forger.send(fill_announcement({100, 10000}), to)));
    const auto forged = std::chrono::steady_clock::now();
    std::atomic<bool> done{false};
    std::thread junk([&] {
      const std::uint8_t byte = 0;
      for (int i = 0; i < 200 && !done; ++i) {
        (void)::sendto(forger.fd(), &byte, 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        std::this_thread::sleep_for(100ms);
      }
    });
    ASSERT_TRUE(server.read_until("Received number of packets - 0\n", c.ends_within + 5s))
        << server.output();
    EXPECT_LT(std::chrono::steady_clock::now() - forged, c.ends_within);
    EXPECT_TRUE(server.read_errors_until("it brought no burst", 5s)) << server.errors();
    // A real measurement, among the junk.
    UdpSocket sender;
    ASSERT_TRUE(testing::succeeded(sender.send(fill_announcement({1, 10}), to)));
    for (int packet = 0; packet < 10; ++packet) {
      ASSERT_TRUE(testing::succeeded(sender.send(testing::test_datagram(0, packet), to)));
    }
    EXPECT_TRUE(
        server.read_until("Expected number of packets - 10\nReceived number of packets - 10\n", 2s))
        << server.output();
    done = true;
    junk.join();
    server.signal(SIGTERM);
    EXPECT_EQ(0, server.wait());
  }
}

}  // namespace
}  // namespace lumo
