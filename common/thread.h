// Threads with a stack size of the caller's choosing and one integer argument.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumo {

/// Identifies a started thread; NO_THREAD marks a start that failed.
using ThreadId = std::intptr_t;
inline constexpr ThreadId NO_THREAD = -1;

using ThreadProcedure = void (*)(int argument);

/// Starts `procedure(argument)` on a new thread with a stack of `stack_size`
/// bytes. Returns its identifier, or NO_THREAD with the system's reason in
/// `error`.
ThreadId start_thread(ThreadProcedure procedure, int argument, std::size_t stack_size, int& error);

/// Returns once the thread has ended; at once for NO_THREAD.
void wait_thread(ThreadId thread);

}  // namespace lumo
