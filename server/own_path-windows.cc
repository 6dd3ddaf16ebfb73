/*
 * Asks Windows for the executable's path; a length equal to the buffer size means truncation and
 * gives `fallback`.
 */
#include <windows.h>

#include "server/own_path.h"

namespace lumo {

std::string own_path(const char* fallback) {
  char path[MAX_PATH];
  const DWORD length = ::GetModuleFileNameA(nullptr, path, sizeof path);
  return length > 0 && length < sizeof path ? std::string(path, length) : fallback;
}

}  // namespace lumo
