/*
 * Turns the contents of a key file into a key, or gives the reason it cannot be one.
 */
#include "common/key_file.h"

#include <string>

namespace lumo {

std::optional<SharedKey> key_of(std::string_view contents, std::string* why) {
  // Tested first, since CRLF also ends in a newline and would leave its '\r' in the key.
  if (contents.ends_with("\r\n")) {
    contents.remove_suffix(2);
  } else if (contents.ends_with('\n')) {
    contents.remove_suffix(1);
  }
  if (contents.size() < LEAST_KEY_BYTES) {
    *why = "it holds fewer than " + std::to_string(LEAST_KEY_BYTES) +
           " bytes of key (make one with: openssl rand -hex 32 >FILE)";
    return std::nullopt;
  }
  if (contents.size() > MOST_KEY_BYTES) {
    *why = "it holds more than " + std::to_string(MOST_KEY_BYTES) + " bytes";
    return std::nullopt;
  }
  return SharedKey{{contents.begin(), contents.end()}};
}

}  // namespace lumo
