#include <fstream>
#include <iterator>

#include "common/key_file.h"

namespace lumo {

// Windows keeps who may read a file in its access lists, which the user
// sets; the file is read as it is.
std::optional<SharedKey> read_key_file(const std::string& path, std::string* why) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *why = "it cannot be opened";
    return std::nullopt;
  }
  std::string contents;
  char buffer[MOST_KEY_BYTES + 3];
  file.read(buffer, sizeof buffer);
  contents.assign(buffer, static_cast<std::size_t>(file.gcount()));
  return key_of(contents, why);
}

}  // namespace lumo
