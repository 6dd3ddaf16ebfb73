// The notes that lumorx writes on standard error after the counts of a
// measurement, from its record: what this host dropped of it, and test
// datagrams that came from other hosts than the announcer's.
#pragma once

#include <string>

#include "server/measured.h"

namespace lumo {

/// The note on test datagrams from other hosts, which `only_announcer`
/// rejected or else counted.
std::string other_hosts_note(const PhaseResult& result, bool only_announcer);

/// Every note after the counts of `measured`, each ending with a line feed,
/// or nothing. `hint` says how to lift the limit of this host's receive
/// queue.
std::string measurement_notes(const Measured& measured, const std::string& hint,
                              bool only_announcer);

}  // namespace lumo
