// The double-byte lead-byte ranges of the process's code page.
#pragma once

#include <span>

#include "common/console.h"

namespace lumo {

/// The lead-byte ranges of the current code page; empty where every byte is
/// one character.
std::span<const LeadByteRange> system_lead_byte_ranges();

}  // namespace lumo
