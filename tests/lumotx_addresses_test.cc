// The real lumotx: how it resolves addresses, and what it reports when it
// cannot send.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/datagram.h"
#include "tests/command_cases.h"
#include "tests/lumotx_support.h"
#include "tests/support.h"

namespace lumo {
namespace {

using namespace std::chrono_literals;
using testing::LUMOTX;
using testing::NO_NAMESPACE;
using testing::Process;
using testing::report;
using testing::run_isolated;
using testing::TestReceiver;

// All five spellings go to one shared receiver, so the client's own output proves how each was
// resolved and only the total proves that the datagrams arrived.
TEST(ClientTest, AddressesResolve) {
  TestReceiver receiver(true);
  const std::string port = std::to_string(receiver.port());
  struct AddressCase {
    const char* address;
    const char* shown;
  };
  // A run of 1 thread and 3 packets sends 4 datagrams, the fourth being the announcement, so five
  // runs bring this to 20.
  std::size_t sent = 0;
  for (const AddressCase& c :
       {AddressCase{"127.0.0.1", "127.0.0.1"}, AddressCase{"127.1", "127.0.0.1"},
        AddressCase{"::1", "::1"}, AddressCase{"::ffff:127.0.0.1", "::ffff:127.0.0.1"},
        AddressCase{"localhost", "127.0.0.1"}}) {
    SCOPED_TRACE(c.address);
    Process client({LUMOTX, c.address, port, "1", "3"});
    EXPECT_EQ(0, client.wait());
    EXPECT_EQ(report(c.shown, receiver.port(), 1, 3), client.output());
    EXPECT_EQ("", client.errors());
    sent += 4;
  }
  receiver.wait_for(sent);
  EXPECT_EQ(sent, receiver.stop().size()) << "every family reached the receiver";
}

// A name is looked up through a bind-mounted hosts file, so the result does not depend on what
// this machine's own /etc/hosts holds.
TEST(ClientTest, NameWithOnlyAnIpv6AddressUsesIt) {
  // A hosts file of the test's own, in a mount namespace of its own.
  char directory[] = "/tmp/lumotx_hosts_XXXXXX";
  // mkdtemp writes the unique name over the X characters, so the path has to be a writable array
  // and can be used for other paths only after this call. It creates the directory with mode 0700,
  // which the chmod below widens.
  ASSERT_NE(nullptr, ::mkdtemp(directory));
  const std::string hosts = std::string(directory) + "/hosts";
  std::FILE* file = std::fopen(hosts.c_str(), "w");
  ASSERT_NE(nullptr, file);
  // One name has only ::1, the other has both families, so the same file shows the fallback to
  // IPv6 and the preference for IPv4.
  std::fputs("::1 lumo-only-six\n127.0.0.1 lumo-both\n::1 lumo-both\n", file);
  // Closing flushes the buffered text; before that a client could read an empty hosts file.
  std::fclose(file);
  ::chmod(directory, 0755);
  ::chmod(hosts.c_str(), 0644);
  // unshare -m separates the mounts but not the network, so a client in its own mount namespace
  // still reaches this receiver on loopback.
  TestReceiver receiver(true);
  const std::string port = std::to_string(receiver.port());
  for (const char* name : {"lumo-only-six", "lumo-both"}) {
    SCOPED_TRACE(name);
    // The paths go in as arguments, never into a script's text: the build
    // tree's path may hold a space.
    const std::string script = "mount --bind \"$1\" /etc/hosts && exec \"$2\" \"$3\" \"$4\" 1 1";
    std::unique_ptr<Process> client;
    // The plain form needs the privilege to mount; the second form, with -r, gains it by becoming
    // root in a new user namespace. The first that works is used.
    for (const std::vector<std::string>& unshare :
         {std::vector<std::string>{"/usr/bin/unshare", "-m"},
          std::vector<std::string>{"/usr/bin/unshare", "-r", "-m"}}) {
      // Binding /dev/null onto itself changes nothing but needs the same right as the real mount.
      // Trying it apart from the client keeps a refused mount from looking like a failure of
      // lumotx.
      std::vector<std::string> probe = unshare;
      probe.insert(probe.end(), {"/bin/sh", "-c", "mount --bind /dev/null /dev/null"});
      if (Process(probe).wait() != 0) continue;
      std::vector<std::string> command = unshare;
      // With sh -c the word after the script is $0, so hosts, LUMOTX, name and port become $1 to
      // $4. The exec puts lumotx in the shell's place, and wait() then gives its exit status.
      command.insert(command.end(), {"/bin/sh", "-c", script, "sh", hosts, LUMOTX, name, port});
      client = std::make_unique<Process>(command);
      break;
    }
    if (!client) GTEST_SKIP() << "no mount namespace of the test's own can be made here";
    EXPECT_EQ(0, client->wait());
    EXPECT_EQ(report(std::string(name) == "lumo-both" ? "127.0.0.1" : "::1", receiver.port(), 1, 1),
              client->output())
        << client->errors();
  }
  ::unlink(hosts.c_str());
  ::rmdir(directory);
}

TEST(ClientTest, UnknownAddressSendsNothing) {
  // The name lookup stays inside a namespace of the test's own.
  const auto client = run_isolated({LUMOTX, "no-such-host.invalid", "9", "x", "y"});
  if (!client) GTEST_SKIP() << NO_NAMESPACE;
  // The settings report is absent from the expected output: an address that does not resolve ends
  // the run before it is printed, and the message goes to standard output, not to standard error.
  EXPECT_EQ(1, client->wait(60s));
  EXPECT_EQ("Unknown IP address no-such-host.invalid\n", client->output());
  EXPECT_EQ("", client->errors());
}

TEST(ClientTest, FailedSendsAreReported) {
  // A new namespace's loopback is down: every send fails.
  struct FailureCase {
    const char* address;
    const char* reason;
  };
  // The kernel refuses the two families differently: IPv4 finds no route, while IPv6 finds no
  // usable source address.
  for (const FailureCase& c : {FailureCase{"127.0.0.1", "Network is unreachable"},
                               FailureCase{"::1", "Cannot assign requested address"}}) {
    SCOPED_TRACE(c.address);
    const auto client = run_isolated({LUMOTX, c.address, "9", "4", "25"});
    if (!client) GTEST_SKIP() << NO_NAMESPACE;
    EXPECT_EQ(1, client->wait(60s));
    // The settings are reported before sending starts, so they appear in full even though no
    // datagram leaves.
    EXPECT_EQ(report(c.address, 9, 4, 25), client->output());
    // The total is 4 x 25 = 100 test datagrams plus the announcement, and a failed announcement
    // counts as unsent too.
    EXPECT_EQ(std::string("lumotx: 101 of 101 datagrams could not be sent: ") + c.reason + "\n",
              client->errors());
  }
}

// The right limit depends on the machine and its libraries, so it is searched for: the limits rise
// in steps of 2 MiB until lumotx itself reports a partial start.
TEST(ClientTest, ThreadsThatDidNotStartAreReported) {
#if defined(LUMO_SANITIZED)
  GTEST_SKIP() << "a sanitized program needs more address space than the limit leaves";
#endif
  if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "no prlimit here";
  // Less address space than 100 stacks need: the first limit under which some
  // of the threads start and some do not.
  for (int megabytes = 4; megabytes <= 64; megabytes += 2) {
    // Each limit gets a new receiver, so datagrams sent under an earlier limit cannot enter the
    // counts.
    TestReceiver receiver;
    Process client({"/usr/bin/prlimit", "--as=" + std::to_string(megabytes << 20), "--", LUMOTX,
                    "127.0.0.1", std::to_string(receiver.port()), "100", "10"});
    const std::optional<int> status = client.wait(60s);
    int not_started = 0;
    int unsent = 0;
    // Both numbers are filled in only when the message reports missing threads. A program that
    // could not load under the limit, or one whose threads all started, gives fewer than two and
    // the next limit is tried.
    if (std::sscanf(client.errors().c_str(),
                    "lumotx: %d of 1001 datagrams could not be sent, %d of 100 threads did not "
                    "start: Resource temporarily unavailable\n",
                    &unsent, &not_started) != 2) {
      continue;
    }
    SCOPED_TRACE(std::to_string(megabytes) + " MiB");
    EXPECT_EQ(1, status);
    EXPECT_EQ(report("127.0.0.1", receiver.port(), 100, 10), client.output());
    // Each missing thread costs its 10 datagrams and nothing else. With 60 missing, 600 are unsent
    // and 1001 - 600 = 401 should arrive: 40 x 10 and the announcement.
    EXPECT_EQ(10 * not_started, unsent);
    // Every thread that started sent its whole share.
    receiver.wait_for(1001 - unsent);
    std::map<int, int> per_thread;
    for (const TestReceiver::Received& r : receiver.stop()) {
      if (const auto message = check_test_message(r.length, r.datagram, {100, 10})) {
        ++per_thread[message->thread];
      }
    }
    // An entry is made only by a thread's first accepted datagram, so the size of the map is the
    // number of threads that were heard from.
    EXPECT_EQ(static_cast<std::size_t>(100 - not_started), per_thread.size());
    for (const auto& [thread, count] : per_thread) EXPECT_EQ(10, count) << "thread " << thread;
    return;
  }
  GTEST_SKIP() << "no address-space limit left some threads unstarted";
}

}  // namespace
}  // namespace lumo
