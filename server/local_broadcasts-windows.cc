// Windows names each datagram's destination without the address it would
// answer from; the broadcasts of its subnets are left to their form.
#include "server/local_broadcasts.h"

namespace lumo {

bool is_local_broadcast(const SocketAddress&) { return false; }

}  // namespace lumo
