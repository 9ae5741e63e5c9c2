// The listening sockets systemd hands to the program at its start (socket
// activation: LISTEN_FDS, LISTEN_PID and LISTEN_FDNAMES, read with
// libsystemd's sd_listen_fds_with_names). The socket named "console"
// (FileDescriptorName=console) is the operator's console's; the other one,
// whatever its name, the visitors'. Started by hand, there are none, and
// the program opens its own sockets as always.
#pragma once

#include <string>

namespace pvx {

struct InheritedSockets {
  int visitors = -1;  // -1: none handed over
  int console = -1;
  // Why the sockets handed over cannot be used (one line); then none is.
  std::string error;
};

// Takes what systemd handed over, once: the variables are unset, so that
// nothing the program starts takes them for its own, and every descriptor
// handed over is closed on exec.
InheritedSockets TakeInheritedSockets();

}  // namespace pvx
