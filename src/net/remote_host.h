// The remote host text of a connection: the address of the visitor it
// serves, shown beside his messages and written to the transaction log.
//
// Behind a reverse proxy every connection comes from the proxy. For a peer
// named in the TrustedProxy setting, the visitor's address is the last one
// of the request's X-Forwarded-For header (the one the proxy itself added);
// from any other peer the header is ignored, since anyone can write it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/pool_state.h"

namespace pvx {

// Where the request dispatched on serving socket `index` came from, read
// once, before its handler lets events run (the connection may be gone by
// the time the handler asks): the socket, its connection number, the
// socket's own peer value (SocketLayer::DefaultValue), the visitor's
// address (RemoteHostText) and the address the connection reached (the
// listener's for an index that names no element).
struct RequestFrom {
  int index = 0;
  uint64_t serial = 0;
  std::string peer;
  std::string address;
  std::string local;
};
RequestFrom ReadRequestFrom(const PoolState& st, int index);

// The visitor's address for serving socket `index`: the peer's address,
// or for a trusted proxy the forwarded one when its request names a valid
// address. Empty for the operator (index 0) and for an index that names no
// serving socket. Reads the request in the socket's SocketBuffer, so it is
// the forwarded address only once the request's header has arrived.
std::string RemoteHostText(const PoolState& st, int index);

// Whether `peerAddress` (an address as the socket layer writes a peer's,
// or any IPv4/IPv6 text) is one of the TrustedProxy setting's addresses.
bool IsTrustedProxy(const PoolState& st, std::string_view peerAddress);
// Whether `address` is one of the addresses of `list` (separated by
// commas, as TrustedProxy= and OperatorTrustedProxy= hold them).
bool AddressInList(std::string_view list, std::string_view address);

// The last address of the X-Forwarded-For header(s) in the header block of
// `request`, in the socket layer's form; empty when there is none or it is
// no IP address.
std::string LastForwardedAddress(std::string_view request);

}  // namespace pvx
