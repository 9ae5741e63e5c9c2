// Opening the listening sockets, the same for both socket arrays, so that a
// failure reads the same whichever array is in use.
#pragma once

#include <string>

#include "base/status.h"

class QTcpServer;

namespace pvx {

// Lets `listener` listen on `port` at `address` (IPv4 or IPv6 text; empty
// for every address). What fails is told in the status's cause: an address
// that is no IP address ("Not an IP address"), a port outside 0..65535
// ("Invalid port number") or what the system refused (Qt's wording).
Status ListenOn(QTcpServer& listener, const std::string& address, int port);

// A socket of the I/O threads' listening group. Every socket of the group is
// bound to the same address and port with SO_REUSEPORT, so that each thread
// accepts from a socket of its own and the system spreads the connections
// over those that listen: no lock of one shared socket that every thread
// queues for. SO_REUSEPORT lets any process of the same user join such a
// group, so a group is only opened on a port that nothing holds: see
// OpenListeningGroup.

// Opens the first socket of a group on `port` at `address` (as ListenOn
// reads them): bound, not listening, so that it holds the port (and, for
// port 0, names the one the system chose) while the threads' sockets are
// made beside it with ListenBeside, and takes no connection itself. Before
// it binds, a plain socket (no SO_REUSEPORT) listens there for a moment, as
// the array on one thread would: a port that another program holds, another
// palaverix included, is refused with Qt's wording as on one thread. The
// socket goes to `descriptor` (-1 on failure); the caller closes it once
// the threads' sockets are made.
Status OpenListeningGroup(const std::string& address, int port, int& descriptor);

// A socket listening beside `descriptor` (a socket of the group, bound) on
// its address and port, with its IPv6-only setting; -1, errno set, on
// failure.
int ListenBeside(int descriptor);

// The port `descriptor` is bound to; 0 when it cannot be told.
int BoundPort(int descriptor);

// A listening socket handed to the program at its start (by systemd, see
// program/inherited_sockets.h) stands for `addressKey`=`address` and
// `portKey`=`port` of the settings. Empty when it is bound there (an empty
// address, "0.0.0.0" and "::" are every address, as ListenOn reads them);
// otherwise one line naming the keys that differ and where the socket is
// bound, e.g. "PortNumber=8002 does not match the socket passed by
// systemd (port 8001)".
std::string InheritedMismatch(int descriptor, const std::string& addressKey, const std::string& address,
                              const std::string& portKey, int port);

// A descriptor of its own for `inherited`, the same listening socket, made
// non-blocking; -1, errno set, on failure. The inherited descriptor stays
// open whatever is done with the copy.
int ShareInherited(int inherited);

}  // namespace pvx
