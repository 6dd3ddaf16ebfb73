/*
 * Runs one measuring phase across several sockets at once and merges the parts into one result.
 * The caller's thread reads socket 0, and each other socket has a thread that sleeps on a
 * condition variable until a phase opens. The job and the counters that open and close a phase
 * change under one mutex, while the reading itself runs unlocked. A phase needs every thread
 * started, as run() waits until each has reported back.
 */
#include "server/reader_group.h"

#include <algorithm>

namespace lumo {
namespace {

// A reader's frames are small: its buffers are on the heap.
constexpr std::size_t READER_STACK_BYTES = std::size_t{256} * 1024;

}  // namespace

ReaderGroup::ReaderGroup(std::span<const UdpSocket> sockets, std::span<ReadSource* const> scripts,
                         const PhaseClock& clock)
    : sockets_(sockets), share_(sockets) {
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    readers_.push_back(std::make_unique<Reader>(i < scripts.size() ? scripts[i] : nullptr, clock));
  }
  // The pointers stay valid because each reader has its own heap allocation.
  for (const auto& reader : readers_) {
    parts_.push_back({&reader->result,
                      &reader->phase.judge().seen_pairs(),
                      &reader->phase.judge().copied_pairs(),
                      {}});
  }
  for (std::size_t i = 1; i < readers_.size(); ++i) {
    Reader& reader = *readers_[i];
    reader.start = {&ReaderGroup::serve, this, static_cast<int>(i)};
    const Result<ThreadId> started = start_thread(reader.start, READER_STACK_BYTES);
    reader.thread = started.value_or(NO_THREAD);
    if (!started.ok()) start_error_ = started.status();
  }
}

ReaderGroup::~ReaderGroup() {
  {
    // Set under the lock, so that no thread misses it between its check and its sleep.
    const std::lock_guard lock(mutex_);
    ending_ = true;
  }
  opened_.notify_all();
  for (const auto& reader : readers_) wait_thread(reader->thread);
}

void ReaderGroup::serve(void* group, int reader) {
  keep_signals_from_this_thread();
  auto& self = *static_cast<ReaderGroup*>(group);
  std::uint64_t served = 0;
  std::unique_lock lock(self.mutex_);
  for (;;) {
    // Comparing counts lets a thread that comes late to the wait still take an open phase, and
    // take it once.
    self.opened_.wait(lock, [&] { return self.ending_ || self.phases_ != served; });
    if (self.ending_) return;
    served = self.phases_;
    lock.unlock();
    self.read_part(static_cast<std::size_t>(reader));
    lock.lock();
    if (--self.running_ == 0) self.finished_.notify_one();
  }
}

void ReaderGroup::read_part(std::size_t reader) {
  Reader& part = *readers_[reader];
  part.result = part.phase.run(sockets_[reader], part.stream, *job_.announced, *job_.settings,
                               *job_.stop, *job_.announcer, share_, reader, job_.note_arrivals);
  // Each reader writes only its own element, so this needs no lock.
  parts_[reader].others = part.phase.judge().other_hosts();
}

PhaseResult ReaderGroup::run(const InitialMessage& announced, const LoopSettings& settings,
                             const StopFlag& stop, const SocketAddress& announcer,
                             bool note_arrivals) {
  share_.begin(announced.threads * announced.packets);
  if (readers_.size() == 1) {
    job_ = {&announced, &settings, &stop, &announcer, note_arrivals};
    read_part(0);
    return readers_[0]->result;
  }
  {
    const std::lock_guard lock(mutex_);
    job_ = {&announced, &settings, &stop, &announcer, note_arrivals};
    // With 4 readers this is 3: the thread that brings it to 0 wakes the caller. The job's
    // pointers to the arguments hold because run() returns only after that.
    running_ = readers_.size() - 1;
    ++phases_;
  }
  opened_.notify_all();
  read_part(0);
  {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return running_ == 0; });
  }
  return merge_phases(parts_, announced);
}

std::vector<ArrivalStamp> ReaderGroup::arrivals() const {
  std::vector<ArrivalStamp> all;
  for (const auto& reader : readers_) {
    const std::span<const ArrivalStamp> part = reader->phase.judge().arrivals().stamps();
    all.insert(all.end(), part.begin(), part.end());
  }
  // Each reader's are in its order of arrival; across readers, by time.
  if (readers_.size() > 1) {
    // Stable, so equal times keep each reader's order: 5, 9 and 5, 7 give 5, 5, 7, 9, reader 0's 5
    // first.
    std::stable_sort(all.begin(), all.end(), [](const ArrivalStamp& a, const ArrivalStamp& b) {
      return a.nanoseconds < b.nanoseconds;
    });
  }
  return all;
}

}  // namespace lumo
