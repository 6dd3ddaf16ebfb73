// Winsock's errors as the socket layer hands them on (Windows only).
#pragma once

#include "common/status.h"

namespace lumo {

/// The failure for Winsock's `error`: the C library's value where it has
/// one, so that callers check the same numbers as on other systems, else
/// Winsock's own code (which error_text names).
Status winsock_status(int error);

}  // namespace lumo
