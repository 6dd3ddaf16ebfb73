// What the tests of the real lumotx share: its path, the settings report it
// prints, and a run where nothing is reachable.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support.h"

namespace lumo::testing {

inline const std::string LUMOTX = LUMOTX_PATH;

/// The settings report of lumotx.
inline std::string report(const std::string& address, int port, int threads, int packets) {
  return "IP address of Server - " + address + "\nUDP port number      - " + std::to_string(port) +
         "\nNumber of threads    - " + std::to_string(threads) + "\nNumber of packets    - " +
         std::to_string(packets) + "\n";
}

/// Runs lumotx in a new network namespace of its own, where nothing is
/// reachable; nothing where the test may not make one.
inline std::unique_ptr<Process> run_isolated(const std::vector<std::string>& arguments) {
  const std::optional<std::vector<std::string>> prefix = network_namespace_prefix();
  if (!prefix) return nullptr;
  std::vector<std::string> command = *prefix;
  command.insert(command.end(), arguments.begin(), arguments.end());
  return std::make_unique<Process>(command);
}

inline constexpr const char* NO_NAMESPACE =
    "no network namespace of the test's own can be made here (unshare -n, unshare -r -n)";

}  // namespace lumo::testing
