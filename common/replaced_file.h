// A file that each new version replaces whole: the loss map, the picture of
// a search.
#pragma once

#include <string>

#include "common/status.h"

namespace lumo {

/// A picture's place. Every version is written to a new file of its own
/// beside it, made with a name nobody else can have taken, and then renamed
/// over it: a reader never sees half a picture, and nothing another user
/// planted there, a symbolic link or a file, is ever written through.
class ReplacedFile {
 public:
  /// Checks that versions can be put at `path`; fails where they cannot (it
  /// is a directory, or its directory takes no new file). The words of a
  /// failure to make a new file name the directory from this object: read
  /// them while it lasts.
  Status open(const std::string& path);
  /// Puts `content` in place; fails with the reason where it is not there.
  Status replace(const std::string& content) const;

 private:
  // Makes the new file beside the map, named `name`: its descriptor.
  Result<int> create_beside(std::string& name) const;

  std::string path_;
  std::string directory_;
  // What a failure to make the new file is told after.
  std::string new_file_context_;
  std::string base_;
  unsigned mode_ = 0644;
};

}  // namespace lumo
