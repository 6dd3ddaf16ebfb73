// The system's text for an error that a call handed on in errno.
#pragma once

#include <string>

namespace lumo {

/// What the system says of `error`: strerror's text on POSIX systems; on
/// Windows, FormatMessage's for the errors of Winsock, which the socket
/// layer hands on in errno, and the C library's for the others.
std::string error_text(int error);

}  // namespace lumo
