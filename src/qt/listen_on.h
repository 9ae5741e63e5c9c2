// Opening the listening socket of element 0, the same for both socket
// arrays, so that a failure reads the same whichever array is in use.
#pragma once

#include <string>

class QTcpServer;

namespace pvx {

// Lets `listener` listen on `port` at `address` (IPv4 or IPv6 text; empty
// for every address). False, with `error` set when given, for an address
// that is no IP address ("Not an IP address"), a port outside 0..65535
// ("Invalid port number") or what the system refused (Qt's wording).
bool ListenOn(QTcpServer& listener, const std::string& address, int port, std::string* error);

}  // namespace pvx
