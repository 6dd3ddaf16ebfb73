// The send times of a burst, which lumorx asks its lumotx for after the
// burst and joins to its own arrival times: the queueing delay of every
// datagram. The sender's times are its system's, noted as each call left,
// so they cannot ride in the datagrams themselves.
//
// Both datagrams are TIMES_SIZE bytes, so that an answer never holds more
// than its question, and small enough for any path's MTU (IPv6's least,
// 1280, less its headers):
// - "Times Request" (16 bytes of text, zero-filled), the burst's identity
//   (64 bits), the first table datagram asked for and how many (32 bits
//   each), zeros;
// - "Times Message", the identity, this datagram's index in the table and
//   the table's length, the sender thread, the count of entries (16 bits)
//   and the clock (16 bits: 1 the system's, 2 the program's), a base time
//   (64 bits, nanoseconds of the sender's real-time clock), then up to
//   TIMES_ENTRIES entries of 16 bytes: the first packet (32 bits), the
//   datagrams the call handed over (16 bits), zero (16 bits), the time
//   after the base (32 bits, nanoseconds) and how long the call waited in
//   the sending host's queue (32 bits, nanoseconds; -1 unknown); zeros.
// All integers little-endian. The last TAG_SIZE bytes of either are the
// keyed hash of all before them under the shared key, or zeros without one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/keyed_hash.h"
#include "common/queueing_delay.h"

namespace lumo {

inline constexpr int TIMES_SIZE = 1200;
inline constexpr std::size_t TIMES_HEADER_SIZE = 48;
inline constexpr std::size_t TIMES_ENTRY_SIZE = 16;
inline constexpr int TIMES_ENTRIES =
    static_cast<int>((TIMES_SIZE - TIMES_HEADER_SIZE - TAG_SIZE) / TIMES_ENTRY_SIZE);

using TimesDatagram = std::array<std::uint8_t, TIMES_SIZE>;

/// Whose clock noted the times: the system's, as each call's datagrams
/// left (kernel), or the program's, around the call (user).
enum class SendClock : std::uint16_t { kernel = 1, user = 2 };

/// A question for table datagrams `first` to `first` + `count` - 1.
struct TimesRequest {
  std::uint64_t burst = 0;
  std::int32_t first = 0;
  std::int32_t count = 0;
  bool operator==(const TimesRequest&) const = default;
};

TimesDatagram fill_times_request(const TimesRequest& request, std::span<const std::uint8_t> key);

/// Accepts a read of `length` bytes as a question about `burst`: exactly
/// TIMES_SIZE bytes, the text, the identity, a first datagram from 0 and a
/// count from 1, zeros, and the keyed hash under `key` (zeros without one).
std::optional<TimesRequest> check_times_request(long length, const std::uint8_t* bytes,
                                                std::uint64_t burst,
                                                std::span<const std::uint8_t> key);

/// One table datagram: some of one thread's send times.
struct TimesMessage {
  std::uint64_t burst = 0;
  std::int32_t index = 0;
  std::int32_t total = 0;
  SendClock clock = SendClock::kernel;
  std::vector<SendStamp> stamps;
};

/// The table of `stamps` (in any order) for `burst`: each datagram holds
/// one thread's, in the order of their packets, as many as fit and lie
/// within 4.29 s (32 bits of nanoseconds) of its first.
std::vector<TimesDatagram> times_table(std::uint64_t burst, std::span<const SendStamp> stamps,
                                       SendClock clock, std::span<const std::uint8_t> key);

/// Accepts a read of `length` bytes as a datagram of `burst`'s table, a
/// burst of `threads` x `packets`: exactly TIMES_SIZE bytes, the text, the
/// identity, an index below a total of at most `most_datagrams`, a thread
/// below `threads`, at most TIMES_ENTRIES entries, each of 1 to 64
/// datagrams within the thread's packets, zeros where zeros belong, and the
/// keyed hash under `key` (zeros without one).
std::optional<TimesMessage> check_times_message(long length, const std::uint8_t* bytes,
                                                std::uint64_t burst, std::int32_t threads,
                                                std::int32_t packets, std::int32_t most_datagrams,
                                                std::span<const std::uint8_t> key);

}  // namespace lumo
