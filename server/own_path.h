// Where this program's file is, for the commands that notes give.
#pragma once

#include <string>

namespace lumo {

/// The path of this program's file, or `fallback` where the system does
/// not tell it.
std::string own_path(const char* fallback);

}  // namespace lumo
