// The measuring loop of lumorx: wait for an announcement, read the datagrams
// it promises, report the counts, again and again until a stop is requested.
#pragma once

#include <cstdio>
#include <span>
#include <string>

#include "common/udp_socket.h"
#include "server/loop_settings.h"
#include "server/measured.h"
#include "server/phase_result.h"
#include "server/reader_group.h"
#include "server/stop_flag.h"

namespace lumo {

/// Runs the waiting and reading phases on `socket` until `stop` is found set,
/// printing the phase lines and counts on `out` and notes on the host's own
/// drops (in the socket's queue, and below it, from the counters of the
/// device each announcement came in by and of the CPUs' backlogs, read at
/// start-up and where each phase ends) on `err`; then closes the socket and
/// prints "Finish". What has been printed is flushed before every wait for an announcement that
/// would block, after the counts and after "Finish", never inside a phase. A flush that finds the
/// reader of `out` gone (EPIPE) stops the loop as a stop signal does, once the measurement in hand
/// is recorded.
void run_measuring_loop(UdpSocket& socket, const LoopSettings& settings, const StopFlag& stop,
                        std::FILE* out, std::FILE* err);

/// The same over the sockets of one port's group, read by `group`'s
/// readers (one each, in the same order): an announcement is taken from
/// whichever socket it arrives on, every phase is read by all of them at
/// once, and its counts and the host's drops are the group's.
void run_measuring_loop(std::span<UdpSocket> sockets, ReaderGroup& group,
                        const LoopSettings& settings, const StopFlag& stop, std::FILE* out,
                        std::FILE* err);

}  // namespace lumo
