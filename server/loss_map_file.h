// Where the loss map goes: a file that each measurement replaces whole.
#pragma once

#include <optional>
#include <string>

#include "server/measuring_loop.h"

namespace lumo {

/// The loss map's place. Every map is written to a new file of its own
/// beside it, made with a name nobody else can have taken, and then renamed
/// over it: a reader never sees half a picture, and nothing another user
/// planted there, a symbolic link or a file, is ever written through.
class LossMapFile {
 public:
  /// Checks that maps can be put at `path`: nothing when they can, else
  /// why not (it is a directory, or its directory takes no new file).
  std::optional<std::string> open(const std::string& path);
  /// Puts the map of one measurement in place: nothing when it is there,
  /// else why not.
  std::optional<std::string> replace(const Measured& measured) const;

 private:
  // Makes the new file beside the map: its descriptor, or -1 with `error`.
  int create_beside(std::string& name, std::string& error) const;

  std::string path_;
  std::string directory_;
  std::string base_;
  unsigned mode_ = 0644;
};

}  // namespace lumo
