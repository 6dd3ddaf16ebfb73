// The readers of lumorx: one per socket of the port's group, each with its
// own stream and record of pairs; the first runs on the caller's thread,
// every other on a thread of its own that waits between phases.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "common/datagram.h"
#include "common/socket_address.h"
#include "common/thread.h"
#include "common/udp_socket.h"
#include "server/datagram_stream.h"
#include "server/loop_settings.h"
#include "server/phase_clock.h"
#include "server/phase_merge.h"
#include "server/phase_result.h"
#include "server/phase_share.h"
#include "server/read_source.h"
#include "server/reading_phase.h"
#include "server/stop_flag.h"

namespace lumo {

class ReaderGroup {
 public:
  /// A reader for each of `sockets`, which must outlast the group. False
  /// from started() where a reader's thread could not start, and
  /// start_error() the system's reason. A test gives each reader a script
  /// of reads instead (`scripts`, one for each socket), and the phases a
  /// `clock`; both must outlast the group.
  explicit ReaderGroup(std::span<const UdpSocket> sockets,
                       std::span<ReadSource* const> scripts = {},
                       const PhaseClock& clock = STEADY_CLOCK);
  ~ReaderGroup();
  ReaderGroup(const ReaderGroup&) = delete;
  ReaderGroup& operator=(const ReaderGroup&) = delete;

  bool started() const { return start_error_.ok(); }
  Status start_error() const { return start_error_; }
  std::size_t size() const { return readers_.size(); }
  /// What reader `reader` has read from its socket. Between phases the
  /// caller takes from every stream (what a phase left, an announcement).
  DatagramStream& stream(std::size_t reader) { return readers_[reader]->stream; }

  /// Runs the phase that `announced` opened on every reader at once and
  /// returns it merged, as ReadingPhase::run does for one; with
  /// `note_arrivals`, each reader notes when each datagram it counts arrived.
  PhaseResult run(const InitialMessage& announced, const LoopSettings& settings,
                  const StopFlag& stop, const SocketAddress& announcer, bool note_arrivals = false);

  /// The pairs of `threads` threads that the last phase counted, and those
  /// that came more than once: records for the measurement to keep.
  PairRecord arrived(std::int32_t threads) const { return arrived_in(parts_, threads); }
  PairRecord copied(std::int32_t threads) const { return copied_in(parts_, threads); }
  /// When each datagram the last phase counted arrived, where noted, in the
  /// order of arrival across the readers.
  std::vector<ArrivalStamp> arrivals() const;

 private:
  struct Reader {
    Reader(ReadSource* script, const PhaseClock& clock)
        : stream(script != nullptr ? DatagramStream(*script) : DatagramStream()), phase(clock) {}
    DatagramStream stream;
    ReadingPhase phase;
    PhaseResult result;
    ThreadStart start{};
    ThreadId thread = NO_THREAD;
  };
  // What the readers' threads run: each phase the caller opens, until the
  // group ends.
  static void serve(void* group, int reader);
  void read_part(std::size_t reader);

  std::span<const UdpSocket> sockets_;
  std::vector<std::unique_ptr<Reader>> readers_;
  std::vector<ReaderPhase> parts_;
  PhaseShare share_;
  Status start_error_;

  // The phase in hand, as the caller opened it.
  struct Job {
    const InitialMessage* announced = nullptr;
    const LoopSettings* settings = nullptr;
    const StopFlag* stop = nullptr;
    const SocketAddress* announcer = nullptr;
    bool note_arrivals = false;
  } job_;
  std::mutex mutex_;
  std::condition_variable opened_;
  std::condition_variable finished_;
  std::uint64_t phases_ = 0;
  std::size_t running_ = 0;
  bool ending_ = false;
};

}  // namespace lumo
