// Threads with a stack size of the caller's choosing and one argument.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/status.h"

namespace lumo {

/// Identifies a started thread; NO_THREAD marks a start that failed.
using ThreadId = std::intptr_t;
inline constexpr ThreadId NO_THREAD = -1;

using ThreadProcedure = void (*)(void* context, int argument);

/// What a thread runs: `procedure(context, argument)`, the context being
/// what the threads of one start share.
struct ThreadStart {
  ThreadProcedure procedure;
  void* context;
  int argument;
};

/// Starts `start` on a new thread with a stack of `stack_size` bytes; `start`
/// must last until the thread has ended. Returns its identifier, or the
/// system's reason why it did not start. Nothing is allocated on
/// the way: the C library gives a thread that allocates or frees memory an
/// arena of its own, which a sender would pay for in its first sends.
Result<ThreadId> start_thread(const ThreadStart& start, std::size_t stack_size);

/// Returns once the thread has ended; at once for NO_THREAD.
void wait_thread(ThreadId thread);

/// Keeps the signals that stop a program (and every other that may be held
/// back) from the calling thread, so that they reach the thread that waits
/// for them.
void keep_signals_from_this_thread();

}  // namespace lumo
