// Sizing the server socket's receive queue to hold a whole burst.
#pragma once

#include <climits>
#include <cstdio>
#include <optional>
#include <string>

#include "common/udp_socket.h"
#include "server/queue_charge.h"

namespace lumo {

/// Bytes the kernel charges for one queued 24-byte datagram that arrives on
/// its own, its accounting overhead included (Linux on x86-64): 832 for one
/// sent singly on loopback, 856 for one cut from a train before it reached
/// the socket (a veth without segmentation offload); the larger is taken.
inline constexpr long QUEUED_DATAGRAM_BYTES = 856;

/// The datagrams of the largest burst and its announcement.
inline constexpr long LARGEST_BURST = static_cast<long>(MAX_THREADS) * MAX_PACKETS + 1;

/// The queue is asked to hold the largest burst and about 1% more, so that
/// a burst queued whole still leaves room for a straggler of the last one.
inline constexpr long QUEUE_DATAGRAMS = LARGEST_BURST + LARGEST_BURST / 100;

/// The bytes of a queue of `size` that datagrams are sure to have: where
/// the system releases what was read in steps of up to a quarter of the
/// queue while more is queued, a quarter may still count what has gone.
inline constexpr long held_bytes(long size) {
  return QUEUE_COUNTS_WHAT_WAS_READ ? size / 4 * 3 : size;
}
/// The queue size whose held_bytes are `bytes`.
inline constexpr long size_holding(long bytes) {
  return QUEUE_COUNTS_WHAT_WAS_READ ? bytes / 3 * 4 : bytes;
}

/// The net.core.rmem_max that lets an ordinary user have a queue for the
/// largest burst of single datagrams: Linux doubles what is asked for its
/// accounting.
inline constexpr int QUEUE_REQUEST_BYTES =
    static_cast<int>(size_holding(QUEUE_DATAGRAMS * QUEUED_DATAGRAM_BYTES) / 2);

/// What the queue size is asked with: the most the kernel takes (it doubles
/// it to just under 2 GiB). The kernel charges only what is queued, so a
/// large limit costs nothing while the server waits, and a process that
/// may force the size gets room for the largest burst however its
/// datagrams arrive (a real NIC's driver may charge half a page or more for
/// a small one). Others get what net.core.rmem_max allows.
inline constexpr int QUEUE_ASK_BYTES = INT_MAX / 2;

/// Asks for a receive queue that holds the largest burst and returns the
/// number of datagrams the granted size holds (0 when it cannot be read).
long size_receive_queue(const UdpSocket& socket);

/// The datagrams of 24 bytes that `bytes` of queue hold when they arrive in
/// coalesced trains charged as `charge` says.
long train_capacity(long bytes, const QueueCharge& charge);

/// The net.core.rmem_max that lets an ordinary user have a queue for the
/// largest burst when it arrives in trains charged as `charge` says.
long rmem_max_for_trains(const QueueCharge& charge);

/// How to give `program` (the path of this lumorx) a queue that holds the
/// largest burst, when a queue of `capacity` datagrams sent singly does
/// not; where it does, that the host read too slowly.
std::string queue_hint(long capacity, const std::string& program);

/// Prints one line on `err` when a queue of `capacity` datagrams sent singly
/// cannot hold the largest burst: how many datagrams it holds singly and,
/// where `charge` is known, in trains, and how to give `program` a queue
/// that holds the burst.
void warn_about_small_queue(long capacity, const std::optional<QueueCharge>& charge,
                            const std::string& program, std::FILE* err);

}  // namespace lumo
