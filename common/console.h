// What both programs share at the console: the name on the usage screen,
// the reading of numeric arguments and ports, and standard output's buffering.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace lumo {

/// Exit status after the usage screen or a command line that cannot be used,
/// and after a failure that the program reports.
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_FAILED = 1;
/// Exit status of lumotx --wait when no result came back.
inline constexpr int EXIT_NO_RESULT = 3;

/// An inclusive range of bytes that begin a double-byte character.
struct LeadByteRange {
  std::uint8_t first;
  std::uint8_t last;
};

/// The longest name `program_name` yields, in bytes.
inline constexpr std::size_t MAX_NAME_BYTES = 255;

/// The program's name for its usage screen, taken from the path it was started
/// under: the final path component (after a two-byte drive prefix such as
/// "d:", and after the last backslash or slash) without its last extension,
/// at most MAX_NAME_BYTES bytes. Under `lead_bytes` a lead byte and the byte
/// after it are one character: that second byte never separates, never marks
/// an extension, and the cut never splits the pair.
std::string program_name(const char* path, std::span<const LeadByteRange> lead_bytes = {});

/// `name` (a program_name) as the console shows it: escaped as printable()
/// escapes, so that a name with control bytes cannot move the cursor or
/// start a terminal's sequence. Under `lead_bytes` (a double-byte code
/// page) only the control bytes outside a pair are escaped: the pairs are
/// the name's characters.
std::string printable_name(const std::string& name, std::span<const LeadByteRange> lead_bytes = {});

/// Reads a decimal number the way every numeric argument is read: leading
/// white space, one optional sign, then digits up to the first non-digit.
/// Never fails: no digits give 0 and the value wraps modulo 2^32.
std::int32_t parse_decimal(const char* text);

/// A port argument: parse_decimal of it, reduced to its low 16 bits.
std::uint16_t parse_port(const char* text);

/// The line that refuses a port `argument` reading as 0: no client can send
/// to port 0, and a server bound to it would listen on a port of the
/// system's choosing.
std::string port_zero_error(const std::string& program, const char* argument);

/// `text` as a console shows it safely: control characters and DEL as
/// escapes (\n, \r, \t, \x01), and so every byte that is not part of a
/// valid UTF-8 character, so that an argument echoed back can neither
/// break a line nor steer the terminal.
std::string printable(std::string_view text);

/// Sets standard output's buffering before its first use: line by line on a
/// character device, in blocks of 4096 bytes otherwise.
void setup_standard_output();

}  // namespace lumo
