// A file that each new version replaces whole: the loss map, the picture of
// a search.
#pragma once

#include <optional>
#include <string>

namespace lumo {

/// A picture's place. Every version is written to a new file of its own
/// beside it, made with a name nobody else can have taken, and then renamed
/// over it: a reader never sees half a picture, and nothing another user
/// planted there, a symbolic link or a file, is ever written through.
class ReplacedFile {
 public:
  /// Checks that versions can be put at `path`: nothing when they can,
  /// else why not (it is a directory, or its directory takes no new file).
  std::optional<std::string> open(const std::string& path);
  /// Puts `content` in place: nothing when it is there, else why not.
  std::optional<std::string> replace(const std::string& content) const;

 private:
  // Makes the new file beside the map: its descriptor, or -1 with `error`.
  int create_beside(std::string& name, std::string& error) const;

  std::string path_;
  std::string directory_;
  std::string base_;
  unsigned mode_ = 0644;
};

}  // namespace lumo
