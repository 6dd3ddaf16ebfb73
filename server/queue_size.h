// How large lumorx keeps its receive queue: modest while it waits, so that a
// flood between measurements holds little of the host's memory, and as
// large as the announced burst needs while it reads one.
#pragma once

#include <chrono>
#include <cstddef>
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

/// The share of the host's memory for UDP (net.ipv4.udp_mem's pressure
/// level) that the queues of one lumorx may hold in all: a forged
/// announcement of the largest burst cannot press every UDP socket of the
/// host for memory.
inline constexpr int HOST_UDP_MEMORY_SHARE_PERCENT = 50;

/// The datagrams of a burst of `threads` x `packets` that reader `reader`
/// of `readers` is handed: those of the threads whose number is `reader`
/// modulo `readers` (the thread byte that the readers' sockets are chosen
/// by).
std::int64_t reader_share(std::int32_t threads, std::int32_t packets, std::size_t reader,
                          std::size_t readers);

/// What reader `reader` of `readers` asks for a burst of `threads` x
/// `packets` datagrams of `size` bytes: queue_ask() for its share, so that
/// the group holds the burst once, not once a socket; where `host_bytes`
/// (the pressure level of the host's memory for UDP) is known, at most its
/// HOST_UDP_MEMORY_SHARE_PERCENT for the group, and never less than the
/// waiting queue.
int reader_queue_ask(std::int32_t threads, std::int32_t packets, std::int32_t size, long single,
                     std::size_t reader, std::size_t readers, std::int64_t host_bytes);

}  // namespace lumo
