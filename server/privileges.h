// The one privilege lumorx may hold, CAP_NET_ADMIN, used only to size its
// receive queue beyond net.core.rmem_max, and given up before the first
// datagram is read; the queue's keeper (queue_keeper.h) holds it alone.
#pragma once

#include "common/status.h"

namespace lumo {

/// Raises CAP_NET_ADMIN into the effective set when the process holds it in
/// its permitted set (root, or the file capability cap_net_admin+p). True
/// when it is effective now.
bool raise_queue_privilege();

/// Gives up every capability for good, as drop_all_privileges does, but
/// CAP_NET_BIND_SERVICE where the process holds it (root), so that a port
/// below 1024 can still be bound; a file can then be written only where
/// the process's own rights allow. Fails with the system's reason.
Status drop_privileges_but_binding();

/// Gives up every capability for good, as drop_all_privileges does, but
/// CAP_NET_ADMIN where the process holds it: the queue's keeper.
Status drop_privileges_but_queue();

/// Gives up every capability for good: the effective, permitted,
/// inheritable and ambient sets, and the bounding set where the process may
/// change it; then no exec can grant new privileges. Fails with the
/// system's reason why a capability could not be dropped.
Status drop_all_privileges();

}  // namespace lumo
