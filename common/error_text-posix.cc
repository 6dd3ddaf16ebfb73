/*
 * Copies strerror's text into a string that the caller owns.
 */
#include "common/error_text.h"

#include <cstring>

namespace lumo {

std::string error_text(int error) { return std::strerror(error); }

}  // namespace lumo
