// The JSON object that lumorx records for each measurement.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "server/measuring_loop.h"

namespace lumo {

/// The JSON object of one measurement on `port`, reported at `when`, as one
/// line without its line feed.
std::string results_line(const Measured& measured, std::uint16_t port,
                         std::chrono::system_clock::time_point when);

}  // namespace lumo
