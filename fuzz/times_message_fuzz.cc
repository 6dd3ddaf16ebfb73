// The send-time table's checks on any bytes: a datagram that passes holds
// only calls within the burst it names, the table made again of its entries
// reads back the same entries, and a question that passes asks for
// something; with a key, nothing unsealed passes.
//
// Input: one byte that picks the read length and whether a key is shared,
// then up to TIMES_SIZE bytes read.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "common/times_message.h"

namespace {

constexpr std::uint64_t BURST = 0x1122'3344'5566'7788;
constexpr std::int32_t THREADS = 7;
constexpr std::int32_t PACKETS = 300;

bool before(const lumo::SendStamp& a, const lumo::SendStamp& b) {
  return a.first_packet != b.first_packet ? a.first_packet < b.first_packet
                                          : a.nanoseconds < b.nanoseconds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const long lengths[] = {lumo::TIMES_SIZE, lumo::TIMES_SIZE - 1, lumo::TIMES_SIZE + 1, 0, -1};
  const long length = lengths[data[0] % 5];
  static const std::uint8_t KEY[] = "a fuzzing key of some bytes";
  const std::span<const std::uint8_t> key =
      data[0] & 0x80 ? std::span<const std::uint8_t>(KEY) : std::span<const std::uint8_t>();
  lumo::TimesDatagram datagram{};
  std::memcpy(datagram.data(), data + 1, std::min<std::size_t>(size - 1, datagram.size()));

  if (const auto request = lumo::check_times_request(length, datagram.data(), BURST, key)) {
    if (request->burst != BURST || request->first < 0 || request->count < 1) std::abort();
    if (lumo::fill_times_request(*request, key) != datagram) std::abort();
  }
  const auto message =
      lumo::check_times_message(length, datagram.data(), BURST, THREADS, PACKETS, 1000, key);
  if (!message) return 0;
  if (message->index < 0 || message->index >= message->total || message->stamps.empty()) {
    std::abort();
  }
  std::vector<lumo::SendStamp> stamps = message->stamps;
  for (const lumo::SendStamp& stamp : stamps) {
    if (stamp.thread < 0 || stamp.thread >= THREADS || stamp.count < 1 || stamp.count > 64 ||
        stamp.first_packet < 0 || stamp.first_packet + stamp.count > PACKETS ||
        stamp.host_queued < -1) {
      std::abort();
    }
  }
  const std::vector<lumo::TimesDatagram> again =
      lumo::times_table(BURST, stamps, message->clock, key);
  if (again.size() != 1) std::abort();
  const auto reread = lumo::check_times_message(lumo::TIMES_SIZE, again[0].data(), BURST, THREADS,
                                                PACKETS, 1000, key);
  if (!reread) std::abort();
  std::vector<lumo::SendStamp> back = reread->stamps;
  std::sort(stamps.begin(), stamps.end(), before);
  std::sort(back.begin(), back.end(), before);
  if (stamps != back) std::abort();
  return 0;
}
