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

}  // namespace pvx
