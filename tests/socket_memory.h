// What ss tells of the memory of the UDP sockets on a port: the queue's
// size ("rb") and what it holds ("r"), for the tests of lumorx's queues.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace lumo::testing {

// The text ss prints of the UDP sockets on `port`, with their memory.
inline std::string socket_memory_text(std::uint16_t port) {
  const std::string command = "ss -u -a -n -m 'sport = :" + std::to_string(port) + "' 2>/dev/null";
  std::FILE* ss = ::popen(command.c_str(), "r");
  if (ss == nullptr) return "";
  std::string text;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, ss)) > 0;)
    text.append(buffer, got);
  ::pclose(ss);
  return text;
}

// A field of the socket memory of the UDP socket on `port` (the first,
// where several share it), or nothing where ss cannot tell.
inline std::optional<long> socket_memory(std::uint16_t port, const std::string& field) {
  const std::string text = socket_memory_text(port);
  const std::string key = (field == "r" ? "(" : ",") + field;
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return std::nullopt;
  return std::stol(text.substr(at + key.size()));
}

inline std::optional<long> queue_size(std::uint16_t port) { return socket_memory(port, "rb"); }

// The queue sizes of every socket on `port` added up, and how many there
// are; nothing where ss cannot tell.
struct QueueSizes {
  std::int64_t bytes = 0;
  int sockets = 0;
};
inline std::optional<QueueSizes> all_queue_sizes(std::uint16_t port) {
  const std::string text = socket_memory_text(port);
  QueueSizes sizes;
  for (std::size_t at = 0; (at = text.find(",rb", at)) != std::string::npos; at += 3) {
    sizes.bytes += std::stoll(text.substr(at + 3));
    ++sizes.sockets;
  }
  if (sizes.sockets == 0) return std::nullopt;
  return sizes;
}

}  // namespace lumo::testing
