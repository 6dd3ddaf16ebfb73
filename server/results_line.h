// The JSON object that lumorx records for each measurement.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "server/measured.h"

namespace lumo {

/// The JSON object of one measurement, as one line without its line feed.
/// With --reply, `replies_withheld` is how many announcements since the
/// previous line got no reply for being shorter than the result.
std::string results_line(const Measured& measured,
                         std::optional<std::int32_t> replies_withheld = std::nullopt);

}  // namespace lumo
