// The kernel's numbers for the UDP options that the socket layer uses,
// where a C library's headers lack them: the running kernel, through the
// fallback chain, decides whether they work, not the machine that built the
// program.
#pragma once

#include <netinet/udp.h>

#if defined(__linux__)
#if !defined(UDP_SEGMENT)
#define UDP_SEGMENT 103
#endif
#if !defined(UDP_GRO)
#define UDP_GRO 104
#endif
#endif
