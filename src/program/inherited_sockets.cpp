/*
 * Sorts the descriptors systemd passed into a visitors' and a console slot by their names. The
 * first problem found is the one reported, and it withdraws both slots at the end.
 */
#include "program/inherited_sockets.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pvx {

InheritedSockets TakeInheritedSockets() {
  InheritedSockets taken;
  char** names = nullptr;
  const int count = sd_listen_fds_with_names(1, &names);
  if (count < 0) {
    taken.error = std::string("the sockets passed by systemd cannot be read: ") + std::strerror(-count);
    return taken;
  }
  // Goes on after an error, so that the remaining descriptors are still set to close on exec.
  for (int i = 0; i < count; ++i) {
    const int fd = SD_LISTEN_FDS_START + i;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    const std::string name = names && names[i] ? names[i] : "";
    const bool console = name == "console";
    // With the names "console" and "web", descriptor 3 fills the console's slot and 4 the
    // visitors'.
    int& slot = console ? taken.console : taken.visitors;
    if (taken.error.empty() && slot >= 0) {
      taken.error = std::string("systemd passed more than one socket for ") +
                    (console ? "the console (FileDescriptorName=console)" : "the visitors");
    } else if (taken.error.empty() && sd_is_socket(fd, AF_UNSPEC, SOCK_STREAM, 1) <= 0) {
      // Reached on 0, another kind of socket, and on a negative errno, a failed check.
      taken.error = "the socket passed by systemd as '" + name + "' is no listening TCP socket (ListenStream=)";
    }
    slot = fd;
  }
  if (names) {
    for (int i = 0; i < count; ++i) std::free(names[i]);
    std::free(names);
  }
  if (!taken.error.empty()) taken.visitors = taken.console = -1;
  return taken;
}

}  // namespace pvx
