#include <process.h>
#include <windows.h>

#include "common/thread.h"

namespace lumo {
namespace {

unsigned __stdcall run_start(void* raw) {
  const auto* start = static_cast<const ThreadStart*>(raw);
  start->procedure(start->context, start->argument);
  return 0;
}

}  // namespace

Result<ThreadId> start_thread(const ThreadStart& start, std::size_t stack_size) {
  // _beginthreadex rather than CreateThread: the C library's state of the
  // thread is set up and released with it.
  const std::uintptr_t handle = ::_beginthreadex(nullptr, static_cast<unsigned>(stack_size),
                                                 run_start, const_cast<ThreadStart*>(&start),
                                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == 0) return Status::from_errno();
  return static_cast<ThreadId>(handle);
}

void wait_thread(ThreadId thread) {
  if (thread == NO_THREAD) return;
  const auto handle = reinterpret_cast<HANDLE>(thread);
  ::WaitForSingleObject(handle, INFINITE);
  ::CloseHandle(handle);
}

// A console's control events reach a thread of their own.
void keep_signals_from_this_thread() {}

}  // namespace lumo
