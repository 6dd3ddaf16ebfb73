#include "common/code_page.h"

namespace lumo {

// POSIX paths are byte strings in which '/' is never part of a multibyte
// character, so every byte stands for itself.
std::span<const LeadByteRange> system_lead_byte_ranges() { return {}; }

}  // namespace lumo
