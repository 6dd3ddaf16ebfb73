/*
 * Runs threads on pthreads: start_thread() passes the caller's ThreadStart by address to
 * run_start, which calls the procedure in it, and wait_thread() joins by the identifier returned.
 */
#include "common/thread.h"

#include <pthread.h>
#include <signal.h>

#include <type_traits>

namespace lumo {
namespace {

static_assert(std::is_integral_v<pthread_t> && sizeof(pthread_t) <= sizeof(ThreadId),
              "a thread identifier is held as an integer");

// C linkage, as pthread_create expects of its start routine.
extern "C" void* run_start(void* raw) {
  const auto* start = static_cast<const ThreadStart*>(raw);
  start->procedure(start->context, start->argument);
  return nullptr;
}

}  // namespace

Result<ThreadId> start_thread(const ThreadStart& start, std::size_t stack_size) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int error = pthread_attr_setstacksize(&attributes, stack_size);
  pthread_t thread{};
  if (error == 0) {
    error = pthread_create(&thread, &attributes, run_start, const_cast<ThreadStart*>(&start));
  }
  pthread_attr_destroy(&attributes);
  // The pthread calls return their error number instead of setting errno, so it is carried here in
  // `error` from whichever call failed first.
  if (error != 0) return Status::failure(error);
  return static_cast<ThreadId>(thread);
}

void wait_thread(ThreadId thread) {
  if (thread != NO_THREAD) pthread_join(static_cast<pthread_t>(thread), nullptr);
}

void keep_signals_from_this_thread() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

}  // namespace lumo
