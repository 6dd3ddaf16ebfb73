// How large lumorx keeps its receive queue: modest while it waits, so that a
// flood between measurements holds little of the host's memory, and as
// large as the announced burst needs while it reads one.
#pragma once

#include <chrono>
#include <cstdint>

namespace lumo {

/// What a 10 GbE link delivers a second of the protocol's 24-byte datagrams.
inline constexpr long LINE_RATE_DATAGRAMS = 13'890'000;

/// The longest that the queue may wait, from the arrival of an
/// announcement, for the size its burst needs, with a margin: the waiting
/// queue holds what a 10 GbE link delivers meanwhile. Measured on loopback
/// (bench/queue_resize_bench.sh, 15 processors): 0.4 ms as a median and
/// 1.4 ms at most on a quiet host, 4.5 ms at most with every processor busy.
inline constexpr std::chrono::microseconds RESIZE_BOUND{5000};

/// The datagrams the queue holds while lumorx waits.
inline constexpr long WAITING_DATAGRAMS =
    static_cast<long>(LINE_RATE_DATAGRAMS * RESIZE_BOUND.count() / 1'000'000);

/// The bytes the kernel charges a queue for one datagram of `size` bytes,
/// from what it charges for one of 24 (`single`): at most twice the bytes
/// beyond, as a datagram reassembled from fragments or held in a buffer of
/// the next power of two costs.
long charge_for(std::int32_t size, long single);

/// What to ask for (the kernel doubles the ask for its accounting) so that
/// the queue holds `datagrams` of `size` bytes and 1% more, for copies and a
/// straggler of the last burst, at twice the charge measured and while some
/// of what was read is still counted: never less than the waiting queue (0
/// datagrams ask for that), at most what the kernel takes.
int queue_ask(std::int64_t datagrams, std::int32_t size, long single);

}  // namespace lumo
