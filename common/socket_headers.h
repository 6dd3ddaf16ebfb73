// The system's socket headers, Winsock 2 on Windows and the POSIX ones
// elsewhere, and what differs between them that the rest of lumo names: the
// type of a socket handle and the value of none.
#pragma once

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
// After Winsock's headers, which want to come first.
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#if defined(_WIN32)
// Errors that Linux's sockets report and Winsock's never do, given values
// of their own, so that the checks for them read the same everywhere.
#include <cerrno>
#ifndef EHOSTDOWN
#define EHOSTDOWN 10064  // WSAEHOSTDOWN
#endif
#ifndef ENONET
#define ENONET 4064
#endif
#endif

namespace lumo {

#if defined(_WIN32)
using SocketHandle = SOCKET;
inline constexpr SocketHandle NO_SOCKET = INVALID_SOCKET;
#else
using SocketHandle = int;
inline constexpr SocketHandle NO_SOCKET = -1;
#endif

/// Whether the system, while more is queued, goes on counting part of what
/// was read against a receive queue: Linux releases it in steps of up to a
/// quarter of the queue's size.
#if defined(__linux__)
inline constexpr bool QUEUE_COUNTS_WHAT_WAS_READ = true;
#else
inline constexpr bool QUEUE_COUNTS_WHAT_WAS_READ = false;
#endif

}  // namespace lumo
