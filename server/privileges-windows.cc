#include "server/privileges.h"

namespace lumo {

// Windows gives a process no privilege that sizes a receive queue, and this
// program holds none to give up.
bool raise_queue_privilege() { return false; }

int drop_privileges_but_binding() { return 0; }

int drop_privileges_but_queue() { return 0; }

int drop_all_privileges() { return 0; }

}  // namespace lumo
