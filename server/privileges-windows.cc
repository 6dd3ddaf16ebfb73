#include "server/privileges.h"

namespace lumo {

// Windows gives a process no privilege that sizes a receive queue, and this
// program holds none to give up.
bool raise_queue_privilege() { return false; }

Status drop_privileges_but_binding() { return {}; }

Status drop_privileges_but_queue() { return {}; }

Status drop_all_privileges() { return {}; }

}  // namespace lumo
