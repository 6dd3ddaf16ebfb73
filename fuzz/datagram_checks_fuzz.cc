// The two acceptance checks against a model written from the rules, and the
// round trip from filling a datagram to checking it.
//
// Input: one byte that picks the read length, 24 bytes read, and the
// announced threads and packets (4 bytes each, little-endian).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>

#include "common/datagram.h"

namespace {

using lumo::Datagram;

std::int32_t little_endian(const std::uint8_t* bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | bytes[i];
  return static_cast<std::int32_t>(value);
}

// The rules: exactly 24 bytes; the text's characters byte for byte (the
// bytes after them are not looked at); the counts within their bounds.
bool model_announcement(long length, const Datagram& d, std::int32_t& threads,
                        std::int32_t& packets) {
  if (length != 24 || std::memcmp(d.data(), "Initial Message", 15) != 0) return false;
  threads = little_endian(d.data() + 16);
  packets = little_endian(d.data() + 20);
  return threads >= 1 && threads <= 100 && packets >= 1 && packets <= 10000;
}

bool model_test_message(long length, const Datagram& d, std::int32_t threads,
                        std::int32_t packets) {
  if (length != 24 || std::memcmp(d.data(), "Test Message", 12) != 0) return false;
  const std::int32_t thread = little_endian(d.data() + 16);
  const std::int32_t packet = little_endian(d.data() + 20);
  return thread >= 0 && thread < threads && packet >= 0 && packet < packets;
}

void expect(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 + 24 + 8) return 0;
  // Lengths around the one that counts, and a failed read.
  const long lengths[] = {-1, 0, 1, 12, 15, 23, 24, 24, 24, 24, 25, 30, 1500, 65507};
  const long length = lengths[data[0] % (sizeof lengths / sizeof lengths[0])];
  Datagram datagram;
  std::memcpy(datagram.data(), data + 1, 24);
  const std::int32_t threads = little_endian(data + 25);
  const std::int32_t packets = little_endian(data + 29);

  std::int32_t model_threads = 0;
  std::int32_t model_packets = 0;
  const bool announced = model_announcement(length, datagram, model_threads, model_packets);
  const std::optional<lumo::InitialMessage> checked = lumo::check_announcement(length, datagram);
  expect(announced == checked.has_value());
  if (checked) expect(checked->threads == model_threads && checked->packets == model_packets);

  const lumo::InitialMessage against{threads, packets};
  const std::optional<lumo::TestMessage> test = lumo::check_test_message(length, datagram, against);
  expect(model_test_message(length, datagram, threads, packets) == test.has_value());
  if (test) {
    expect(test->thread == little_endian(datagram.data() + 16));
    expect(test->packet == little_endian(datagram.data() + 20));
  }

  // What a client fills, a server accepts: within the bounds, and only there.
  Datagram filled = lumo::fill_announcement({threads, packets});
  const bool in_bounds = threads >= 1 && threads <= 100 && packets >= 1 && packets <= 10000;
  expect(lumo::check_announcement(24, filled).has_value() == in_bounds);
  if (in_bounds) {
    for (const std::int32_t thread : {0, threads - 1}) {
      filled = lumo::fill_test_message(thread);
      lumo::set_packet(filled, packets - 1);
      const std::optional<lumo::TestMessage> back = lumo::check_test_message(24, filled, against);
      expect(back && back->thread == thread && back->packet == packets - 1);
      lumo::set_packet(filled, packets);
      expect(!lumo::check_test_message(24, filled, against));
    }
  }
  return 0;
}
