// The IPv4 TOS byte or IPv6 traffic class that test datagrams carry: read
// from an option as a number or a DSCP name, and named for people.
#pragma once

#include <optional>
#include <string>

namespace lumo {

/// A TOS byte from 0 to 255, in decimal or as 0x hex ("184", "0xb8");
/// nothing for any other text.
std::optional<int> parse_traffic_class(const char* text);

/// The TOS byte of a standard DSCP name, in any case ("EF", "af41",
/// "CS0" ... "CS7"): the code point shifted past the two ECN bits; nothing
/// for any other name.
std::optional<int> dscp_by_name(const char* name);

/// The byte as people read it: "0xb8 (DSCP 46, EF)", "0x00 (DSCP 0, CS0)",
/// "0x01 (DSCP 0, CS0, ECN 1)".
std::string traffic_class_text(int tos);

}  // namespace lumo
