// The socket lumorx receives on: one dual-stack IPv6 socket where the host
// has IPv6, the IPv4 socket where it has not.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "common/udp_socket.h"

namespace lumo {

/// Makes a socket of a family; the system's, or a test's stand-in.
using OpenSocket = std::function<UdpSocket(int family)>;

/// The sockets lumorx may receive on, made but not bound yet, so that they
/// are set up before the port is taken: the dual-stack IPv6 socket and the
/// IPv4 one. Either is invalid where the host cannot make it.
struct ServerSockets {
  UdpSocket dual_stack = UdpSocket::none();
  UdpSocket ipv4 = UdpSocket::none();
  /// For further readers: more of each, all in one reuse group with the
  /// first of their family.
  std::vector<UdpSocket> more_dual_stack;
  std::vector<UdpSocket> more_ipv4;
};

/// Where lumorx listens: every address of both families (the default), of
/// one family, or one address.
struct ListenOn {
  /// AF_INET or AF_INET6 for that family only, AF_UNSPEC for both.
  int family = AF_UNSPEC;
  /// The one local address, where given (its family then rules).
  std::optional<SocketAddress> address;
};

/// What lumorx asks of a socket it may receive on: trains that the stack
/// coalesced read whole, each taking one place in the queue; with
/// `classes`, each read's traffic class, so that re-marking shows. That
/// costs the kernel a control message a read, which slows the drain of
/// datagrams queued singly by about a tenth, so lumorx asks for it only
/// where an output counts the classes.
void prepare_for_bursts(UdpSocket& socket, bool classes);

/// Makes the sockets that `on` may need: both for every address, else the
/// one of its family; for `readers` more than one, that many of each, each
/// in one reuse group with the first of its family (where the system has
/// none, no more are made).
ServerSockets make_server_sockets(const ListenOn& on = {}, const OpenSocket& open = {},
                                  int readers = 1);

/// Binds `port` as `on` asks and returns that socket. For every address: the
/// dual-stack one, with IPv4 datagrams arriving from v4-mapped addresses,
/// or the IPv4 one where the host cannot make the IPv6 socket or bind it for
/// want of IPv6 (EAFNOSUPPORT, EADDRNOTAVAIL). For one family or address:
/// that family's socket, an IPv6 one taking IPv6 only. Fails with the
/// system's reason where the port cannot be bound.
Result<UdpSocket> bind_server_socket(ServerSockets& sockets, std::uint16_t port,
                                     const ListenOn& on = {});

/// Binds the first socket as bind_server_socket() does, then the further
/// readers' sockets of its family alike, closes the other family's, and has
/// the system hand each test datagram to the socket its thread names, where
/// it can. Returns every reader's socket, the first first; fails with the
/// system's reason where one could not be bound.
Result<std::vector<UdpSocket>> bind_readers(ServerSockets& sockets, std::uint16_t port,
                                            const ListenOn& on = {});
/// Makes the sockets and binds one.
Result<UdpSocket> open_server_socket(std::uint16_t port, const OpenSocket& open = {},
                                     const ListenOn& on = {});

}  // namespace lumo
