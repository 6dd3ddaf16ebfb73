// A phase that several readers read between them, each from a socket of
// its own, merged into the phase that one reader would have counted.
#pragma once

#include <cstdint>
#include <span>

#include "common/datagram.h"
#include "common/socket_address.h"
#include "server/pair_record.h"
#include "server/pair_set.h"
#include "server/phase_result.h"

namespace lumo {

/// What one reader found in its part of a phase.
struct ReaderPhase {
  const PhaseResult* result;
  /// The pairs it counted, and those it met again.
  const PairSet* seen;
  const PairSet* copied;
  /// The hosts other than the announcer's that sent it test datagrams.
  std::span<const SocketAddress> others;
};

/// The phase of `announced` that `readers` read, as one reader would have
/// counted it: a pair that more than one counted is received once and a
/// copy each further time (its bytes, where the phase's datagrams are of one
/// size, counted once; it stays in the traffic classes of each reader that
/// counted it); the other hosts are told apart across readers; the
/// arrival spread runs from the first reader's first datagram to the last
/// one's last; the phase was stopped or idled where any part was.
PhaseResult merge_phases(std::span<const ReaderPhase> readers, const InitialMessage& announced);

/// The pairs of `threads` threads that any of `readers` counted, and those
/// that came more than once: a reader met them again, or more than one
/// counted them.
PairRecord arrived_in(std::span<const ReaderPhase> readers, std::int32_t threads);
PairRecord copied_in(std::span<const ReaderPhase> readers, std::int32_t threads);

}  // namespace lumo
