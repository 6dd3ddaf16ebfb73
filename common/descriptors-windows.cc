#include "common/descriptors.h"

namespace lumo {

// A Windows program started without a console or standard handles writes
// nowhere, and a socket never takes a C library descriptor's number.
void open_missing_standard_descriptors() {}

}  // namespace lumo
