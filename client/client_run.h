// The run of lumotx: settle the arguments, announce, send, and report.
#pragma once

#include <cstdio>
#include <string>

#include "common/datagram.h"
#include "common/socket_headers.h"
#include "common/udp_socket.h"

namespace lumo {

/// The thread and packet counts of the optional arguments (null when absent),
/// each replaced by its default when absent or out of range.
InitialMessage settle_counts(const char* threads, const char* packets);

/// Runs lumotx on its arguments: prints on `out` what the operator reads and
/// on `err` what could not be done. Returns the exit status.
int run_client(int argc, char** argv, std::FILE* out, std::FILE* err);

}  // namespace lumo
