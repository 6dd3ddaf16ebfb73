/*
 * Reads the text a program is started with and prepares text for the terminal. With double-byte
 * ranges, names are walked one character at a time through character_length, so a pair's second
 * byte is not taken for a separator, a dot or a control byte. A name cut out by program_name goes
 * to printable_name, which hands it to printable where there are no ranges. parse_port narrows
 * what parse_decimal returns. setup_standard_output has to run before anything else uses stdout,
 * as setvbuf requires.
 */
#include "common/console.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace lumo {
namespace {

bool is_lead_byte(std::uint8_t byte, std::span<const LeadByteRange> lead_bytes) {
  for (const LeadByteRange& range : lead_bytes) {
    if (byte >= range.first && byte <= range.last) return true;
  }
  return false;
}

// Bytes in the character that starts at `at`: two for a lead byte followed by
// another byte, one otherwise (a lead byte at the end of the text stands alone).
std::size_t character_length(const char* at, std::span<const LeadByteRange> lead_bytes) {
  const auto byte = static_cast<std::uint8_t>(at[0]);
  return is_lead_byte(byte, lead_bytes) && at[1] != '\0' ? 2 : 1;
}

bool is_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string program_name(const char* path, std::span<const LeadByteRange> lead_bytes) {
  const char* rest = path;
  // The test of the first byte comes first because an empty path has no second byte to read. Just
  // the second byte is compared, so "d:lumotx.exe" goes on at "lumotx.exe" while ":lumo" keeps its
  // colon.
  if (rest[0] != '\0' && rest[1] == ':') rest += 2;

  const char* name_start = rest;
  const char* last_dot = nullptr;
  const char* at = rest;
  while (*at != '\0') {
    const std::size_t length = character_length(at, lead_bytes);
    if (length == 1) {
      if (*at == '\\' || *at == '/') {
        name_start = at + 1;
        // A dot seen so far belongs to a directory. Kept, the one in "D:\NET.DIR\lumotx" would put
        // the name's end before its start.
        last_dot = nullptr;
      } else if (*at == '.') {
        last_dot = at;
      }
    }
    at += length;
  }
  // Without a dot, `at` stands on the terminating zero. For ".profile" the dot is also the start,
  // so the name is empty.
  const char* name_end = last_dot != nullptr ? last_dot : at;

  // Cut to MAX_NAME_BYTES, leaving out a character that would not fit whole.
  const char* cut = name_start;
  // `name_start` and `name_end` both lie on character boundaries of the walk above, so this walk
  // meets the same pairs and cannot step over `name_end`.
  while (cut < name_end) {
    const std::size_t length = character_length(cut, lead_bytes);
    if (static_cast<std::size_t>(cut - name_start) + length > MAX_NAME_BYTES) break;
    cut += length;
  }
  return std::string(name_start, cut);
}

std::string printable_name(const std::string& name, std::span<const LeadByteRange> lead_bytes) {
  if (lead_bytes.empty()) return printable(name);
  std::string shown;
  for (const char* at = name.c_str(); *at != '\0';) {
    const std::size_t length = character_length(at, lead_bytes);
    const auto byte = static_cast<unsigned char>(*at);
    // A pair has length 2 and goes through whole, even 0x81 0x1b. Single bytes from 0x80 up are
    // also kept, as they may be characters of the code page.
    if (length == 1 && (byte < 0x20 || byte == 0x7f)) {
      shown += printable(std::string_view(at, 1));
    } else {
      shown.append(at, length);
    }
    at += length;
  }
  return shown;
}

std::int32_t parse_decimal(const char* text) {
  while (is_white_space(*text)) ++text;
  const bool negative = *text == '-';
  if (*text == '+' || *text == '-') ++text;
  // Unsigned, so that too many digits wrap instead of overflowing a signed value: "4294967306"
  // gives 10.
  std::uint32_t value = 0;
  for (; is_digit(*text); ++text) value = value * 10u + static_cast<std::uint32_t>(*text - '0');
  // Negated while still unsigned: "-2147483648" stays 0x80000000, which the cast turns into
  // INT32_MIN.
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

// Out-of-range values wrap too: "65537" gives 1 and "-1" gives 65535.
std::uint16_t parse_port(const char* text) {
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(parse_decimal(text)));
}

std::string port_zero_error(const std::string& program, const char* argument) {
  return program + ": port '" + argument + "' reads as 0, and no client can send to port 0";
}

void setup_standard_output() {
  // Static because stdout goes on using the buffer after this function returns.
  static char buffer[4096];
  struct stat status {};
  // If fstat fails, output is buffered in blocks, as for a file.
  const bool character_device = fstat(STDOUT_FILENO, &status) == 0 && S_ISCHR(status.st_mode);
  std::setvbuf(stdout, buffer, character_device ? _IOLBF : _IOFBF, sizeof buffer);
}

namespace {

// The length of the UTF-8 character that starts at `at`, or 0 where none
// does.
std::size_t utf8_length(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  if (byte == 0xc2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) < 0xa0) {
    return 0;  // U+0080 to U+009F: C1 controls, which some terminals obey
  }
  if (byte >= 0xc2 && byte <= 0xdf) {
    length = 2;
  } else if (byte >= 0xe0 && byte <= 0xef) {
    length = 3;
  } else if (byte >= 0xf0 && byte <= 0xf4) {
    length = 4;
  } else {
    return 0;
  }
  // Keeps the loop below inside the view: a lone 0xc3 at the end needs two bytes and gives 0.
  if (at + length > text.size()) return 0;
  for (std::size_t i = at + 1; i < at + length; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) return 0;
  }
  return length;
}

}  // namespace

std::string printable(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x20 && byte < 0x7f) {
      shown += text[at++];
      continue;
    }
    if (byte >= 0x80) {
      if (const std::size_t length = utf8_length(text, at)) {
        shown.append(text.substr(at, length));
        at += length;
        continue;
      }
    }
    // What arrives here is a control byte, DEL or a byte that starts no accepted character. One
    // byte is consumed, so the next is judged afresh: 0xff 0xfe becomes "\xff\xfe".
    switch (byte) {
      case '\n':
        shown += "\\n";
        break;
      case '\r':
        shown += "\\r";
        break;
      case '\t':
        shown += "\\t";
        break;
      default: {
        static const char HEX[] = "0123456789abcdef";
        shown += "\\x";
        shown += HEX[byte >> 4];
        shown += HEX[byte & 15];
      }
    }
    ++at;
  }
  return shown;
}

}  // namespace lumo
