/*
 * Finds the text for an error number in two steps: the number is first turned into a Winsock code,
 * for which FormatMessageA is asked, and strerror answers where there is no such code or the
 * system has no text for it.
 */
#include <cerrno>
#include <cstring>

#include "common/error_text.h"
#include "common/socket_headers.h"

namespace lumo {
namespace {

// The Winsock error that the socket layer handed on as `error`, or 0.
int winsock_error(int error) {
  switch (error) {
    case EAGAIN:
      return WSAEWOULDBLOCK;
    case ENOBUFS:
      return WSAENOBUFS;
    case ECONNREFUSED:
      return WSAECONNREFUSED;
    case EMSGSIZE:
      return WSAEMSGSIZE;
    case ENETUNREACH:
      return WSAENETUNREACH;
    case EHOSTUNREACH:
      return WSAEHOSTUNREACH;
    case EADDRINUSE:
      return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
      return WSAEADDRNOTAVAIL;
    case EAFNOSUPPORT:
      return WSAEAFNOSUPPORT;
    case ENOPROTOOPT:
      return WSAENOPROTOOPT;
    default:
      // Winsock's own numbers start at WSABASEERR and pass unchanged; any other number gives 0,
      // which means the C library's text.
      return error >= WSABASEERR ? error : 0;
  }
}

}  // namespace

std::string error_text(int error) {
  if (const int code = winsock_error(error); code != 0) {
    char text[512] = "";
    const DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                         static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
    // Without the line end that the system's texts carry.
    std::string said(text, length);
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == ' ')) {
      said.pop_back();
    }
    // A failed call gives length 0 and so an empty string, which falls through to strerror.
    if (!said.empty()) return said;
  }
  return std::strerror(error);
}

}  // namespace lumo
