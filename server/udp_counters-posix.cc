#include "server/udp_counters.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace lumo {
namespace {

std::string text_of(const char* path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

std::optional<std::uint64_t> read_udp_memory_drops() {
  return udp_memory_drops(text_of("/proc/net/snmp"), text_of("/proc/net/snmp6"));
}

std::optional<std::int64_t> read_udp_memory_pressure() {
  return udp_memory_pressure(text_of("/proc/sys/net/ipv4/udp_mem"), ::sysconf(_SC_PAGESIZE));
}

}  // namespace lumo
