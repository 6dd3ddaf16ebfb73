// The three standard descriptors, which a program may be started without.
#pragma once

namespace lumo {

/// Opens /dev/null on each of standard input, output and error that is
/// closed, before anything else is opened: otherwise the next file or socket
/// opened takes its number, and what is printed lands in it.
void open_missing_standard_descriptors();

}  // namespace lumo
