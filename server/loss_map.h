// The loss map: a picture of where a measurement lost its datagrams, one
// row per sender thread and the packet numbers along it, as SVG.
#pragma once

#include <string>

#include "server/measuring_loop.h"

namespace lumo {

/// The SVG document of one measurement's loss map.
std::string loss_map_svg(const Measured& measured);

/// Where the loss map goes; each measurement replaces it whole.
class LossMapFile {
 public:
  /// Checks that `path` can be written: false with errno where it cannot.
  bool open(const std::string& path);
  /// Writes the map of one measurement to a file beside `path`, then renames
  /// it over `path`, so that a reader never sees half a picture.
  bool replace(const Measured& measured) const;

 private:
  std::string path_;
};

}  // namespace lumo
