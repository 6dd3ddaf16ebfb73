// The system's text for an error number, as a Status carries it.
#pragma once

#include <string>

namespace lumo {

/// What the system says of `error`: strerror's text on POSIX systems; on
/// Windows, FormatMessage's for the errors of Winsock, which the socket
/// layer hands on as the C library's numbers or as its own, and the C
/// library's for the others.
std::string error_text(int error);

}  // namespace lumo
