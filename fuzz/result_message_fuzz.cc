// The result datagram's check against a model written from its rules, and
// the round trip: a datagram that passes is exactly the one its fields fill,
// and sealed with a key it passes the keyed check, which no other changed
// or unsealed form of it passes.
//
// Input: one byte that picks the read length, then up to 64 bytes read.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/keyed_datagram.h"
#include "common/result_message.h"

namespace {

using lumo::ResultDatagram;

std::int32_t little_endian(const std::uint8_t* bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | bytes[i];
  return static_cast<std::int32_t>(value);
}

// The rules: exactly 64 bytes; "Result Message" and two zero bytes; threads
// 1 to 100, packets 1 to 10000, received 0 to their product, copies,
// rejected, timeouts and the spread from 0, host drops from -1; any
// identity; drops below the socket from -1; four zero bytes; and what a
// phase of threads x packets iterations holds: received, rejected,
// timeouts and the copies beyond the product at most the product, neither
// drop count beyond it.
bool model(long length, const ResultDatagram& d) {
  if (length != 64 || std::memcmp(d.data(), "Result Message\0\0", 16) != 0) return false;
  std::int32_t f[8];
  for (int i = 0; i < 8; ++i) f[i] = little_endian(d.data() + 16 + 4 * i);
  if (little_endian(d.data() + 56) < -1 || little_endian(d.data() + 60) != 0) return false;
  if (f[0] < 1 || f[0] > 100 || f[1] < 1 || f[1] > 10000) return false;
  const long long product = static_cast<long long>(f[0]) * f[1];
  if (f[2] < 0 || f[2] > product) return false;
  if (!(f[3] >= 0 && f[4] >= 0 && f[5] >= 0 && f[6] >= -1 && f[7] >= 0)) return false;
  const long long copies_beyond = f[3] > product ? f[3] - product : 0;
  if (static_cast<long long>(f[2]) + f[4] + f[5] + copies_beyond > product) return false;
  return f[6] <= product && little_endian(d.data() + 56) <= product;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // Lengths around the right one, and a failed read.
  const long lengths[] = {64, 63, 65, 0, -1, 48};
  const long length = lengths[data[0] % 6];
  ResultDatagram datagram{};
  std::memcpy(datagram.data(), data + 1, std::min<std::size_t>(size - 1, datagram.size()));
  const auto checked = lumo::check_result(length, datagram);
  if (checked.has_value() != model(length, datagram)) std::abort();
  if (checked && lumo::fill_result(*checked) != datagram) std::abort();
  if (checked) {
    static const std::uint8_t KEY[] = "a fuzzing key of some bytes";
    lumo::KeyedDatagram sealed = lumo::fill_keyed_result(*checked, KEY);
    if (!lumo::keyed_result(lumo::KEYED_SIZE, sealed.data(), KEY)) std::abort();
    // The input's first byte picks one to change.
    sealed[data[0] % lumo::KEYED_SIZE] ^= 0x20;
    if (lumo::keyed_result(lumo::KEYED_SIZE, sealed.data(), KEY)) std::abort();
  }
  return 0;
}
