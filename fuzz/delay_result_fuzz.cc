// The result with the queueing delay: a datagram that passes the check is
// exactly the one its fields fill (so nothing the check lets through is
// lost or changed on the way to the console), its figures are in order,
// and sealed with a key it passes the keyed check, which no changed form
// of it passes.
//
// Input: one byte that picks the read length, then up to 129 bytes read.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/delay_result.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // Lengths around the right one, a plain result's, and a failed read.
  const long lengths[] = {lumo::DELAY_RESULT_SIZE, lumo::DELAY_RESULT_SIZE - 1,
                          lumo::DELAY_RESULT_SIZE + 1, lumo::RESULT_SIZE, -1};
  const long length = lengths[data[0] % 5];
  std::vector<std::uint8_t> bytes(lumo::DELAY_RESULT_SIZE + 1, 0);
  std::memcpy(bytes.data(), data + 1, std::min<std::size_t>(size - 1, bytes.size()));
  const auto checked = lumo::check_delay_result(length, bytes.data(), {});
  if (!checked) return 0;
  if (length != lumo::DELAY_RESULT_SIZE) std::abort();
  const std::vector<std::uint8_t> filled = lumo::fill_delay_result(*checked, {});
  if (!std::equal(filled.begin(), filled.end(), bytes.begin())) std::abort();
  if (const auto& delay = checked->delay) {
    if (delay->joined + delay->unjoined > checked->result.received) std::abort();
    if (const auto& all = delay->all;
        all && !(all->p50 <= all->p90 && all->p90 <= all->p99 && all->p99 <= all->max)) {
      std::abort();
    }
  }
  static const std::uint8_t KEY[] = "a fuzzing key of some bytes";
  std::vector<std::uint8_t> sealed = lumo::fill_delay_result(*checked, KEY);
  const auto sealed_size = static_cast<long>(sealed.size());
  if (lumo::check_delay_result(sealed_size, sealed.data(), KEY) != checked) std::abort();
  sealed[data[0] % sealed.size()] ^= 0x20;
  if (lumo::check_delay_result(sealed_size, sealed.data(), KEY)) std::abort();
  return 0;
}
