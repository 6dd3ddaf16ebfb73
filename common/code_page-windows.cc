#include <windows.h>

#include <vector>

#include "common/code_page.h"

namespace lumo {

// The lead bytes of the console's output code page, where it has double-byte
// characters (Japanese, Chinese, Korean code pages): read once.
std::span<const LeadByteRange> system_lead_byte_ranges() {
  static const std::vector<LeadByteRange> ranges = [] {
    std::vector<LeadByteRange> found;
    UINT code_page = ::GetConsoleOutputCP();
    if (code_page == 0) code_page = ::GetACP();
    CPINFO info{};
    if (!::GetCPInfo(code_page, &info)) return found;
    for (int i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i] != 0; i += 2) {
      found.push_back({info.LeadByte[i], info.LeadByte[i + 1]});
    }
    return found;
  }();
  return ranges;
}

}  // namespace lumo
