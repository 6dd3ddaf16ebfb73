// The loss map: a picture of where a measurement lost its datagrams, one
// row per sender thread and the packet numbers along it, as SVG.
#pragma once

#include <string>

#include "server/measured.h"

namespace lumo {

/// The SVG document of one measurement's loss map.
std::string loss_map_svg(const Measured& measured);

}  // namespace lumo
